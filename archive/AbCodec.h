// Codecs: the decoders of the compression methods, apart from any container. A codec reads
// compressed bytes through TAbCodecInput and writes what it decodes through TAbCodecOutput;
// of the item it learns only what TAbCodecItem says. The unzip driver takes the codec of an
// item's method from the registry below, which the engine fills with its own methods and a
// program may extend (methods of another library) before it extracts anything.
//
// The engine's own methods are codecs like any other, each a unit of its own (the method table,
// AbMethodTable.h, lists them; AbUnzipHelper.h the internal pieces they share): they too meet
// the item only through the types below, and know nothing of ZIP.
//
// A codec streams: it holds a bounded amount of memory whatever the item's size, writes as it
// decodes, and offers progress between writes, where the user may stop it (EAbUserAbort).
// Decryption is no business of a codec: the driver hands it an input that deciphers.
//
// What a codec reads comes from an archive and should not be trusted: corrupt data ends in an
// exception or in output that fails the caller's CRC check, never in an overrun.
#pragma once

#include <cstdint>
#include <string_view>

#include "../platform/Classes.h"

namespace tav {

// Where a codec reads its compressed bytes, deciphered where the item is encrypted.
class TAbCodecInput {
 public:
  virtual ~TAbCodecInput() = default;
  // Reads up to count bytes (count > 0) and returns how many; 0 only where the source ends.
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;
  // How many bytes the source still holds; a read delivers at most this many.
  virtual int64_t Available() = 0;
};

// Where a codec writes the bytes it decodes.
class TAbCodecOutput {
 public:
  virtual ~TAbCodecOutput() = default;
  // Takes count bytes; raises what the destination raises (EWriteError when it takes fewer).
  virtual void Write(const uint8_t* data, int32_t count) = 0;
  // The same for bytes whose CRC-32 the codec has computed (on another thread): an output
  // that checks the CRC combines it rather than reading the bytes again.
  virtual void WriteChecked(const uint8_t* data, int32_t count, uint32_t crc) {
    static_cast<void>(crc);
    Write(data, count);
  }
  // Offers the progress of what has been written; raises EAbUserAbort when the user stops.
  // A codec calls it between writes, at least once per 64 KiB or so of output.
  virtual void Progress() = 0;
};

// What a codec learns of the item it decodes. Everything here comes from the archive.
struct TAbCodecItem {
  uint16_t Method = 0;
  // The method's option bits as the container stores them beside the method (ZIP: bits 1 and
  // 2 of the general purpose flags; implode takes its dictionary size and tree count there).
  uint16_t Options = 0;
  // The compressed bytes, behind any encryption header; at least what the input holds.
  int64_t PackedSize = 0;
  // The size of the decoded data as the container states it.
  int64_t ExpectedSize = 0;
  // The item's extra data (ZIP: the entry's extra field), in which a codec may find settings
  // of its own. A header of the codec's own (LZMA's properties) is the start of its input.
  std::string_view Properties;
};

// Decodes one item. Bad data raise the engine's exceptions (EAbZipInflateBlock, EAbReadError,
// ...); what was decoded before the failure has been written.
using TAbCodecDecode = void (*)(const TAbCodecItem& item, TAbCodecInput& input,
                                TAbCodecOutput& output);

struct TAbCodec {
  // As unzip -v would list the method, for a method the engine's table (AbMethodTable.h) does
  // not name; null: the table's name, or the number.
  const char* Name = nullptr;
  TAbCodecDecode Decode = nullptr;
};

// Makes codec the decoder of method, replacing any earlier one. Meant for the start of a
// program, before items are decoded; safe on any thread.
void AbRegisterCodec(uint16_t method, const TAbCodec& codec);
// The codec of method: a registered one, or else the engine's own (AbMethodTable.h); null when
// there is neither. Safe on any thread.
const TAbCodec* AbFindCodec(uint16_t method);
// The codec a program registered for method, or null. Safe on any thread.
const TAbCodec* AbFindRegisteredCodec(uint16_t method);

// The progress event of decoding: a percentage of the item, and a flag to stop.
using TAbCodecProgressEvent = TEvent<uint8_t /*Progress*/, bool& /*Abort*/>;

// A codec input over a stream (not owned), from its position on.
class TAbStreamInput final : public TAbCodecInput {
 public:
  explicit TAbStreamInput(TStream& source) : Source(source) {}
  int32_t Read(uint8_t* buffer, int32_t count) override { return Source.Read(buffer, count); }
  int64_t Available() override;

 private:
  TStream& Source;
  // The input's size is asked once (a file stream's size costs three seeks): the stream an
  // item is read from is not written while it is decoded.
  int64_t SourceSize = -1;
};

// A codec output into a stream (not owned) that counts the bytes, computes their CRC-32, and
// passes progress on to the event (not owned; null or empty: nobody is told) whenever its
// percentage of expectedSize differs from the last one passed on.
class TAbCheckedOutput final : public TAbCodecOutput {
 public:
  TAbCheckedOutput(TStream& sink, int64_t expectedSize, const TAbCodecProgressEvent* event)
      : Sink(sink), ExpectedSize(expectedSize), Event(event) {}
  void Write(const uint8_t* data, int32_t count) override;
  void WriteChecked(const uint8_t* data, int32_t count, uint32_t crc) override;
  void Progress() override;

  uint32_t Crc() const { return ~RunningCrc; }
  int64_t Total() const { return WrittenTotal; }

 private:
  TStream& Sink;
  const int64_t ExpectedSize;
  const TAbCodecProgressEvent* const Event;
  uint32_t RunningCrc = 0xFFFFFFFF;
  int64_t WrittenTotal = 0;
  uint8_t LastPercent = 0;
};

}  // namespace tav
