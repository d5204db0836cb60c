// Inflate (RFC 1951) for deflate (method 8) and Deflate64 (method 9): one decoder, instantiated
// once for each format's constants, so that deflate's loop is compiled exactly as if it were
// the only one. It reads the item's bytes in place in a block input (AbCodecBlockInput.h).
//
// The inflater decodes straight into one linear buffer: the history (32 KiB; 64 KiB for
// Deflate64) in front of the output not yet written. Output leaves in 32768-byte writes (and
// at the item's expected size), as the byte output sends it. When the written part
// reaches kSlideAt, the history's bytes are moved to the front; so a match never wraps and a
// distance reaching before the first byte produced reads the zeros the buffer starts with.
//
// Bits come from a 64-bit buffer, least significant first. Invariant: the bits above
// BitCount are zero or the next input bits at their right place, so a refill may OR in
// bytes it has ORed before. When the item's bytes run out the buffer is topped up with zero
// bits (PadBits of them); consuming one of those sets InputEnded, the symbol loop stops at the
// next symbol and the CRC check rejects the output.
//
// The techniques are libdeflate's (Eric Biggers, lib/decompress_template.h): the bit buffer
// refilled branch-free by one unaligned 8-byte load, table entries that pack the symbol, the
// bits consumed and the extra bits so that one lookup and one subtraction take a length or a
// distance, and match copies a word at a time with a bounded overrun. The split into a fast
// loop guarded by input and output margins and a careful path near the buffers' ends is
// zlib's (Mark Adler, inffast.c).
//
// Where this decoder is more lenient than the format, inside an item (an item has its CRC to
// reject what leniency lets through; a raw stream, which has none, is inflated strictly):
//   - a distance that reaches before the first byte produced reads zeros (the history starts
//     zero-filled), where zlib reports "invalid distance too far back";
//   - a repeat code 16 as the first code length of a dynamic header repeats a length of 0,
//     where zlib reports "invalid bit length repeat";
//   - a block cut short by the end of the item's data ends the item quietly (see Run).
// BuildDecodeTable also counts a code-length code of a single 1-bit code complete, where
// zlib refuses it; such a code gives every length the same value, and no literal/length
// code of 257 to 286 equal lengths is complete, so the block is refused all the same.
#include <algorithm>
#include <array>
#include <cstring>

#include "archive/AbCodecBlockInput.h"
#include "archive/AbExcept.h"
#include "archive/AbInflate.h"
#include "archive/AbThreadSpares.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

using namespace AbUnZPrcDetail;

