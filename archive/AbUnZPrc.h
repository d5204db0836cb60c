// The ZIP decompression engine: the unzip driver, the per-item decoder TAbUnzipHelper with its
// buffered input, bit readers and CRC-checked output, inflate with its Huffman lookup tables,
// and the legacy methods (stored, shrunk, reduced, imploded). The driver with the byte input
// and output is AbUnZPrc.cpp; inflate is AbInflate.cpp, its table builders AbInflateTables.cpp;
// the legacy methods are AbLegacy.cpp; what they share lies in detail/AbUnZPrcDetail.h.
//
// Everything an item's data holds comes from the archive and should not be trusted: corrupt
// data ends in an exception or in output that fails the CRC check, never in a table overrun.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "platform/Classes.h"

class TAbZDecoder;
class TAbZipArchive;
class TAbZipItem;
class TabSlidingWindowStream;

// One entry of a Huffman lookup table.
//
// Kind 0..13: Payload is a length or distance base followed by Kind extra bits;
// 15: end of block; 16: Payload is a literal byte (or a plain symbol of a code-length code);
// 17..32 except 99: a link, Payload is the offset (in entries, from the first-level table) of a
// subtable indexed by the next Kind - 16 bits; 99: an invalid code.
// CodeBits is the number of bits this table level consumes.
struct TAbHuft {
  uint8_t Kind;
  uint8_t CodeBits;
  uint16_t Payload;
};
static_assert(sizeof(TAbHuft) == 4);

constexpr uint8_t AbHuftEndOfBlock = 15;
constexpr uint8_t AbHuftLiteral = 16;
constexpr uint8_t AbHuftInvalid = 99;

// A lookup table: the first-level table and all its subtables, in one block owned by the table.
// A link's Payload counts from Root(), so the block may move while it is built.
class TAbHuftTable {
 public:
  // The first-level table, indexed by the next `bits` input bits; null when the table is empty.
  const TAbHuft* Root() const { return Entries.empty() ? nullptr : Entries.data(); }
  bool Empty() const { return Entries.empty(); }
  size_t Size() const { return Entries.size(); }

 private:
  friend int BuildHuffmanTable(const uint8_t*, uint32_t, uint32_t, const uint16_t*, const uint8_t*,
                               TAbHuftTable&, int32_t&);
  friend void FreeHuffmanTable(TAbHuftTable&);
  std::vector<TAbHuft> Entries;
};

// Results of BuildHuffmanTable.
constexpr int AbHuftComplete = 0;
constexpr int AbHuftIncomplete = 1;      // built; unused codes decode as invalid
constexpr int AbHuftOverSubscribed = 2;  // no table
constexpr int AbHuftOutOfMemory = 3;     // no table

// Builds the lookup table of a canonical Huffman code (RFC 1951, 3.2.2) from n code lengths
// (0 to 16, 0: no code; n at most 288). Symbols below s are plain (below 256 a literal,
// otherwise the end of block); a symbol v from s on takes its Payload from base[v - s] and
// its Kind from extra[v - s]. On entry bits is the requested first-level width; on return,
// the width used (clamped to the shortest and longest lengths; 0 for an empty table). Bits
// arrive least significant first, so the table is indexed by the code bits in arrival order.
// Any earlier content of the table is replaced.
int BuildHuffmanTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                      const uint8_t* extra, TAbHuftTable& table, int32_t& bits);
// Frees the table's storage; an empty table is allowed.
void FreeHuffmanTable(TAbHuftTable& table);

// Decodes one item: created by the driver with the item's settings, then Execute.
class TAbUnzipHelper {
 public:
  static constexpr int32_t OutBufferSize = 32768;
  static constexpr int32_t InBufferSize = 4096;

  // input: the variable through which the caller holds the input stream, positioned at the
  // item's data. Neither the streams nor the cipher are owned.
  TAbUnzipHelper(TStream*& input, TStream* output, TAbZDecoder* cipher);
  TAbUnzipHelper(const TAbUnzipHelper&) = delete;
  TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;
  virtual ~TAbUnzipHelper();

  // Decodes the item by Method and returns the CRC-32 of every byte written. Raises
  // EAbZipInvalidMethod for method 7 and methods above 9. What was decoded reaches the output
  // also when decoding fails.
  uint32_t Execute();

  // Fires ProgressEvent when the percentage differs from the last one passed on.
  virtual void DoProgress(uint8_t progress, bool& abort);

