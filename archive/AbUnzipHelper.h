// The engine's own codecs: TAbUnzipHelper decodes one item of a method it knows (stored,
// shrunk, reduced, imploded, deflated, Deflate64) with its buffered input, bit readers and
// byte output. The input and output are AbUnzipHelper.cpp; inflate is AbInflate.cpp, its
// table builder AbInflateTables.cpp; the legacy methods are AbLegacy.cpp; what they share lies
// in detail/AbUnZPrcDetail.h. The codec registry (AbCodec.h) is filled from AbBuiltinCodecs.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "AbCodec.h"
#include "../platform/Classes.h"

namespace tav {

// The methods the engine decodes by itself, with their codecs.
const std::vector<std::pair<uint16_t, TAbCodec>>& AbBuiltinCodecs();

// Decodes one item: created with the item's input and output, given its settings, then
// Execute.
class TAbUnzipHelper {
 public:
  static constexpr int32_t OutBufferSize = 32768;
  static constexpr int32_t InBufferSize = 4096;

  // A codec's input and output, neither owned; the settings are taken from the item.
  TAbUnzipHelper(TAbCodecInput& input, TAbCodecOutput& output, const TAbCodecItem& item);
  // Raw data in a stream: input is the variable through which the caller holds the stream,
  // positioned at the data; PackedSize is preset to the whole stream's size. Execute returns
  // the CRC-32 of the output, and progress goes to ProgressEvent. Neither stream is owned.
  TAbUnzipHelper(TStream*& input, TStream* output);
  TAbUnzipHelper(const TAbUnzipHelper&) = delete;
  TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;
  ~TAbUnzipHelper();

  // Decodes the item by Method. Raises EAbZipUnsupportedMethod for a method the helper does
  // not know (7, above 9). What was decoded reaches the output also when decoding fails.
  // Returns the CRC-32 of every byte written over streams, 0 over a codec's output (which
  // keeps its own).
  uint32_t Execute();
  // Execute with the given decoder, whatever Method says: the codec table's way in.
  uint32_t Execute(void (TAbUnzipHelper::*decoder)());

  // Settings, filled in before Execute. Sizes are 64-bit: an item may hold more than 4 GiB.
  int64_t ExpectedSize = 0;
  int64_t PackedSize = 0;
  uint16_t Method = 8;
  uint8_t Dictionary = 0;  // implode: 2 for an 8 KiB dictionary, otherwise 4 KiB
  uint8_t TreeCount = 0;   // implode: 3 with a literal tree, otherwise 2
  // Inflate refuses what it lets through inside an item, where the CRC check catches it: a
  // distance before the first byte, a length repeat with no length before it.
  bool StrictInflate = false;
  // Over streams only. The event itself stays with its owner: a copy per item would cost an
  // allocation per item.
  const TAbCodecProgressEvent* ProgressEvent = nullptr;

  // Byte input: takes the next compressed byte into CurrentByte. At the end of the item's
  // compressed bytes it sets InputEnded and leaves CurrentByte as it was.
  void uzReadNext() {
    if (InIndex < InCount)
      CurrentByte = InBuffer[InIndex++];
    else
      uzReadNextPrim();
  }
  // Refills InBuffer (up to 4096 bytes) and takes its first byte. Raises EAbReadError when the
  // input ends before the item's compressed size.
  void uzReadNextPrim();
  // Bits over the byte input: the next n bits (1 to 16), least significant first. The
  // legacy codecs read through a bit reader of their own (AbLegacy.cpp).
  uint32_t uzReadBits(int n) {
    if (n >= ByteBitsLeft) return uzReadBitsPrim(n);
    const uint32_t result = CurrentByte & ((1u << n) - 1);
    CurrentByte = static_cast<uint8_t>(CurrentByte >> n);
    ByteBitsLeft = static_cast<uint8_t>(ByteBitsLeft - n);
    return result;
  }
  // uzReadBits when the bits in CurrentByte do not suffice.
  uint32_t uzReadBitsPrim(int n);
  // Byte output through OutBuffer; flushes when it is full or holds the item's last byte.
  void uzWriteByte(uint8_t b) {
    OutBuffer[OutFill++] = b;
    if (OutFill == OutBufferSize || OutTotal + OutFill == ExpectedSize) uzFlushOutBuf();
  }
  // Writes OutBuffer to the output, then offers progress (EAbUserAbort on abort).
  void uzFlushOutBuf();

  // Decompressors; Execute calls the one of Method.
  void uzUnStore();
  void uzUnShrink();
  void uzUnReduce();
  void uzUnImplode();
  // Deflate, or Deflate64 when Method is 9.
  void uzInflateFile();

  // State, for inspection.
  bool GetInputEnded() const { return InputEnded; }
  int64_t GetOutTotal() const { return OutTotal; }
  int32_t GetOutFill() const { return OutFill; }
  int64_t GetPackedLeft() const { return PackedLeft; }
  int32_t GetInCount() const { return InCount; }
  uint8_t GetCurrentByte() const { return CurrentByte; }
  // Prepares the input and output state as Execute does, without decoding.
  void ResetState();

 private:
  // The decoder of a method the helper does not know: raises EAbZipUnsupportedMethod.
  void uzRefuseMethod();
  template <class Format>
  class TInflater;
  template <class Format>
  friend class TInflater;
  // Inflate with the constants of a format: deflate or Deflate64.
  template <class Format>
  void uzInflateAs();

  // How many bytes the next block may take: the compressed bytes left, at most InBufferSize,
  // and no more than the input holds.
  int32_t uzBlockSize();
  // Moves the unread bytes (at most 31) to the front of InBuffer and reads the next block of up
  // to 4096 bytes behind them. False when no compressed bytes are left.
  bool uzReadBlock();
  void uzOfferProgress() { Output->Progress(); }
  // Hands count decoded bytes to the output.
  void uzWrite(const uint8_t* data, int32_t count) {
    Output->Write(data, count);
    OutTotal += count;
  }

  // Over streams: the input and output the helper makes for itself. The output is made anew
  // by Execute, with the settings of the moment.
  std::unique_ptr<TAbStreamInput> OwnInput;
  TStream* OwnSink = nullptr;
  std::unique_ptr<TAbCheckedOutput> OwnOutput;

  TAbCodecInput* Input;
  TAbCodecOutput* Output;
  std::unique_ptr<uint8_t[]> OutBuffer;
  int64_t OutTotal = 0;
  int32_t OutFill = 0;
  std::unique_ptr<uint8_t[]> InBuffer;
  int32_t InIndex = 0;  // next unread byte of InBuffer, from 0
  int32_t InCount = 0;
  int64_t PackedLeft = 0;
  bool InputEnded = false;
  uint8_t CurrentByte = 0;
  uint8_t ByteBitsLeft = 0;
};

}  // namespace tav