namespace {

constexpr uint16_t kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                      17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                      99, 115, 131, 163, 195, 227, 258, 0,  0};
// Symbols 286 and 287 decode as invalid.
constexpr uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Deflate64 (PKWARE's "enhanced deflating"): length symbol 285 is 3 plus 16 extra bits rather
// than 258, and distance symbols 30 and 31 reach 65,536 bytes back.
constexpr uint16_t kLengthBase64[31] = {3,  4,   5,   6,   7,   8,   9,  10, 11, 13, 15,
                                        17, 19,  23,  27,  31,  35,  43, 51, 59, 67, 83,
                                        99, 115, 131, 163, 195, 227, 3,  0,  0};
constexpr uint8_t kLengthExtra64[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
constexpr uint16_t kDistBase64[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                      17,   25,   33,   49,    65,    97,    129,   193,
                                      257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                      4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra64[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The constants of a format. History: the window's reach; MaxMatch: the longest match;
// MaxLengthBits and MaxDistanceBits: a code and its extra bits at the most.
struct TDeflate {
  static constexpr size_t History = 32768;
  static constexpr size_t MaxMatch = 258;
  static constexpr uint32_t DistanceCodes = 30;
  static constexpr uint32_t MaxLengthBits = 15 + 5;
  static constexpr uint32_t MaxDistanceBits = 15 + 13;
  static constexpr const uint16_t* LengthBase = kLengthBase;
  static constexpr const uint8_t* LengthExtra = kLengthExtra;
  static constexpr const uint16_t* DistBase = kDistBase;
  static constexpr const uint8_t* DistExtra = kDistExtra;
};

struct TDeflate64 {
  static constexpr size_t History = 65536;
  static constexpr size_t MaxMatch = 3 + 65535;
  static constexpr uint32_t DistanceCodes = 32;
  static constexpr uint32_t MaxLengthBits = 15 + 16;
  static constexpr uint32_t MaxDistanceBits = 15 + 14;
  static constexpr const uint16_t* LengthBase = kLengthBase64;
  static constexpr const uint8_t* LengthExtra = kLengthExtra64;
  static constexpr const uint16_t* DistBase = kDistBase64;
  static constexpr const uint8_t* DistExtra = kDistExtra64;
};

// The size of the writes: a whole chunk at a time, as the byte output writes.
constexpr size_t kChunk = 32768;
// A match copy writes whole 8-byte words, at least five of them, so up to 40 bytes past a
// short match and 7 past a long one.
constexpr size_t kCopyOverrun = 40;
// A refill leaves at least 56 bits in the buffer.
constexpr uint32_t kRefillBits = 56;
// The fast loop refills up to three times per round (four for Deflate64) from whole 8-byte
// loads, each advancing at most 7 bytes; it runs while this many input bytes are left. The
// r-th refill of a round loads 8 bytes from at most 7 * (r - 1) bytes on.
constexpr ptrdiff_t kInputMargin = 32;
static_assert(7 * (3 - 1) + 8 <= kInputMargin);
// The careful path tops the input up while fewer remain, keeping them in front of the block.
static_assert(kInputMargin <= TAbCodecBlockInput::Slack);

// What the decoder derives from a format's constants.
template <class Format>
struct TLayout {
  static constexpr size_t History = Format::History;
  // The last History bytes move to the front once a flush passes SlideAt: the further out,
  // the fewer bytes are moved per byte produced (for deflate one in fifteen), at the cost of
  // a larger buffer.
  static constexpr size_t SlideAt = History + 15 * kChunk;
  // A symbol starts below the flush point, which lies at most kChunk past a start below
  // SlideAt; the match that follows may run MaxMatch + kCopyOverrun further.
  static constexpr size_t WindowSize = SlideAt + kChunk + Format::MaxMatch + kCopyOverrun;
  // Longest symbol: a length code with its extra bits, a distance code with its extra bits.
  static constexpr uint32_t MaxSymbolBits = Format::MaxLengthBits + Format::MaxDistanceBits;
  // Deflate's whole symbol fits the bits of one refill (48 of 56); Deflate64's does not (60),
  // so its distance is preceded by a refill of its own when fewer bits are left.
  static constexpr bool RefillBeforeDistance = MaxSymbolBits > kRefillBits;
  static constexpr uint32_t RoundBits = RefillBeforeDistance ? kRefillBits : MaxSymbolBits;
  static_assert(Format::MaxLengthBits <= kRefillBits && Format::MaxDistanceBits <= kRefillBits);
  static_assert(!RefillBeforeDistance || 7 * (4 - 1) + 8 <= kInputMargin);
};
static_assert(!TLayout<TDeflate>::RefillBeforeDistance);

// First-level widths: wide enough that nearly every code resolves in one lookup, small enough
// to build quickly for each block. A round of the fast loop starts with at least RoundBits
// bits: enough for three first-level literals and the look-up of the entry after them.
constexpr uint32_t kLiteralRootBits = 11;
constexpr uint32_t kDistanceRootBits = 8;
constexpr uint32_t kLengthCodeBits = 7;
static_assert(4 * kLiteralRootBits <= TLayout<TDeflate>::RoundBits &&
              4 * kLiteralRootBits <= TLayout<TDeflate64>::RoundBits);
constexpr uint64_t kLiteralMask = (uint64_t{1} << kLiteralRootBits) - 1;
constexpr uint64_t kDistanceMask = (uint64_t{1} << kDistanceRootBits) - 1;
// Table sizes, subtables included, for the largest codes deflate allows with these widths
// (288 and 32 symbols, lengths up to 15). The tables grow past them if ever needed.
constexpr size_t kLiteralTableEnough = 2342;
constexpr size_t kDistanceTableEnough = 402;

inline void Copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }

// Copies a match within the window; writes up to kCopyOverrun bytes past it.
inline void CopyMatch(uint8_t* dst, size_t distance, size_t length) {
  const uint8_t* src = dst - distance;
  uint8_t* const end = dst + length;
  if (distance >= 8) {
    // Each 8-byte read lies wholly before the bytes being written. Most matches are short:
    // five words cover them without a loop.
    Copy8(dst, src);
    Copy8(dst + 8, src + 8);
    Copy8(dst + 16, src + 16);
    Copy8(dst + 24, src + 24);
    Copy8(dst + 32, src + 32);
    dst += 40;
    src += 40;
    while (dst < end) {
      Copy8(dst, src);
      dst += 8;
      src += 8;
    }
  } else if (distance == 1) {
    const uint64_t pattern = uint64_t{*src} * 0x0101010101010101u;
    do {
      std::memcpy(dst, &pattern, 8);
      dst += 8;
    } while (dst < end);
  } else {
    // Each word store gets its first `distance` bytes right (the rest is rewritten by the
    // next store); stepping by the distance repeats the pattern without a byte loop.
    do {
      Copy8(dst, src);
      dst += distance;
      src += distance;
    } while (dst < end);
  }
}

enum class TSymbol { Done, EndOfBlock, InvalidLiteral, InvalidDistance, TooFarBack };

// Why a block cannot be inflated; the texts are zlib's where it has the same fault.
enum class TInflateFault : uint8_t {
  None,
  BlockType,
  StoredLengths,
  CodeCounts,
  CodeLengthCode,
  CodeLengthRepeat,
  LiteralLengthCode,
  DistanceCode,
  LiteralLengthSymbol,
  DistanceSymbol,
  DistanceTooFarBack,
};

const char* FaultText(TInflateFault fault) {
  switch (fault) {
    case TInflateFault::BlockType:
      return "invalid block type";
    case TInflateFault::StoredLengths:
      return "invalid stored block lengths";
    case TInflateFault::CodeCounts:
      return "too many length or distance symbols";
    case TInflateFault::CodeLengthCode:
      return "invalid code lengths set";
    case TInflateFault::CodeLengthRepeat:
      return "invalid bit length repeat";
    case TInflateFault::LiteralLengthCode:
      return "invalid literal/lengths set";
    case TInflateFault::DistanceCode:
      return "invalid distances set";
    case TInflateFault::LiteralLengthSymbol:
      return "invalid literal/length code";
    case TInflateFault::DistanceSymbol:
      return "invalid distance code";
    case TInflateFault::DistanceTooFarBack:
      return "invalid distance too far back";
    case TInflateFault::None:
      break;
  }
  return "";
}

// The fault of a symbol that stops a block.
TInflateFault SymbolFault(TSymbol symbol) {
  switch (symbol) {
    case TSymbol::InvalidLiteral:
      return TInflateFault::LiteralLengthSymbol;
    case TSymbol::InvalidDistance:
      return TInflateFault::DistanceSymbol;
    case TSymbol::TooFarBack:
      return TInflateFault::DistanceTooFarBack;
    default:
      return TInflateFault::None;
  }
}

inline uint64_t LowBits(uint64_t bits, uint32_t n) { return bits & ((uint64_t{1} << n) - 1); }

// Tops the buffer up to at least kRefillBits bits from one 8-byte load at `in`, advancing `in`
// by the whole bytes taken; bitcnt must be below 64.
inline void RefillWord(uint64_t& bitbuf, uint32_t& bitcnt, const uint8_t*& in) {
  bitbuf |= LoadLE64(in) << bitcnt;
  in += (63 - bitcnt) >> 3;
  bitcnt |= kRefillBits;
}

inline void Consume(uint64_t& bitbuf, uint32_t& bitcnt, uint32_t entry) {
  bitbuf >>= entry & 0xFF;
  bitcnt -= entry & 0xFF;
}

// Follows a link to its subtable.
inline uint32_t SubtableEntry(uint64_t& bitbuf, uint32_t& bitcnt, const uint32_t* table,
                              uint32_t link) {
  Consume(bitbuf, bitcnt, link);
  return table[(link >> 16) + LowBits(bitbuf, (link >> 8) & 0xF)];
}

// A length or distance: the entry's base plus its extra bits.
inline size_t TakeValue(uint64_t& bitbuf, uint32_t& bitcnt, uint32_t entry) {
  const uint64_t bits = bitbuf;
  Consume(bitbuf, bitcnt, entry);
  return (entry >> 16) + static_cast<size_t>(LowBits(bits, entry & 0xFF) >> ((entry >> 8) & 0xF));
}

// Decodes one literal or match into win at pos, starting from its literal/length entry e.
// The caller provides RoundBits bits, and beforeDistance makes MaxDistanceBits available
// where a whole symbol needs more. An invalid code is consumed too, so that the caller can
// tell whether it was read from bits past the end of the input. A match may reach back to
// floor (the first byte produced, or the window's start where that is allowed).
template <class Format, class BeforeDistance>
inline TSymbol DecodeSymbol(uint64_t& bitbuf, uint32_t& bitcnt, uint8_t* win, size_t& pos,
                            size_t floor, uint32_t e, const uint32_t* lt, const uint32_t* dt,
                            BeforeDistance beforeDistance) {
  if (e & kEntryExceptional) {
    if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, lt, e);
    if (e & kEntryExceptional) {
      Consume(bitbuf, bitcnt, e);
      return (e & kEntryEnd) ? TSymbol::EndOfBlock : TSymbol::InvalidLiteral;
    }
  }
  if (e & kEntryLiteral) {
    Consume(bitbuf, bitcnt, e);
    win[pos++] = static_cast<uint8_t>(e >> 16);
    return TSymbol::Done;
  }
  const size_t length = TakeValue(bitbuf, bitcnt, e);
  if constexpr (TLayout<Format>::RefillBeforeDistance) beforeDistance();
  e = dt[bitbuf & kDistanceMask];
  if (e & kEntryExceptional) {
    if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, dt, e);
    if (e & kEntryExceptional) {
      Consume(bitbuf, bitcnt, e);
      return TSymbol::InvalidDistance;
    }
  }
  const size_t distance = TakeValue(bitbuf, bitcnt, e);
  if (distance > pos - floor) return TSymbol::TooFarBack;
  CopyMatch(win + pos, distance, length);
  pos += length;
  return TSymbol::Done;
}

}  // namespace