  // Settings, filled in by the driver before Execute. Sizes are 64-bit: an item may hold more
  // than 4 GiB.
  int64_t ExpectedSize = 0;
  int64_t PackedSize = 0;  // the constructor presets the whole input stream's size
  uint8_t Method = 8;      // a TAbZipCompressionMethod
  uint8_t Dictionary = 0;  // a TAbZipDictionarySize
  uint8_t TreeCount = 0;
  // The event itself stays with its owner (the archive): a copy per item would cost an
  // allocation per item.
  const TAbProgressEvent* ProgressEvent = nullptr;

  // Byte input: takes the next compressed byte into CurrentByte. At the end of the item's
  // compressed bytes it sets InputEnded and leaves CurrentByte as it was.
  void uzReadNext() {
    if (InIndex < InCount)
      CurrentByte = InBuffer[InIndex++];
    else
      uzReadNextPrim();
  }
  // Refills InBuffer (up to 4096 bytes, deciphered) and takes its first byte. Raises
  // EAbReadError when the stream ends before the item's compressed size.
  void uzReadNextPrim();
  // The legacy bit reader: the next n bits (1 to 16), least significant first.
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
  // Writes OutBuffer to the sink with the CRC, then offers progress (EAbUserAbort on abort).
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
  template <class Format>
  class TInflater;
  template <class Format>
  friend class TInflater;
  // Inflate with the constants of a format: deflate or Deflate64.
  template <class Format>
  void uzInflateAs();
  class TLegacyOutput;
  friend class TLegacyOutput;
  class TLegacyBits;
  friend class TLegacyBits;

  int32_t uzBlockSize();
  // Moves the unread bytes (at most 31) to the front of InBuffer and reads the next block of up
  // to 4096 bytes behind them, deciphered. False when no compressed bytes are left.
  bool uzReadBlock();
  void uzOfferProgress();

  TStream* Sink = nullptr;
  TStream* Output;
  uint32_t RunningCrc = 0xFFFFFFFF;
  TAbZDecoder* Cipher;
  uint8_t LastPercent = 0;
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
  std::unique_ptr<TabSlidingWindowStream> Window;
  TStream*& Source;
  TStream* SizedSource = nullptr;  // the stream SourceSize belongs to
  int64_t SourceSize = 0;
};

// Decodes the item's data into outStream and checks its CRC-32. Sender is the archive that
// holds the item. Raises EAbBadStream without an output stream, EAbZipVersion when the version
// needed (low byte) is above 45 (ZIP64) or the item is patched data or strongly encrypted
// (flag bits 5 and 6), EAbZipBadCRC after the whole output when the CRC differs,
// EWriteError (with the system's reason where the stream knows it) when the output takes
// fewer bytes than it is given, and whatever decoding raises.
void AbUnzipToStream(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream);
// The extract helper: writes the item into a file named after newName under the archive's
// base directory and extract options, with the item's time stamp and attributes. An
// existing file is replaced only once the item has been fully extracted and checked. A write
// or close that fails (a full disk) fails the item: a new file is removed, and an existing
// file stays exactly as it was.
// A stored name that leads out of the extraction folder raises EAbUnsafePath; one that this
// system cannot hold as it stands is written under AbLocalFileName.
void AbUnzip(TAbZipArchive* sender, TAbZipItem* item, const std::string& newName);
// Raises EAbUnsafePath for a stored name (backslash separators) that would lead out of the
// extraction folder. Keeping the path: an absolute name, a drive or share (any ":"), or a
// ".." component. Name part only: a name part of "." or "..".
void AbCheckStoredName(const std::string& name, bool restorePath);
// The POSIX permission bits stored with an entry made on Unix (the high 16 bits of its external
// attributes), or none: made elsewhere, no permission bits at all, or a symbolic link (kept as
// a plain file, which gets the default permissions).
std::optional<uint32_t> AbStoredPermissions(const TAbZipItem& item);
// The modification time of the entry's extended timestamp field (0x5455) in seconds since 1970
// UTC, or none: no such field, or one without a modification time.
std::optional<int64_t> AbExtendedModificationTime(const TAbZipItem& item);
// Checks the item's local header against its central entry (EAbZipInvalidLFH) and decodes
// its data into a bit bucket, checking the CRC-32.
void AbTestZipItem(TAbZipArchive* sender, TAbZipItem* item);
// Inflates a raw deflate stream from source's position into destination. Raises EAbReadError,
// after writing what was decoded, when the source ends before the final block does.
void InflateStream(TStream* source, TStream* destination);