namespace {

// The window of the last item of this format decoded on this thread, with its tables' storage,
// kept for the next where the thread keeps spares: a window allocated for every item costs page
// faults for every item of an archive of small files, and tables made for every item are
// allocated and cleared again.
template <class Format>
TAbThreadSpares::TWindow* SpareWindow() {
  TAbThreadSpares* spares = AbThreadSpares();
  if (!spares) return nullptr;
  return Format::History == TDeflate64::History ? &spares->Inflate64Window : &spares->InflateWindow;
}

// The tables of the fixed codes, built once.
template <class Format>
struct TFixedTables {
  std::vector<uint32_t> Lit, Dist;
  TFixedTables() {
    std::array<uint8_t, 288> lengths;
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    BuildDecodeTable(lengths.data(), 288, 257, Format::LengthBase, Format::LengthExtra, Lit,
                     kLiteralRootBits);
    // Deflate's 30 codes leave 2 of the 32 five-bit codes unused; they decode as invalid.
    std::fill(lengths.begin(), lengths.begin() + 32, 5);
    BuildDecodeTable(lengths.data(), Format::DistanceCodes, 0, Format::DistBase, Format::DistExtra,
                     Dist, kDistanceRootBits);
  }
};

template <class Format>
const TFixedTables<Format>& FixedTables() {
  static const TFixedTables<Format> tables;
  return tables;
}

template <class Format>
class TInflater {
  static constexpr size_t kHistory = TLayout<Format>::History;
  static constexpr size_t kSlideAt = TLayout<Format>::SlideAt;
  static constexpr size_t kWindowSize = TLayout<Format>::WindowSize;
  static constexpr uint32_t kRoundBits = TLayout<Format>::RoundBits;

 public:
  // Nothing is owned; the settings are the item's.
  TInflater(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output, bool strict)
      : In(input, item.PackedSize),
        Output(output),
        ExpectedSize(item.ExpectedSize),
        Strict(strict),
        Spare(SpareWindow<Format>()) {
    // Only the history in front of the first byte is read before it is written.
    if (Spare && Spare->Bytes) {
      Window = std::move(Spare->Bytes);
      if (!Spare->HistoryClear) std::memset(Window.get(), 0, kHistory);
    } else {
      Window = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
      std::memset(Window.get(), 0, kHistory);
    }
    if (Spare) {
      Lit = std::move(Spare->LiteralTable);
      Dist = std::move(Spare->DistanceTable);
      LengthCodes = std::move(Spare->LengthCodeTable);
    }
    if (Strict) Floor = kHistory;
    ComputeFlushPoint();
  }

  ~TInflater() {
    if (!Spare) return;
    Spare->Bytes = std::move(Window);
    Spare->HistoryClear = !Slid;
    Spare->LiteralTable = std::move(Lit);
    Spare->DistanceTable = std::move(Dist);
    Spare->LengthCodeTable = std::move(LengthCodes);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  void Run() {
    bool last = false;
    do {
      if (const TInflateFault fault = Block(last); fault != TInflateFault::None) {
        // A block that fails on bits past the item's end fails by the truncation, not by
        // its own fault: the item ends quietly and its CRC check rejects it (a raw stream
        // is refused by its caller, which sees InputEnded).
        if (InputEnded) break;
        throw EAbZipInflateBlock(FaultText(fault));
      }
    } while (!last && !InputEnded);
  }

  // Whether decoding consumed bits past the item's compressed bytes.
  bool Ended() const { return InputEnded; }

  // Writes what is still pending.
  void FinalFlush() {
    if (Pos > FlushStart) Emit(FlushStart, Pos);
    FlushStart = Pos;
  }

 private:
  uint32_t Bits(uint32_t n) const { return static_cast<uint32_t>(BitBuf & ((1u << n) - 1)); }

  // Makes at least n bits (up to 56) available, topping up with zero bits at the item's end.
  void Need(uint32_t n) {
    if (BitCount >= n) return;
    if (In.Unread() >= 8) {
      const uint8_t* const from = In.Data() + In.Index();
      const uint8_t* in = from;
      RefillWord(BitBuf, BitCount, in);
      In.SetIndex(In.Index() + static_cast<int32_t>(in - from));
      return;
    }
    BitBuf &= BitCount == 0 ? 0 : ~uint64_t{0} >> (64 - BitCount);
    while (BitCount < n) {
      if (In.Unread() <= 0 && !In.Refill()) {
        PadBits += 8;
      } else {
        BitBuf |= uint64_t{In.Data()[In.Index()]} << BitCount;
        In.SetIndex(In.Index() + 1);
      }
      BitCount += 8;
    }
  }

  void Drop(uint32_t n) {
    BitBuf >>= n;
    BitCount -= n;
    CheckPadding();
  }

  void CheckPadding() {
    if (BitCount < PadBits) {
      InputEnded = true;
      PadBits = BitCount;
    }
  }

  void ComputeFlushPoint() {
    FlushPoint = FlushStart + kChunk;
    if (ExpectedSize > OutTotal)
      FlushPoint = FlushStart + static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk),
                                                                      ExpectedSize - OutTotal));
  }

  void Emit(size_t from, size_t to) {
    const auto count = static_cast<int32_t>(to - from);
    Output.Write(Window.get() + from, count);
    OutTotal += count;
  }

  // Writes every chunk that is complete, offering progress after each.
  void Flush() {
    while (Pos >= FlushPoint) {
      const size_t point = FlushPoint;
      Emit(FlushStart, point);
      FlushStart = point;
      // On an abort, the bytes past the flush point count as never produced.
      const size_t pos = Pos;
      Pos = point;
      Output.Progress();
      Pos = pos;
      if (FlushStart >= kSlideAt) {
        const size_t delta = FlushStart - kHistory;
        std::memmove(Window.get(), Window.get() + delta, Pos - delta);
        Slid = true;
        Floor = 0;
        Pos -= delta;
        FlushStart -= delta;
      }
      ComputeFlushPoint();
    }
  }

  TInflateFault Block(bool& last) {
    Need(3);
    last = Bits(1) != 0;
    const uint32_t type = (BitBuf >> 1) & 3;
    Drop(3);
    if (InputEnded) {
      last = true;
      return TInflateFault::None;
    }
    switch (type) {
      case 0:
        return Stored();
      case 1:
        return Fixed();
      case 2:
        return Dynamic();
      default:
        return TInflateFault::BlockType;
    }
  }

  TInflateFault Stored() {
    Drop(BitCount % 8);
    Need(32);
    const uint32_t length = Bits(16);
    Drop(16);
    const uint32_t complement = Bits(16);
    Drop(16);
    if (length != (~complement & 0xFFFF)) return TInflateFault::StoredLengths;
    size_t left = length;
    while (left > 0 && BitCount >= 8 && !InputEnded) {
      if (Pos >= FlushPoint) Flush();
      Window[Pos++] = static_cast<uint8_t>(BitBuf);
      Drop(8);
      --left;
    }
    if (InputEnded) return TInflateFault::None;
    if (left == 0) return TInflateFault::None;
    BitBuf = 0;  // BitCount is 0: the input continues at the block input's index
    while (left > 0) {
      if (In.Unread() <= 0 && !In.Refill()) {
        InputEnded = true;
        return TInflateFault::None;
      }
      if (Pos >= FlushPoint) Flush();
      const size_t n = std::min({left, static_cast<size_t>(In.Unread()), FlushPoint - Pos});
      std::memcpy(Window.get() + Pos, In.Data() + In.Index(), n);
      In.SetIndex(In.Index() + static_cast<int32_t>(n));
      Pos += n;
      left -= n;
    }
    return TInflateFault::None;
  }

  TInflateFault Fixed() {
    const TFixedTables<Format>& fixed = FixedTables<Format>();
    return Codes(fixed.Lit.data(), fixed.Dist.data());
  }

  TInflateFault Dynamic() {
    Need(14);
    const uint32_t nl = 257 + Bits(5);
    const uint32_t nd = 1 + (Bits(10) >> 5);
    const uint32_t nb = 4 + (Bits(14) >> 10);
    Drop(14);
    if (nl > 286 || nd > Format::DistanceCodes) return TInflateFault::CodeCounts;

    std::array<uint8_t, 19> codeLengths{};
    for (uint32_t i = 0; i < nb; ++i) {
      Need(3);
      codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Bits(3));
      Drop(3);
    }
    // The code-length code must be complete; its codes are at most 7 bits long.
    if (std::all_of(codeLengths.begin(), codeLengths.end(), [](uint8_t l) { return l == 0; }))
      return TInflateFault::CodeLengthCode;
    if (BuildDecodeTable(codeLengths.data(), 19, 19, nullptr, nullptr, LengthCodes,
                         kLengthCodeBits) != kTableComplete)
      return TInflateFault::CodeLengthCode;

    const uint32_t total = nl + nd;
    uint32_t i = 0;
    uint8_t lastLength = 0;
    const uint32_t* const table = LengthCodes.data();
    while (i < total) {
      Need(kLengthCodeBits + 7);
      const uint32_t e = table[Bits(kLengthCodeBits)];
      Drop(e & 0xFF);
      if (e & kEntryExceptional) return TInflateFault::CodeLengthCode;
      const uint32_t symbol = e >> 16;
      uint32_t repeat;
      uint8_t value;
      if (symbol < 16) {
        LengthList[i++] = static_cast<uint8_t>(symbol);
        lastLength = static_cast<uint8_t>(symbol);
        continue;
      } else if (symbol == 16) {
        // Lenient inside an item: a repeat with no length before it repeats a 0.
        if (i == 0 && Strict) return TInflateFault::CodeLengthRepeat;
        repeat = 3 + Bits(2);
        Drop(2);
        value = lastLength;
      } else if (symbol == 17) {
        repeat = 3 + Bits(3);
        Drop(3);
        value = 0;
      } else {
        repeat = 11 + Bits(7);
        Drop(7);
        value = 0;
      }
      if (i + repeat > total) return TInflateFault::CodeLengthRepeat;
      std::fill_n(LengthList.begin() + i, repeat, value);
      i += repeat;
      lastLength = value;
    }

    // Taken at the first dynamic block, once per item (once per thread where the thread keeps
    // spares): a small item is mostly one fixed block and needs no tables of its own.
    Lit.reserve(kLiteralTableEnough);
    Dist.reserve(kDistanceTableEnough);
    if (BuildDecodeTable(LengthList.data(), nl, 257, Format::LengthBase, Format::LengthExtra, Lit,
                         kLiteralRootBits) != kTableComplete)
      return TInflateFault::LiteralLengthCode;
    if (BuildDecodeTable(LengthList.data() + nl, nd, 0, Format::DistBase, Format::DistExtra, Dist,
                         kDistanceRootBits) != kTableComplete)
      return TInflateFault::DistanceCode;
    return Codes(Lit.data(), Dist.data());
  }

  TInflateFault Codes(const uint32_t* lt, const uint32_t* dt) {
    uint8_t* const win = Window.get();
    for (;;) {
      // Fast loop: input for two refills and room for a whole match before the flush point.
      {
        uint64_t bitbuf = BitBuf;
        uint32_t bitcnt = BitCount;
        uint8_t* out = win + Pos;
        const uint8_t* in = In.Data() + In.Index();
        const uint8_t* const inEnd = In.Data() + In.Count();
        const uint8_t* const outLimit = win + FlushPoint;
        TSymbol symbol = TSymbol::Done;
        const auto refill = [&] { RefillWord(bitbuf, bitcnt, in); };
        // Each round starts with at least kRoundBits bits and the literal/length entry of the
        // next symbol already looked up, and refills at most three times (four for Deflate64).
        const auto more = [&] { return inEnd - in >= kInputMargin && out < outLimit; };
        // Every distance reaches no further back than History bytes, so from History bytes
        // past the floor on no match can reach before it: only then does the fast loop run,
        // which checks no distance. Inside an item the floor is the window's start, whose
        // zeros a distance too far back reads, and the fast loop always runs; a strict
        // inflate decodes its first History bytes on the careful path, which checks.
        if (Pos >= Floor + kHistory && more()) {
          refill();
          uint32_t e = lt[bitbuf & kLiteralMask];
          do {
            if (e & kEntryLiteral) {
              // Up to three literals of the first level, then a refill.
              Consume(bitbuf, bitcnt, e);
              *out++ = static_cast<uint8_t>(e >> 16);
              e = lt[bitbuf & kLiteralMask];
              if (e & kEntryLiteral) {
                Consume(bitbuf, bitcnt, e);
                *out++ = static_cast<uint8_t>(e >> 16);
                e = lt[bitbuf & kLiteralMask];
                if (e & kEntryLiteral) {
                  Consume(bitbuf, bitcnt, e);
                  *out++ = static_cast<uint8_t>(e >> 16);
                  e = lt[bitbuf & kLiteralMask];
                  refill();
                  continue;
                }
              }
              refill();
            }
            if (e & kEntryExceptional) {
              if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, lt, e);
              if (e & kEntryExceptional) {
                Consume(bitbuf, bitcnt, e);
                symbol = (e & kEntryEnd) ? TSymbol::EndOfBlock : TSymbol::InvalidLiteral;
                break;
              }
              if (e & kEntryLiteral) {
                Consume(bitbuf, bitcnt, e);
                *out++ = static_cast<uint8_t>(e >> 16);
                e = lt[bitbuf & kLiteralMask];
                refill();
                continue;
              }
            }
            const size_t length = TakeValue(bitbuf, bitcnt, e);
            if constexpr (TLayout<Format>::RefillBeforeDistance) {
              if (bitcnt < Format::MaxDistanceBits) refill();
            }
            e = dt[bitbuf & kDistanceMask];
            if (e & kEntryExceptional) {
              if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, dt, e);
              if (e & kEntryExceptional) {
                Consume(bitbuf, bitcnt, e);
                symbol = TSymbol::InvalidDistance;
                break;
              }
            }
            const size_t distance = TakeValue(bitbuf, bitcnt, e);
            // The next symbol's entry is looked up from the bits left, nearly always enough,
            // while the buffer refills and the match is copied.
            if (bitcnt < kLiteralRootBits) refill();
            e = lt[bitbuf & kLiteralMask];
            refill();
            CopyMatch(out, distance, length);
            out += length;
          } while (more());
        }
        BitBuf = bitbuf;
        BitCount = bitcnt;
        Pos = static_cast<size_t>(out - win);
        In.SetIndex(static_cast<int32_t>(in - In.Data()));
        if (symbol == TSymbol::EndOfBlock) return TInflateFault::None;
        if (symbol != TSymbol::Done) return SymbolFault(symbol);
      }

      // Careful path, one symbol at a time: near the flush point and the input's end.
      if (Pos >= FlushPoint) {
        Flush();
        continue;
      }
      if (InputEnded) return TInflateFault::None;
      // Top up the input ahead of need only while the stream holds more: a short stream
      // fails when its bytes are needed, not before.
      if (In.Unread() < kInputMargin && In.PackedLeft() > 0 && In.Readable() > 0) {
        In.Refill();
        continue;
      }
      Need(kRoundBits);
      const TSymbol symbol =
          DecodeSymbol<Format>(BitBuf, BitCount, win, Pos, Floor, lt[BitBuf & kLiteralMask], lt, dt,
                               [this] { Need(Format::MaxDistanceBits); });
      CheckPadding();
      if (symbol == TSymbol::EndOfBlock) return TInflateFault::None;
      if (symbol != TSymbol::Done) return SymbolFault(symbol);
    }
  }

  TAbCodecBlockInput In;
  TAbCodecOutput& Output;
  const int64_t ExpectedSize;
  int64_t OutTotal = 0;  // bytes written
  const bool Strict;
  bool InputEnded = false;
  TAbThreadSpares::TWindow* const Spare;  // null where the thread keeps no spares
  std::unique_ptr<uint8_t[]> Window;
  size_t Pos = kHistory;
  size_t FlushStart = kHistory;
  size_t FlushPoint = 0;
  uint64_t BitBuf = 0;
  uint32_t BitCount = 0;
  uint32_t PadBits = 0;
  std::vector<uint32_t> LengthCodes;
  std::vector<uint32_t> Lit, Dist;
  bool Slid = false;  // the history holds bytes of this item
  // How far back a match may reach: the window's start, or, for a strict inflate until the
  // first slide, the first byte produced.
  size_t Floor = 0;
  std::array<uint8_t, 286 + Format::DistanceCodes> LengthList{};
};

template <class Format>
TAbInflateEnd InflateAs(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output,
                        bool strict) {
  TInflater<Format> inflater(item, input, output, strict);
  AbUnZPrcDetail::RunThenFinish(
      [&] {
        AbUnZPrcDetail::RunThenFinish([&] { inflater.Run(); }, [&] { inflater.FinalFlush(); });
      },
      [&] { output.Progress(); });
  return inflater.Ended() ? TAbInflateEnd::InputEnded : TAbInflateEnd::FinalBlock;
}

}  // namespace

TAbInflateEnd AbInflate(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output,
                        bool strict) {
  if (item.Method == AbDeflate64Method) return InflateAs<TDeflate64>(item, input, output, strict);
  return InflateAs<TDeflate>(item, input, output, strict);
}

void AbInflateItem(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  AbInflate(item, input, output, false);
}

}  // namespace tav
