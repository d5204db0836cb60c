#include "archive/AbUnZPrc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <random>
#include <typeinfo>

#include "archive/AbBitBkt.h"
#include "archive/AbExcept.h"
#include "archive/AbSWStm.h"
#include "archive/AbUtils.h"
#include "archive/AbZipCry.h"
#include "archive/Abziptyp.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// Huffman lookup tables

namespace {

constexpr int kMaxCodeLength = 16;
// Per-length tables, indexed 0 to kMaxCodeLength (and kMaxCodeLength + 1 for offsets).
constexpr size_t kLengthSlots = 17;
constexpr size_t kOffsetSlots = 18;
static_assert(kLengthSlots == kMaxCodeLength + 1 && kOffsetSlots == kLengthSlots + 1);
constexpr uint32_t kMaxSymbols = 288;
// Links count from the first-level table in a 16-bit Payload.
constexpr size_t kMaxTableEntries = 65536;

}  // namespace

int BuildHuffmanTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                      const uint8_t* extra, TAbHuftTable& table, int32_t& bits) {
  FreeHuffmanTable(table);
  if (n > kMaxSymbols) return AbHuftOverSubscribed;

  // Codes per length; 0 means no code.
  std::array<uint32_t, kLengthSlots> count{};
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeLength) return AbHuftOverSubscribed;
    ++count[lengths[i]];
  }
  if (count[0] == n) {
    bits = 0;
    return AbHuftComplete;
  }

  // Symbols sorted by length, then by value.
  std::array<uint32_t, kOffsetSlots> offset{};
  for (int j = 1; j <= kMaxCodeLength; ++j) offset[j + 1] = offset[j] + count[j];
  std::array<uint16_t, kMaxSymbols> sorted{};
  for (uint32_t i = 0; i < n; ++i)
    if (lengths[i] != 0) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  const uint32_t realCount = n - count[0];

  int shortest = 1;
  while (count[shortest] == 0) ++shortest;
  int longest = kMaxCodeLength;
  while (count[longest] == 0) --longest;
  const int l = std::clamp<int>(bits, shortest, longest);
  bits = l;

  // Over-subscription test; y ends as the number of unused codes of the longest length,
  // which become filler codes that decode as invalid.
  int64_t y = int64_t{1} << shortest;
  for (int j = shortest; j < longest; ++j) {
    y -= count[j];
    if (y < 0) return AbHuftOverSubscribed;
    y <<= 1;
  }
  y -= count[longest];
  if (y < 0) return AbHuftOverSubscribed;
  count[longest] += static_cast<uint32_t>(y);

  try {
    std::vector<TAbHuft>& entries = table.Entries;
    entries.reserve(size_t{1} << l);
    std::array<uint32_t, kLengthSlots> prefix{};    // code bits below w, per level
    std::array<size_t, kLengthSlots> tableStart{};  // first entry of each open level
    uint32_t code = 0;                              // bit-reversed: the code's first bit in bit 0
    uint32_t next = 0;                              // next real symbol in sorted
    int h = -1;                                     // current level
    int w = -l;    // code bits covered by the levels above the current table
    size_t q = 0;  // start of the current table
    size_t z = 0;  // entries of the current table
    for (int k = shortest; k <= longest; ++k) {
      for (uint32_t a = count[k]; a-- > 0;) {
        while (k > w + l) {
          ++h;
          w += l;
          // Narrowest table up to l bits that the codes left at this level fill.
          const int zMax = std::min(l, longest - w);
          int j = k - w;
          uint32_t free = (1u << j);
          if (free > a + 1 && j < zMax) {
            free -= a + 1;
            int xp = k;
            while (++j < zMax) {
              free <<= 1;
              if (free <= count[++xp]) break;
              free -= count[xp];
            }
          }
          z = size_t{1} << j;
          q = entries.size();
          if (q + z > kMaxTableEntries) {
            FreeHuffmanTable(table);
            return AbHuftOutOfMemory;
          }
          entries.resize(q + z, TAbHuft{AbHuftInvalid, 0, 0});
          tableStart[h] = q;
          if (h > 0) {
            prefix[h] = code;
            const size_t slot = tableStart[h - 1] + (code >> (w - l));
            entries[slot] = TAbHuft{static_cast<uint8_t>(16 + j), static_cast<uint8_t>(l),
                                    static_cast<uint16_t>(q)};
          }
        }

        TAbHuft r{AbHuftInvalid, static_cast<uint8_t>(k - w), 0};
        if (next < realCount) {
          const uint32_t v = sorted[next++];
          if (v < s) {
            r.Kind = v < 256 ? AbHuftLiteral : AbHuftEndOfBlock;
            r.Payload = static_cast<uint16_t>(v);
          } else {
            r.Kind = extra[v - s];
            r.Payload = base[v - s];
          }
        }
        const size_t step = size_t{1} << (k - w);
        for (size_t j = code >> w; j < z; j += step) entries[q + j] = r;

        uint32_t bit = 1u << (k - 1);
        while (code & bit) {
          code ^= bit;
          bit >>= 1;
        }
        code ^= bit;
        // Close finished tables. Codes never get shorter, so the next code opens a new
        // subtable below the level backed up to and q and z need no restoring.
        while (h > 0 && (code & ((1u << w) - 1)) != prefix[h]) {
          --h;
          w -= l;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    FreeHuffmanTable(table);
    return AbHuftOutOfMemory;
  }
  return (y != 0 && longest != 1) ? AbHuftIncomplete : AbHuftComplete;
}

void FreeHuffmanTable(TAbHuftTable& table) { table.Entries.clear(); }

// ---------------------------------------------------------------------------------------------
// TAbUnzipHelper: input, bit reader, output

namespace {

// Slack behind the input buffer: inflate keeps up to 31 unread bytes in front of a new block.
constexpr int32_t kInSlack = 32;

}  // namespace

TAbUnzipHelper::TAbUnzipHelper(TStream*& input, TStream* output, TAbZDecoder* cipher)
    : Output(output),
      Cipher(cipher),
      OutBuffer(std::make_unique_for_overwrite<uint8_t[]>(OutBufferSize)),
      InBuffer(std::make_unique<uint8_t[]>(InBufferSize + kInSlack)),
      Source(input) {
  PackedSize = static_cast<int32_t>(Source->GetSize());
}

TAbUnzipHelper::~TAbUnzipHelper() = default;

void TAbUnzipHelper::ResetState() {
  ByteBitsLeft = 0;
  CurrentByte = 0;
  InCount = 0;
  OutTotal = 0;
  OutFill = 0;
  InputEnded = false;
  PackedLeft = PackedSize;
  InIndex = 0;
  SizedSource = nullptr;
  if (!Sink) Sink = Output;
}

int32_t TAbUnzipHelper::uzBlockSize() {
  // The input's size is asked once per item and stream (a file stream's size costs three
  // seeks): the streams an item is read from are not written while it is decoded.
  if (SizedSource != Source) {
    SizedSource = Source;
    SourceSize = Source->GetSize();
  }
  const int64_t streamLeft = SourceSize - Source->GetPosition();
  return static_cast<int32_t>(
      std::max<int64_t>(0, std::min<int64_t>({PackedLeft, InBufferSize, streamLeft})));
}

bool TAbUnzipHelper::uzReadBlock() {
  if (PackedLeft <= 0) return false;
  const int32_t keep = InCount - InIndex;
  if (keep > 0) std::memmove(InBuffer.get(), InBuffer.get() + InIndex, static_cast<size_t>(keep));
  const int32_t size = uzBlockSize();
  const int32_t got = size > 0 ? Source->Read(InBuffer.get() + keep, size) : 0;
  if (got <= 0) throw EAbReadError();
  if (Cipher) Cipher->DecodeBuffer(InBuffer.get() + keep, got);
  PackedLeft -= got;
  InIndex = 0;
  InCount = keep + got;
  return true;
}

void TAbUnzipHelper::uzReadNextPrim() {
  if (!uzReadBlock()) {
    InputEnded = true;
    InIndex = InCount;
    return;
  }
  InputEnded = false;
  CurrentByte = InBuffer[InIndex++];
}

uint32_t TAbUnzipHelper::uzReadBitsPrim(int n) {
  if (ByteBitsLeft == 0) {
    uzReadNext();
    ByteBitsLeft = 8;
  }
  if (n < ByteBitsLeft) {
    const uint32_t result = CurrentByte & ((1u << n) - 1);
    CurrentByte = static_cast<uint8_t>(CurrentByte >> n);
    ByteBitsLeft = static_cast<uint8_t>(ByteBitsLeft - n);
    return result;
  }
  if (n == ByteBitsLeft) {
    const uint32_t result = CurrentByte;
    CurrentByte = 0;
    ByteBitsLeft = 0;
    return result;
  }
  const int low = ByteBitsLeft;
  const uint32_t lowBits = CurrentByte;
  uzReadNext();
  ByteBitsLeft = 8;
  return (uzReadBits(n - low) << low) | lowBits;
}

void TAbUnzipHelper::uzOfferProgress() {
  const uint8_t percent = AbPercentage(OutTotal, ExpectedSize);
  if (percent != LastPercent) {
    bool abort = false;
    DoProgress(percent, abort);
    if (abort) throw EAbUserAbort();
  }
}

void TAbUnzipHelper::uzFlushOutBuf() {
  if (OutFill != 0) {
    Sink->Write(OutBuffer.get(), OutFill);
    OutTotal += OutFill;
    AbUpdateCRC(RunningCrc, OutBuffer.get(), static_cast<uint32_t>(OutFill));
    OutFill = 0;
  }
  uzOfferProgress();
}

void TAbUnzipHelper::DoProgress(uint8_t progress, bool& abort) {
  if (ProgressEvent && progress != LastPercent) {
    LastPercent = progress;
    ProgressEvent(progress, abort);
  }
}

uint32_t TAbUnzipHelper::Execute() {
  Sink = nullptr;
  ResetState();
  if (Method >= cmReduced1 && Method <= cmImploded) {
    Window = std::make_unique<TabSlidingWindowStream>(*Output);
    Sink = Window.get();
  } else {
    Sink = Output;
  }
  // Runs on every way out: what was decoded reaches the output before the window goes.
  auto finish = [this] {
    uzFlushOutBuf();
    if (Window) {
      Window->Flush();
      Window.reset();
      Sink = Output;
    }
  };
  try {
    if (Cipher) {
      Cipher->ReadEncryptionHeader();
      PackedLeft -= AbZipEncryptionHeaderSize;
    }
    switch (Method) {
      case cmStored:
        uzUnStore();
        break;
      case cmShrunk:
        uzUnShrink();
        break;
      case cmReduced1:
      case cmReduced2:
      case cmReduced3:
      case cmReduced4:
        uzUnReduce();
        break;
      case cmImploded:
        uzUnImplode();
        break;
      case cmDeflated:
        uzInflateFile();
        break;
      default:
        throw EAbZipInvalidMethod();
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The decoding failure is the one to report.
    }
    Window.reset();
    throw;
  }
  finish();
  return ~RunningCrc;
}

// ---------------------------------------------------------------------------------------------
// Inflate (RFC 1951)
//
// The inflater decodes straight into one linear buffer: 32 KiB of history in front of the
// output not yet written. Output leaves in 32768-byte writes (and at the item's expected
// size), as the byte output would send it. When the written part reaches kSlideAt, the last
// 32 KiB are moved to the front; so a match never wraps and a distance reaching before the
// first byte produced reads the zeros the buffer starts with.
//
// Bits come from a 64-bit buffer, least significant first. Invariant: the bits above
// BitCount are zero or the next input bits at their right place, so a refill may OR in
// bytes it has ORed before. When the item's bytes run out the buffer is topped up with zero
// bits (PadBits of them); consuming one of those sets InputEnded, the symbol loop stops at the
// next symbol and the CRC check rejects the output.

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

constexpr size_t kHistory = 32768;
constexpr size_t kChunk = TAbUnzipHelper::OutBufferSize;
// The last kHistory bytes move to the front once a flush passes kSlideAt: the further out, the
// fewer bytes are moved per byte produced (here one in fifteen), at the cost of a larger buffer.
constexpr size_t kSlideAt = kHistory + 15 * kChunk;
constexpr size_t kMaxMatch = 258;
// A match copy writes whole 8-byte words, at least five of them, so up to 40 bytes past a
// short match and 7 past a long one.
constexpr size_t kCopyOverrun = 40;
// A symbol starts below the flush point, which lies at most kChunk past a start below
// kSlideAt; the match that follows may run kMaxMatch + kCopyOverrun further.
constexpr size_t kWindowSize = kSlideAt + kChunk + kMaxMatch + kCopyOverrun;
// Deflate's codes are at most 15 bits long; per-length tables are indexed 0 to 15 (and 16 for
// offsets).
constexpr uint32_t kMaxDeflateCodeLength = 15;
constexpr size_t kDeflateLengthSlots = 16;
constexpr size_t kDeflateOffsetSlots = 17;
static_assert(kDeflateLengthSlots == kMaxDeflateCodeLength + 1 &&
              kDeflateOffsetSlots == kDeflateLengthSlots + 1);
// Longest symbol: a 15-bit length code, 5 extra bits, a 15-bit distance code, 13 extra bits.
constexpr uint32_t kMaxSymbolBits = 15 + 5 + 15 + 13;
// A refill leaves at least 56 bits in the buffer.
static_assert(kMaxSymbolBits <= 56);
// The fast loop refills up to three times per round from whole 8-byte loads, each advancing
// at most 7 bytes; it runs while this many input bytes are left.
constexpr ptrdiff_t kInputMargin = 32;
// The careful path tops the input up while fewer remain, keeping them in front of the block.
static_assert(kInputMargin <= kInSlack);

// Decoding tables of the literal/length and distance codes.
//
// One 32-bit entry per lookup. Bits 0-7: the bits the entry consumes (code bits plus extra
// bits); bits 8-11: the code bits alone (for a link: the subtable's index width); bits 16-31:
// the literal, the length or distance base, or the subtable's first entry. The flags say
// which: a literal; or something exceptional, which is a subtable link, the end of block or,
// with neither flag, an invalid code. A length or distance is base + extra bits in one step:
// base + ((bits & mask(consumed)) >> code bits).
constexpr uint32_t kEntryLiteral = 0x8000;
constexpr uint32_t kEntryExceptional = 0x4000;
constexpr uint32_t kEntrySubtable = 0x2000;
constexpr uint32_t kEntryEnd = 0x1000;
// First-level widths: wide enough that nearly every code resolves in one lookup, small enough
// to build quickly for each block. A round of the fast loop starts with kMaxSymbolBits bits:
// enough for three first-level literals and the look-up of the entry after them.
constexpr uint32_t kLiteralRootBits = 11;
constexpr uint32_t kDistanceRootBits = 8;
static_assert(4 * kLiteralRootBits <= kMaxSymbolBits);
constexpr uint64_t kLiteralMask = (uint64_t{1} << kLiteralRootBits) - 1;
constexpr uint64_t kDistanceMask = (uint64_t{1} << kDistanceRootBits) - 1;
// Table sizes, subtables included, for the largest codes deflate allows with these widths
// (288 and 32 symbols, lengths up to 15). The tables grow past them if ever needed.
constexpr size_t kLiteralTableEnough = 2342;
constexpr size_t kDistanceTableEnough = 402;

constexpr uint32_t kInvalidEntry = kEntryExceptional;

// The low `length` bits (1 to 16) of code in reverse order.
inline uint32_t ReverseBits(uint32_t code, uint32_t length) {
  code = ((code & 0x5555) << 1) | ((code >> 1) & 0x5555);
  code = ((code & 0x3333) << 2) | ((code >> 2) & 0x3333);
  code = ((code & 0x0F0F) << 4) | ((code >> 4) & 0x0F0F);
  code = ((code & 0x00FF) << 8) | ((code >> 8) & 0x00FF);
  return code >> (16 - length);
}

// Builds the table of a canonical code of n lengths (0 to 15). Symbols below s are literals
// (below 256) or the end of block; a symbol v from s on is base[v - s] with extra[v - s] extra
// bits, an extra count of 99 marking an invalid symbol. Results as BuildHuffmanTable's,
// including which incomplete codes count as complete; the codes a code leaves unused decode as
// invalid and consume as many bits as its longest codes. The first level is indexed by
// rootBits bits whatever the lengths; in an empty code every entry is invalid and consumes
// nothing.
int BuildDecodeTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                     const uint8_t* extra, std::vector<uint32_t>& table, uint32_t rootBits) {
  if (n > kMaxSymbols) return AbHuftOverSubscribed;
  std::array<uint32_t, kDeflateLengthSlots> count{};
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > kMaxDeflateCodeLength) return AbHuftOverSubscribed;
    ++count[lengths[i]];
  }
  if (count[0] == n) {
    table.assign(size_t{1} << rootBits, kInvalidEntry);
    return AbHuftComplete;
  }
  uint32_t longest = kMaxDeflateCodeLength;
  while (count[longest] == 0) --longest;
  // Codes left free at each length; what is left at the longest length stays unused.
  int64_t left = 1;
  for (uint32_t len = 1; len <= longest; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return AbHuftOverSubscribed;
  }
  const int result = (left != 0 && longest != 1) ? AbHuftIncomplete : AbHuftComplete;

  // Entries in canonical order: by length, then by symbol.
  std::array<uint32_t, kDeflateOffsetSlots> offset{};
  for (uint32_t len = 1; len <= kMaxDeflateCodeLength; ++len)
    offset[len + 1] = offset[len] + count[len];
  std::array<uint32_t, kMaxSymbols> entries;
  std::array<uint8_t, kMaxSymbols> entryLength;
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t len = lengths[v];
    if (len == 0) continue;
    uint32_t e;
    if (v < s) {
      e = v < 256 ? kEntryLiteral | (v << 16) : kEntryExceptional | kEntryEnd;
      e |= len << 8 | len;
    } else if (extra[v - s] > 13) {
      e = kInvalidEntry | len << 8 | len;
    } else {
      e = uint32_t{base[v - s]} << 16 | len << 8 | (len + extra[v - s]);
    }
    entryLength[offset[len]] = static_cast<uint8_t>(len);
    entries[offset[len]++] = e;
  }
  const uint32_t total = n - count[0];

  // The unused codes follow the last real one; each decodes as invalid and consumes as many
  // bits as a code of the longest length, whichever level it is looked up in.
  const uint32_t root = rootBits;
  const uint32_t unusedRoot = kInvalidEntry | longest << 8 | longest;
  const uint32_t unusedSub =
      longest > root ? kInvalidEntry | (longest - root) << 8 | (longest - root) : 0;
  table.assign(size_t{1} << root, unusedRoot);
  // code: the canonical code of entry i, first bit in the most significant place.
  std::array<uint32_t, kMaxSymbols> codes;
  for (uint32_t i = 0, code = 0; i < total; ++i) {
    if (i > 0) code = (code + 1) << (entryLength[i] - entryLength[i - 1]);
    codes[i] = code;
  }
  uint32_t i = 0;
  for (; i < total && entryLength[i] <= root; ++i) {
    const uint32_t len = entryLength[i];
    for (size_t j = ReverseBits(codes[i], len); j < table.size(); j += size_t{1} << len)
      table[j] = entries[i];
  }
  // Longer codes go to subtables, one per first-level prefix; a prefix's codes follow one
  // another, and its longest is its last.
  while (i < total) {
    const uint32_t prefix = codes[i] >> (entryLength[i] - root);
    uint32_t last = i;
    while (last + 1 < total && codes[last + 1] >> (entryLength[last + 1] - root) == prefix) ++last;
    const uint32_t subBits = entryLength[last] - root;
    const size_t start = table.size();
    table.resize(start + (size_t{1} << subBits), unusedSub);
    table[ReverseBits(prefix, root)] = kEntryExceptional | kEntrySubtable |
                                       static_cast<uint32_t>(start) << 16 | subBits << 8 | root;
    for (; i <= last; ++i) {
      const uint32_t len = entryLength[i] - root;
      const uint32_t code = codes[i] & ((1u << len) - 1);
      // The entry consumes only the bits past the first level.
      const uint32_t e = (entries[i] & ~0xFFFu) | len << 8 | ((entries[i] & 0xFF) - root);
      for (size_t j = ReverseBits(code, len); j < (size_t{1} << subBits); j += size_t{1} << len)
        table[start + j] = e;
    }
  }
  return result;
}

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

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

enum class TSymbol { Done, EndOfBlock, Invalid };

inline uint64_t LowBits(uint64_t bits, uint32_t n) { return bits & ((uint64_t{1} << n) - 1); }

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
// The caller provides kMaxSymbolBits bits. An invalid code is consumed too, so that the caller
// can tell whether it was read from bits past the end of the input.
inline TSymbol DecodeSymbol(uint64_t& bitbuf, uint32_t& bitcnt, uint8_t* win, size_t& pos,
                            uint32_t e, const uint32_t* lt, const uint32_t* dt) {
  if (e & kEntryExceptional) {
    if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, lt, e);
    if (e & kEntryExceptional) {
      Consume(bitbuf, bitcnt, e);
      return (e & kEntryEnd) ? TSymbol::EndOfBlock : TSymbol::Invalid;
    }
  }
  if (e & kEntryLiteral) {
    Consume(bitbuf, bitcnt, e);
    win[pos++] = static_cast<uint8_t>(e >> 16);
    return TSymbol::Done;
  }
  const size_t length = TakeValue(bitbuf, bitcnt, e);
  e = dt[bitbuf & kDistanceMask];
  if (e & kEntryExceptional) {
    if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, dt, e);
    if (e & kEntryExceptional) {
      Consume(bitbuf, bitcnt, e);
      return TSymbol::Invalid;
    }
  }
  const size_t distance = TakeValue(bitbuf, bitcnt, e);
  CopyMatch(win + pos, distance, length);
  pos += length;
  return TSymbol::Done;
}

}  // namespace

namespace {

// The window of the last item decoded on this thread, kept for the next: a window allocated
// for every item costs page faults for every item of an archive of small files. Its history
// is still all zeros unless that item ran long enough to slide.
struct TSpareWindow {
  std::unique_ptr<uint8_t[]> Bytes;
  bool HistoryClear = false;
};

TSpareWindow& SpareWindow() {
  thread_local TSpareWindow spare;
  return spare;
}

// The tables of the fixed codes, built once.
struct TFixedTables {
  std::vector<uint32_t> Lit, Dist;
  TFixedTables() {
    std::array<uint8_t, 288> lengths;
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    BuildDecodeTable(lengths.data(), 288, 257, kLengthBase, kLengthExtra, Lit, kLiteralRootBits);
    // 30 codes leave 2 of the 32 five-bit codes unused; they decode as invalid.
    std::fill(lengths.begin(), lengths.begin() + 30, 5);
    BuildDecodeTable(lengths.data(), 30, 0, kDistBase, kDistExtra, Dist, kDistanceRootBits);
  }
};

const TFixedTables& FixedTables() {
  static const TFixedTables tables;
  return tables;
}

}  // namespace

class TAbUnzipHelper::TInflater {
 public:
  explicit TInflater(TAbUnzipHelper& helper) : H(helper), Window(std::move(SpareWindow().Bytes)) {
    // Only the history in front of the first byte is read before it is written.
    if (!Window) {
      Window = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
      std::memset(Window.get(), 0, kHistory);
    } else if (!SpareWindow().HistoryClear) {
      std::memset(Window.get(), 0, kHistory);
    }
    Lit.reserve(kLiteralTableEnough);
    Dist.reserve(kDistanceTableEnough);
    ComputeFlushPoint();
  }

  ~TInflater() {
    SpareWindow().Bytes = std::move(Window);
    SpareWindow().HistoryClear = !Slid;
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  void Run() {
    bool last = false;
    do {
      if (!Block(last)) {
        // A block that fails on bits past the item's end fails by the truncation, not by
        // its own fault: the item ends quietly and its CRC check rejects it.
        if (H.InputEnded) break;
        throw EAbZipInflateBlock();
      }
    } while (!last && !H.InputEnded);
  }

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
    BitBuf &= BitCount == 0 ? 0 : ~uint64_t{0} >> (64 - BitCount);
    while (BitCount < n) {
      if (H.InIndex >= H.InCount && !H.uzReadBlock()) {
        PadBits += 8;
      } else {
        BitBuf |= uint64_t{H.InBuffer[H.InIndex++]} << BitCount;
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
      H.InputEnded = true;
      PadBits = BitCount;
    }
  }

  void ComputeFlushPoint() {
    FlushPoint = FlushStart + kChunk;
    if (H.ExpectedSize > H.OutTotal)
      FlushPoint =
          std::min(FlushPoint, FlushStart + static_cast<size_t>(H.ExpectedSize - H.OutTotal));
  }

  void Emit(size_t from, size_t to) {
    const auto count = static_cast<int32_t>(to - from);
    H.Sink->Write(Window.get() + from, count);
    H.OutTotal += count;
    AbUpdateCRC(H.RunningCrc, Window.get() + from, static_cast<uint32_t>(count));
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
      H.uzOfferProgress();
      Pos = pos;
      if (FlushStart >= kSlideAt) {
        const size_t delta = FlushStart - kHistory;
        std::memmove(Window.get(), Window.get() + delta, Pos - delta);
        Slid = true;
        Pos -= delta;
        FlushStart -= delta;
      }
      ComputeFlushPoint();
    }
  }

  bool Block(bool& last) {
    Need(3);
    last = Bits(1) != 0;
    const uint32_t type = (BitBuf >> 1) & 3;
    Drop(3);
    if (H.InputEnded) {
      last = true;
      return true;
    }
    switch (type) {
      case 0:
        return Stored();
      case 1:
        return Fixed();
      case 2:
        return Dynamic();
      default:
        return false;
    }
  }

  bool Stored() {
    Drop(BitCount % 8);
    Need(32);
    const uint32_t length = Bits(16);
    Drop(16);
    const uint32_t complement = Bits(16);
    Drop(16);
    if (length != (~complement & 0xFFFF)) return false;
    size_t left = length;
    while (left > 0 && BitCount >= 8 && !H.InputEnded) {
      if (Pos >= FlushPoint) Flush();
      Window[Pos++] = static_cast<uint8_t>(BitBuf);
      Drop(8);
      --left;
    }
    if (H.InputEnded) return true;
    if (left == 0) return true;
    BitBuf = 0;  // BitCount is 0: the input continues at InIndex
    while (left > 0) {
      if (H.InIndex >= H.InCount && !H.uzReadBlock()) {
        H.InputEnded = true;
        return true;
      }
      if (Pos >= FlushPoint) Flush();
      const size_t n =
          std::min({left, static_cast<size_t>(H.InCount - H.InIndex), FlushPoint - Pos});
      std::memcpy(Window.get() + Pos, H.InBuffer.get() + H.InIndex, n);
      H.InIndex += static_cast<int32_t>(n);
      Pos += n;
      left -= n;
    }
    return true;
  }

  bool Fixed() {
    const TFixedTables& fixed = FixedTables();
    return Codes(fixed.Lit.data(), fixed.Dist.data());
  }

  bool Dynamic() {
    Need(14);
    const uint32_t nl = 257 + Bits(5);
    const uint32_t nd = 1 + (Bits(10) >> 5);
    const uint32_t nb = 4 + (Bits(14) >> 10);
    Drop(14);
    if (nl > 286 || nd > 30) return false;

    std::array<uint8_t, 19> codeLengths{};
    for (uint32_t i = 0; i < nb; ++i) {
      Need(3);
      codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Bits(3));
      Drop(3);
    }
    int32_t bits = 7;
    // The code-length code must be complete.
    if (BuildHuffmanTable(codeLengths.data(), 19, 19, nullptr, nullptr, Lengths, bits) !=
        AbHuftComplete)
      return false;
    if (Lengths.Empty()) return false;

    const uint32_t total = nl + nd;
    uint32_t i = 0;
    uint8_t lastLength = 0;
    const TAbHuft* table = Lengths.Root();
    while (i < total) {
      Need(static_cast<uint32_t>(bits) + 7);
      const TAbHuft e = table[Bits(static_cast<uint32_t>(bits))];
      Drop(e.CodeBits);
      if (e.Kind == AbHuftInvalid) return false;
      const uint32_t symbol = e.Payload;
      uint32_t repeat;
      uint8_t value;
      if (symbol < 16) {
        LengthList[i++] = static_cast<uint8_t>(symbol);
        lastLength = static_cast<uint8_t>(symbol);
        continue;
      } else if (symbol == 16) {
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
      if (i + repeat > total) return false;
      std::fill_n(LengthList.begin() + i, repeat, value);
      i += repeat;
      lastLength = value;
    }
    FreeHuffmanTable(Lengths);

    if (BuildDecodeTable(LengthList.data(), nl, 257, kLengthBase, kLengthExtra, Lit,
                         kLiteralRootBits) != AbHuftComplete)
      return false;
    if (BuildDecodeTable(LengthList.data() + nl, nd, 0, kDistBase, kDistExtra, Dist,
                         kDistanceRootBits) != AbHuftComplete)
      return false;
    return Codes(Lit.data(), Dist.data());
  }

  bool Codes(const uint32_t* lt, const uint32_t* dt) {
    uint8_t* const win = Window.get();
    for (;;) {
      // Fast loop: input for two refills and room for a whole match before the flush point.
      {
        uint64_t bitbuf = BitBuf;
        uint32_t bitcnt = BitCount;
        uint8_t* out = win + Pos;
        const uint8_t* in = H.InBuffer.get() + H.InIndex;
        const uint8_t* const inEnd = H.InBuffer.get() + H.InCount;
        const uint8_t* const outLimit = win + FlushPoint;
        TSymbol symbol = TSymbol::Done;
        const auto refill = [&] {
          bitbuf |= LoadLE64(in) << bitcnt;
          in += (63 - bitcnt) >> 3;
          bitcnt |= 56;
        };
        // Each round starts with at least kMaxSymbolBits bits and the literal/length entry of
        // the next symbol already looked up, and refills at most three times.
        const auto more = [&] { return inEnd - in >= kInputMargin && out < outLimit; };
        if (more()) {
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
                symbol = (e & kEntryEnd) ? TSymbol::EndOfBlock : TSymbol::Invalid;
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
            e = dt[bitbuf & kDistanceMask];
            if (e & kEntryExceptional) {
              if (e & kEntrySubtable) e = SubtableEntry(bitbuf, bitcnt, dt, e);
              if (e & kEntryExceptional) {
                Consume(bitbuf, bitcnt, e);
                symbol = TSymbol::Invalid;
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
        H.InIndex = static_cast<int32_t>(in - H.InBuffer.get());
        if (symbol == TSymbol::EndOfBlock) return true;
        if (symbol == TSymbol::Invalid) return false;
      }

      // Careful path, one symbol at a time: near the flush point and the input's end.
      if (Pos >= FlushPoint) {
        Flush();
        continue;
      }
      if (H.InputEnded) return true;
      // Top up the input ahead of need only while the stream holds more: a short stream
      // fails when its bytes are needed, not before.
      if (H.InCount - H.InIndex < kInputMargin && H.PackedLeft > 0 && H.uzBlockSize() > 0) {
        H.uzReadBlock();
        continue;
      }
      Need(kMaxSymbolBits);
      const TSymbol symbol =
          DecodeSymbol(BitBuf, BitCount, win, Pos, lt[BitBuf & kLiteralMask], lt, dt);
      CheckPadding();
      if (symbol == TSymbol::EndOfBlock) return true;
      if (symbol == TSymbol::Invalid) return false;
    }
  }

  TAbUnzipHelper& H;
  std::unique_ptr<uint8_t[]> Window;
  size_t Pos = kHistory;
  size_t FlushStart = kHistory;
  size_t FlushPoint = 0;
  uint64_t BitBuf = 0;
  uint32_t BitCount = 0;
  uint32_t PadBits = 0;
  TAbHuftTable Lengths;
  std::vector<uint32_t> Lit, Dist;
  bool Slid = false;  // the history holds bytes of this item
  std::array<uint8_t, 286 + 30> LengthList{};
};

void TAbUnzipHelper::uzInflateFile() {
  TInflater inflater(*this);
  try {
    inflater.Run();
  } catch (...) {
    try {
      inflater.FinalFlush();
    } catch (...) {
      // The decoding failure is the one to report.
    }
    throw;
  }
  inflater.FinalFlush();
}

// ---------------------------------------------------------------------------------------------
// Legacy methods
//
// Corrupt shrunk, reduced or imploded data that would overrun a table (a follower set of more
// than 32 bytes, a tree description for more values than the tree holds, a shrink code chain
// longer than the stack or looping, a shrink code size past 13 bits) ends the item there: what
// was decoded so far is written and the CRC check rejects it.

void TAbUnzipHelper::uzUnStore() {
  if (PackedLeft <= 0) return;
  while (PackedLeft > 0) {
    const int32_t size = uzBlockSize();
    const int32_t got = size > 0 ? Source->Read(InBuffer.get(), size) : 0;
    if (got <= 0) throw EAbReadError();
    if (Cipher) Cipher->DecodeBuffer(InBuffer.get(), got);
    AbUpdateCRC(RunningCrc, InBuffer.get(), static_cast<uint32_t>(got));
    Sink->Write(InBuffer.get(), got);
    OutTotal += got;
    PackedLeft -= got;
    uzOfferProgress();
  }
  OutFill = 0;
}

// The bit reader of the shrink, reduce and implode loops: up to 64 bits at hand in a local
// buffer, refilled eight bytes at a time, but only from bytes InBuffer already holds. It stands
// for the state of uzReadBits exactly: its bits are the current byte's ByteBitsLeft bits
// followed by the unread bytes from InIndex up to Next, so Store hands back CurrentByte,
// ByteBitsLeft and InIndex as bit-by-bit reading would have left them. Near the end of the
// buffer the loops store, take one step through uzReadBits (which alone reads further input,
// and which alone deals with the item's end) and load again.
//
// Invariant (as inflate's): the bits above Count are zero or the next input bits at their
// right place, so a refill may OR in bytes it has ORed before.
class TAbUnzipHelper::TLegacyBits {
 public:
  explicit TLegacyBits(TAbUnzipHelper& helper) : H(helper) { Load(); }

  void Load() {
    // CurrentByte holds only its ByteBitsLeft bits: uzReadBits shifts the taken ones out.
    Buf = H.CurrentByte;
    Count = H.ByteBitsLeft;
    Next = H.InIndex;
    End = H.InCount;
  }
  void Store() const {
    H.InIndex = Next - static_cast<int32_t>(Count >> 3);
    H.ByteBitsLeft = static_cast<uint8_t>(Count & 7);
    H.CurrentByte = static_cast<uint8_t>(Buf & ((1u << (Count & 7)) - 1));
  }

  // Makes at least n bits (up to 56) available; false as Refill.
  bool Have(uint32_t n) { return Count >= n || Refill(); }

  // Makes at least 56 bits available; false when fewer than eight buffered bytes are left.
  bool Refill() {
    if (End - Next < 8) return false;
    Buf |= LoadLE64(H.InBuffer.get() + Next) << Count;
    Next += static_cast<int32_t>((63 - Count) >> 3);
    Count |= 56;
    return true;
  }

  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(Buf & ((uint64_t{1} << n) - 1)); }
  void Drop(uint32_t n) {
    Buf >>= n;
    Count -= n;
  }
  uint32_t Take(uint32_t n) {
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }

 private:
  TAbUnzipHelper& H;
  uint64_t Buf = 0;
  uint32_t Count = 0;
  int32_t Next = 0;
  int32_t End = 0;
};

namespace {

constexpr int32_t kShrinkTableSize = 8193;
constexpr int32_t kShrinkFirstFree = 257;
constexpr int32_t kShrinkCodeLimit = 8192;
constexpr int kShrinkMaxCodeSize = 13;
constexpr int16_t kShrinkFree = -1;
static_assert((1 << kShrinkMaxCodeSize) <= kShrinkTableSize);

}  // namespace

void TAbUnzipHelper::uzUnShrink() {
  std::vector<int16_t> prefix(kShrinkTableSize, kShrinkFree);
  std::vector<uint8_t> suffix(kShrinkTableSize, 0);
  // Slack behind the stack: a short string leaves it as 16 bytes.
  constexpr int32_t kStringSlack = 16;
  std::vector<uint8_t> stack(kShrinkTableSize + kStringSlack);
  for (int32_t c = 0; c < 256; ++c) {
    prefix[c] = 0;
    suffix[c] = static_cast<uint8_t>(c);
  }
  int codeSize = 9;
  int32_t nextFree = kShrinkFirstFree;
  auto findFree = [&](int32_t from) {
    while (from < kShrinkCodeLimit && prefix[from] != kShrinkFree) ++from;
    return from;
  };
  // Frees the codes below nextFree that no other code below nextFree has as its prefix.
  std::vector<uint8_t> isPrefix(kShrinkTableSize);
  auto partialClear = [&] {
    std::fill(isPrefix.begin() + kShrinkFirstFree, isPrefix.begin() + nextFree, uint8_t{0});
    for (int32_t c = kShrinkFirstFree; c < nextFree; ++c)
      if (prefix[c] != kShrinkFree) isPrefix[prefix[c]] = 1;  // a prefix is a code, below 8192
    for (int32_t c = kShrinkFirstFree; c < nextFree; ++c)
      if (prefix[c] != kShrinkFree && !isPrefix[c]) prefix[c] = kShrinkFree;
    nextFree = findFree(kShrinkFirstFree);
  };

  TLegacyBits bits(*this);
  // One code as uzReadBits would read it; a code takes at most 13 bits.
  auto readCode = [&]() {
    if (bits.Have(kShrinkMaxCodeSize)) return static_cast<int32_t>(bits.Take(codeSize));
    bits.Store();
    const auto code = static_cast<int32_t>(uzReadBits(codeSize));
    bits.Load();
    return code;
  };
  // The string of a code: its first character, then the stack's top depth bytes, as the
  // byte output takes them; in one piece when no flush falls inside.
  auto writeString = [&](uint8_t first, int32_t depth) {
    const uint8_t* const from = stack.data() + (kShrinkTableSize - depth);
    const int64_t filled = int64_t{OutTotal} + OutFill;
    const int32_t n = depth + 1;
    if (OutFill + n < OutBufferSize && !(filled < ExpectedSize && filled + n >= ExpectedSize)) {
      uint8_t* const to = OutBuffer.get() + OutFill;
      to[0] = first;
      // The bytes past the string are written again before anything reads them.
      if (depth <= kStringSlack && OutFill + 1 + kStringSlack <= OutBufferSize)
        std::memcpy(to + 1, from, kStringSlack);
      else
        std::memcpy(to + 1, from, static_cast<size_t>(depth));
      OutFill += n;
      return;
    }
    uzWriteByte(first);
    for (int32_t i = 0; i < depth; ++i) uzWriteByte(from[i]);
  };

  [&] {
    int32_t previous = readCode();
    if (InputEnded) return;
    uint8_t firstChar = static_cast<uint8_t>(previous);
    bits.Store();
    uzWriteByte(firstChar);
    while (!InputEnded) {
      int32_t code = readCode();
      while (code == 256 && !InputEnded) {
        const int32_t subcode = readCode();
        if (subcode == 1) {
          if (codeSize == kShrinkMaxCodeSize) return;  // corrupt: codes past the tables
          ++codeSize;
        } else if (subcode == 2) {
          partialClear();
        }
        code = readCode();
      }
      if (InputEnded) break;

      // The string is gathered back to front at the end of the stack.
      const int32_t incoming = code;
      int32_t depth = 0;
      auto push = [&](uint8_t b) {
        if (depth == kShrinkTableSize) return false;
        stack[kShrinkTableSize - ++depth] = b;
        return true;
      };
      if (prefix[code] == kShrinkFree) {
        // Not defined yet: the previous string plus its own first character.
        if (!push(firstChar)) return;
        code = previous;
      }
      while (code >= kShrinkFirstFree) {
        bool pushed;
        if (prefix[code] == kShrinkFree) {
          pushed = push(firstChar);
          code = previous;
        } else {
          pushed = push(suffix[code]);
          code = prefix[code];
        }
        if (!pushed) return;  // corrupt: a chain longer than the stack, or a loop
      }
      firstChar = suffix[code];
      bits.Store();
      writeString(firstChar, depth);

      if (nextFree < kShrinkCodeLimit) {
        prefix[nextFree] = static_cast<int16_t>(previous);
        suffix[nextFree] = firstChar;
        nextFree = findFree(nextFree + 1);
      }
      previous = incoming;
    }
  }();
  bits.Store();
}

namespace {

// The output buffer of reduce and implode outlives its item, one per thread: allocated and
// released per item, it made the heap shrink and grow again every time, and the system calls
// and page faults cost more than decoding a short item does.
thread_local std::unique_ptr<uint8_t[]> tSpareLegacyBuffer;

}  // namespace

// Output of reduce and implode.
//
// The byte output these methods are defined by flushes OutBuffer before every copied byte that
// lies inside the output (the byte is then read back through the window stream), after 32768
// buffered bytes and after the item's last byte. A flush is visible only through its progress
// offer, and only when the percentage differs from the last one passed on; the window stream in
// front of the output is private, and how its bytes arrive does not change what it hands on.
//
// So the decoded bytes go to one linear buffer that is also the history the copies read from,
// and reach Sink in batches of up to 32768 bytes. The flush points are tracked exactly (the
// fill count the byte output would have, the item's last byte, every copied byte), but a point
// costs nothing unless its total lies outside the run of totals whose percentage equals the
// last one passed on: there every byte up to it is written to Sink first and progress is
// offered, just as the byte output would do it.
class TAbUnzipHelper::TLegacyOutput {
 public:
  explicit TLegacyOutput(TAbUnzipHelper& helper)
      : H(helper),
        // Not cleared: a copy reads back only bytes written before it.
        Buf(tSpareLegacyBuffer
                ? std::move(tSpareLegacyBuffer)
                : std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBufferSize))),
        // The base class without an event offers progress to nobody.
        AllQuiet(typeid(helper) == typeid(TAbUnzipHelper) && !helper.ProgressEvent) {
    H.OutFill = 0;
    ComputeLimit();
  }
  ~TLegacyOutput() { tSpareLegacyBuffer = std::move(Buf); }
  TLegacyOutput(const TLegacyOutput&) = delete;
  TLegacyOutput& operator=(const TLegacyOutput&) = delete;

  // Bytes produced so far.
  int64_t Total() const { return H.OutTotal + static_cast<int64_t>(Pos - Sent); }

  // Writes one byte as uzWriteByte does.
  void Literal(uint8_t b) {
    Buf[Pos++] = b;
    if (Pos >= Limit) AfterLimit();
  }
  // The same; beforeLook runs first when the byte may reach a flush, and so progress.
  template <class BeforeLook>
  void Literal(uint8_t b, BeforeLook beforeLook) {
    Buf[Pos++] = b;
    if (Pos >= Limit) {
      beforeLook();
      AfterLimit();
    }
  }

  // Repeats length bytes from distance bytes back (1 to kMaxDistance). Bytes before the start
  // of the output read as zeros and are written as literals, without a flush.
  void Copy(uint32_t distance, uint32_t length) {
    // The common case in one piece: no byte before the output (Total() is Pos at least),
    // every flush before a copied byte quiet, and not the item's last byte among them
    // (CopyEnd). So CopyPieces would copy it in one piece too. Limit may stay: it only grows
    // as FillStart moves on, and a literal reaching it early costs one needless look.
    if (length > 0 && Pos + int64_t{length} <= CopyEnd && Pos >= static_cast<ptrdiff_t>(distance)) {
      CopyBack(Buf.get() + Pos, distance, length);
      Pos += length;
      FillStart = Pos - 1;
      if (Pos - Sent >= kSendSize || Pos >= kSlideAt) {
        Settle();
        ComputeLimit();
      }
      return;
    }
    CopyPieces(distance, length);
  }

  // Runs a decoding loop; on every way out what was decoded is written, and the byte output
  // then holds nothing.
  template <class Body>
  void Run(Body body) {
    try {
      body();
    } catch (...) {
      try {
        Finish();
      } catch (...) {
        // The decoding failure is the one to report.
      }
      throw;
    }
    Finish();
  }

 private:
  // Copy, a piece at a time: up to each flush that offers progress, and the item's last byte.
  // The rare paths (this, AfterLimit, Settle) stay out of line, so that the decoding loops
  // take Literal and Copy's one-piece path inline: 16 % fewer instructions for implode.
  [[gnu::noinline]] void CopyPieces(uint32_t distance, uint32_t length) {
    uint32_t done = 0;
    while (done < length && Total() < static_cast<int64_t>(distance)) {
      Literal(0);
      ++done;
    }
    while (done < length) {
      const int64_t total = Total();
      FlushPoint(total);  // the flush before the byte
      // This byte, and the following ones whose flushes are quiet too; the last byte of the
      // item has a flush of its own behind it.
      uint32_t n =
          1 + static_cast<uint32_t>(std::min<int64_t>(length - done - 1, QuietRun(total + 1)));
      const int64_t expected = H.ExpectedSize;
      const bool lastByte = total < expected && total + n >= expected;
      if (lastByte) n = static_cast<uint32_t>(expected - total);
      CopyBack(Buf.get() + Pos, distance, n);
      Pos += n;
      done += n;
      FillStart = Pos - 1;  // the byte output holds the last copied byte only
      if (lastByte) FlushPoint(Total());
      if (Pos - Sent >= kSendSize || Pos >= kSlideAt) Settle();
    }
    ComputeLimit();
  }

  void Finish() {
    Send();
    H.OutFill = 0;
  }

  static constexpr ptrdiff_t kMaxDistance = 8192;  // implode's 8 KiB dictionary; reduce: 4096
  // Implode: 63 + 255 plus the minimum match, which is the tree count (a byte); reduce: 258.
  static constexpr ptrdiff_t kMaxLength = 63 + 255 + 255;
  static constexpr ptrdiff_t kFillSize = OutBufferSize;  // the byte output's full buffer
  static constexpr ptrdiff_t kSendSize = TabSlidingWindowStream::MaxTransfer;
  // The buffer slides back to its last kMaxDistance bytes once a write position reaches
  // kSlideAt; a copy may start just before and run kMaxLength further.
  static constexpr ptrdiff_t kSlideAt = kMaxDistance + 2 * kSendSize;
  // CopyBack writes up to 7 bytes past a copy; they lie past the write position, where
  // nothing is read before it is written.
  static constexpr ptrdiff_t kCopyOverrun = 7;
  static constexpr ptrdiff_t kBufferSize = kSlideAt + kMaxLength + kCopyOverrun;
  static_assert(kSlideAt - kMaxDistance >= kSendSize);

  // Copies length (at least 1) bytes from distance bytes back, where overlapping copies
  // repeat the bytes they have just written; may write kCopyOverrun bytes further.
  static void CopyBack(uint8_t* to, uint32_t distance, uint32_t length) {
    const uint8_t* from = to - distance;
    uint8_t* const end = to + length;
    if (distance >= 8) {
      // Each eight-byte piece reads bytes written before it.
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < end);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      do {
        *to++ = *from++;
      } while (to < end);
    }
  }

  [[gnu::noinline]] void AfterLimit() {
    const int64_t total = Total();
    if (Pos - FillStart == kFillSize || total == H.ExpectedSize) FlushPoint(total);
    Settle();
    ComputeLimit();
  }

  // A flush of the byte output at the given total (the current one).
  void FlushPoint(int64_t total) {
    FillStart = Pos;
    if (QuietRun(total) > 0) return;
    Send();
    H.OutFill = 0;
    H.uzOfferProgress();
  }

  // Sends a full batch and keeps the write position below kSlideAt.
  [[gnu::noinline]] void Settle() {
    if (Pos - Sent >= kSendSize) Send();
    if (Pos >= kSlideAt) {
      Send();
      const ptrdiff_t delta = Pos - kMaxDistance;
      std::memmove(Buf.get(), Buf.get() + delta, static_cast<size_t>(kMaxDistance));
      Pos -= delta;
      Sent -= delta;
      FillStart -= delta;
    }
  }

  void Send() {
    while (Sent < Pos) {
      const auto count = static_cast<int32_t>(std::min(Pos - Sent, kSendSize));
      H.Sink->Write(Buf.get() + Sent, count);
      H.OutTotal += count;
      AbUpdateCRC(H.RunningCrc, Buf.get() + Sent, static_cast<uint32_t>(count));
      Sent += count;
    }
  }

  // The literal path's next look: a full byte output, the item's last byte, a full batch or
  // the slide point, whichever comes first.
  void ComputeLimit() {
    ptrdiff_t limit = std::min({Sent + kSendSize, kSlideAt, FillStart + kFillSize});
    const int64_t total = Total();
    const int64_t toExpected = H.ExpectedSize - total;
    if (toExpected > 0) limit = std::min(limit, Pos + static_cast<ptrdiff_t>(toExpected));
    Limit = limit;
    // A copy ending at CopyEnd or before meets no flush that offers progress (the quiet run
    // from here on holds while the last percentage stays, and only a flush that offers
    // progress changes it) and does not hold the item's last byte. It stays valid as Pos
    // moves on; a send moves Sent and the total alike; a slide recomputes it.
    int64_t end = total + QuietRun(total);
    if (toExpected > 0) end = std::min(end, int64_t{H.ExpectedSize} - 1);
    CopyEnd = Pos + (end - total);
  }

  static uint8_t Percentage(int64_t total, int32_t whole) {
    return AbPercentage(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)), whole);
  }

  // How many totals from total on (at most INT32_MAX) give the last percentage passed on, so
  // that their flushes offer nothing; 0 when total itself does not.
  int64_t QuietRun(int64_t total) {
    if (AllQuiet) return INT32_MAX;
    if (H.LastPercent != QuietPercent || !QuietKnown) {
      // The percentage never falls as the total grows: the totals giving LastPercent form
      // one run, found by bisection.
      const uint8_t percent = H.LastPercent;
      // A positive whole gives 100 from the whole on, which bounds the search for any
      // percentage up to 100.
      const auto firstReaching = [&](int32_t p) {
        // Where the unscaled formula puts it, when checked to be so, saves the search.
        if (H.ExpectedSize > 0 && p >= 1 && p <= 100) {
          const int64_t guess = (int64_t{p} * H.ExpectedSize + 99) / 100;
          const bool reaches = Percentage(guess, H.ExpectedSize) >= p;
          if (reaches && Percentage(guess - 1, H.ExpectedSize) < p) return guess;
        }
        int64_t low = 0;
        int64_t high =
            H.ExpectedSize > 0 && p <= 100 ? int64_t{H.ExpectedSize} : int64_t{INT32_MAX} + 1;
        while (low < high) {
          const int64_t middle = (low + high) / 2;
          if (Percentage(middle, H.ExpectedSize) >= p)
            high = middle;
          else
            low = middle + 1;
        }
        return low;
      };
      QuietLow = firstReaching(percent);
      QuietHigh = firstReaching(percent + 1) - 1;
      if (QuietLow <= INT32_MAX && Percentage(QuietLow, H.ExpectedSize) != percent)
        QuietHigh = QuietLow - 1;
      QuietPercent = percent;
      QuietKnown = true;
    }
    if (total < QuietLow || total > QuietHigh) return 0;
    return QuietHigh - total + 1;
  }

  TAbUnzipHelper& H;
  std::unique_ptr<uint8_t[]> Buf;
  ptrdiff_t Pos = 0;   // next write position
  ptrdiff_t Sent = 0;  // bytes before it have been written to Sink
  // Where the byte output's fill count would be 0; it may lie before the buffer after a slide.
  ptrdiff_t FillStart = 0;
  ptrdiff_t Limit = 0;
  int64_t CopyEnd = 0;  // a write position, as Pos; int64_t as a quiet run may be INT32_MAX
  const bool AllQuiet;
  bool QuietKnown = false;
  uint8_t QuietPercent = 0;
  int64_t QuietLow = 0;
  int64_t QuietHigh = -1;
};

namespace {

constexpr uint8_t kReduceLengthMask[4] = {0x7F, 0x3F, 0x1F, 0x0F};
constexpr uint8_t kReduceEscape = 0x90;
constexpr uint32_t kReduceMaxFollowers = 32;

// Bits needed for an index into a follower set of count bytes (1 to 32).
inline int FollowerIndexBits(uint32_t count) {
  int bits = 1;
  while ((1u << bits) < count) ++bits;
  return bits;
}

}  // namespace

void TAbUnzipHelper::uzUnReduce() {
  const int factor = Method - 1;
  if (factor < 1 || factor > 4) throw EAbZipInvalidFactor();
  const uint8_t lengthMask = kReduceLengthMask[factor - 1];

  struct TFollowers {
    uint8_t Count;
    uint8_t IndexBits;
    std::array<uint8_t, kReduceMaxFollowers> Bytes;
  };
  std::vector<TFollowers> followers(256, TFollowers{0, 0, {}});
  for (int i = 255; i >= 0; --i) {
    const uint32_t count = uzReadBits(6);
    if (count > kReduceMaxFollowers) return;  // corrupt: more followers than a set holds
    followers[i].Count = static_cast<uint8_t>(count);
    followers[i].IndexBits = static_cast<uint8_t>(count == 0 ? 0 : FollowerIndexBits(count));
    for (uint32_t j = 0; j < count; ++j)
      followers[i].Bytes[j] = static_cast<uint8_t>(uzReadBits(8));
  }

  TLegacyOutput out(*this);
  TLegacyBits bits(*this);
  // The bit reader's state goes back to the helper before any output that may offer
  // progress, before the slow steps and at the end.
  const auto store = [&] { bits.Store(); };
  out.Run([&] {
    uint8_t lastByte = 0;
    int state = 0;
    uint32_t v = 0;
    uint32_t length = 0;
    while (!InputEnded && out.Total() < ExpectedSize) {
      uint8_t x;
      const TFollowers& set = followers[lastByte];
      // A byte takes at most 9 bits.
      if (bits.Have(9)) {
        if (set.Count == 0 || bits.Take(1) == 1)
          x = static_cast<uint8_t>(bits.Take(8));
        else
          x = set.Bytes[bits.Take(set.IndexBits)];
      } else {
        bits.Store();
        if (set.Count == 0 || uzReadBits(1) == 1)
          x = static_cast<uint8_t>(uzReadBits(8));
        else
          x = set.Bytes[uzReadBits(set.IndexBits)];
        bits.Load();
      }
      lastByte = x;
      if (InputEnded) break;
      switch (state) {
        case 0:
          if (x == kReduceEscape)
            state = 1;
          else
            out.Literal(x, store);
          break;
        case 1:
          if (x == 0) {
            out.Literal(kReduceEscape, store);
            state = 0;
          } else {
            v = x;
            length = v & lengthMask;
            state = length == lengthMask ? 2 : 3;
          }
          break;
        case 2:
          length += x;
          state = 3;
          break;
        default: {
          const uint32_t distance = ((v >> (8 - factor)) * 256) + x + 1;
          bits.Store();
          out.Copy(distance, length + 3);
          state = 0;
          break;
        }
      }
    }
    bits.Store();
  });
}

namespace {

// A Shannon-Fano tree of implode as its description gives it: the values sorted by bit length
// (stable, so by value within a length; unused values have length 0), each with its code
// reversed into arrival order. Decoding reads bits one at a time until they equal the code of
// an entry of that length (the first such entry in this order), or returns 0 once they are
// longer than the longest code; Peek and the length ranges give the same result faster.
struct TShannonFanoEntry {
  uint16_t Code;
  uint8_t Value;
  uint8_t BitLength;
};

constexpr uint32_t kMaxShannonFanoLength = 16;
// Codes up to this many bits decode with one lookup.
constexpr uint32_t kShannonFanoPeekBits = 10;

struct TShannonFanoTree {
  std::vector<TShannonFanoEntry> Entries;
  // Per pattern of the next kShannonFanoPeekBits bits: Value | bits consumed << 8 when the
  // search stops within them; 0 where it reads further.
  std::array<uint16_t, 1u << kShannonFanoPeekBits> Peek;
  // Entries of bit length n are [Start[n], Start[n + 1]).
  std::array<uint16_t, kMaxShannonFanoLength + 2> Start;
  uint32_t Longest = 0;

  explicit TShannonFanoTree(size_t values) : Entries(values) {}

  // Fills Peek, Start and Longest from Entries.
  void Index() {
    Longest = 0;
    for (const auto& e : Entries) Longest = std::max<uint32_t>(Longest, e.BitLength);
    uint32_t at = 0;
    for (uint32_t n = 0; n < Start.size(); ++n) {
      while (at < Entries.size() && Entries[at].BitLength < n) ++at;
      Start[n] = static_cast<uint16_t>(at);
    }
    Peek.fill(0);
    for (const auto& e : Entries) {
      const uint32_t count = e.BitLength;
      // A code with bits above its length never equals count bits.
      if (count == 0 || count > kShannonFanoPeekBits || e.Code >= (1u << count)) continue;
      for (uint32_t pattern = e.Code; pattern < Peek.size(); pattern += 1u << count)
        if (Peek[pattern] == 0) Peek[pattern] = static_cast<uint16_t>(e.Value | count << 8);
    }
    if (Longest < kShannonFanoPeekBits)
      for (auto& e : Peek)
        if (e == 0) e = static_cast<uint16_t>((Longest + 1) << 8);
  }
};

}  // namespace

void TAbUnzipHelper::uzUnImplode() {
  const int lowBits = Dictionary == ds8K ? 7 : 6;
  const int32_t minMatch = TreeCount;

  // Reads a tree description; false when it describes more values than the tree holds.
  auto readTree = [this](TShannonFanoTree& sf) {
    std::vector<TShannonFanoEntry>& tree = sf.Entries;
    for (size_t i = 0; i < tree.size(); ++i) tree[i] = {0, static_cast<uint8_t>(i), 0};
    const uint32_t bytes = uzReadBits(8) + 1;
    size_t next = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint32_t b = uzReadBits(8);
      const uint32_t repeat = (b >> 4) + 1;
      if (next + repeat > tree.size()) return false;
      for (uint32_t r = 0; r < repeat; ++r)
        tree[next++].BitLength = static_cast<uint8_t>((b & 0x0F) + 1);
    }
    std::stable_sort(tree.begin(), tree.end(),
                     [](const auto& a, const auto& b) { return a.BitLength < b.BitLength; });
    uint32_t code = 0;
    uint32_t increment = 0;
    uint8_t lastLength = 0;
    for (size_t i = tree.size(); i-- > 0;) {
      code += increment;
      if (tree[i].BitLength != lastLength) {
        lastLength = tree[i].BitLength;
        increment = (1u << 16) >> lastLength;
      }
      uint16_t reversed = static_cast<uint16_t>(code);
      AbReverseBits(reversed);
      tree[i].Code = reversed;
    }
    sf.Index();
    return true;
  };
  // The search bit by bit, through uzReadBits: the way near the end of the buffered input.
  auto decodeSlow = [this](const TShannonFanoTree& sf) -> uint32_t {
    const std::vector<TShannonFanoEntry>& tree = sf.Entries;
    uint32_t bits = 0;
    uint32_t count = 0;
    size_t index = 0;
    for (;;) {
      bits |= uzReadBits(1) << count;
      ++count;
      while (index < tree.size() && tree[index].BitLength < count) ++index;
      if (index >= tree.size()) return 0;
      for (size_t i = index; i < tree.size() && tree[i].BitLength == count; ++i)
        if (tree[i].Code == bits) return tree[i].Value;
    }
  };
  // The same search on the bits at hand, which hold the longest one (17 bits).
  auto decode = [](const TShannonFanoTree& sf, TLegacyBits& in) -> uint32_t {
    const uint16_t e = sf.Peek[in.Peek(kShannonFanoPeekBits)];
    if (e != 0) {
      in.Drop(e >> 8);
      return e & 0xFFu;
    }
    for (uint32_t count = kShannonFanoPeekBits + 1;; ++count) {
      if (count > sf.Longest) {
        in.Drop(count);
        return 0;
      }
      const uint32_t bits = in.Peek(count);
      for (uint32_t i = sf.Start[count]; i < sf.Start[count + 1]; ++i) {
        if (sf.Entries[i].Code == bits) {
          in.Drop(count);
          return sf.Entries[i].Value;
        }
      }
    }
  };

  TShannonFanoTree literals(TreeCount == 3 ? 256 : 0);
  TShannonFanoTree lengths(64);
  TShannonFanoTree distances(64);
  if (TreeCount == 3 && !readTree(literals)) return;  // corrupt: ends the item
  if (!readTree(lengths) || !readTree(distances)) return;

  TLegacyOutput out(*this);
  TLegacyBits bits(*this);
  // As in uzUnReduce.
  const auto store = [&] { bits.Store(); };
  out.Run([&] {
    while (!InputEnded && out.Total() < ExpectedSize) {
      // A step takes at most 1 + 7 + 17 + 17 + 8 = 50 bits.
      if (bits.Have(50)) {
        if (bits.Take(1) == 1) {
          const uint32_t literal = TreeCount == 3 ? decode(literals, bits) : bits.Take(8);
          out.Literal(static_cast<uint8_t>(literal), store);
        } else {
          const uint32_t low = bits.Take(static_cast<uint32_t>(lowBits));
          const uint32_t high = decode(distances, bits);
          const uint32_t distance = (high << lowBits) | low;
          uint32_t length = decode(lengths, bits);
          if (length == 63) length += bits.Take(8);
          length += static_cast<uint32_t>(minMatch);
          bits.Store();
          out.Copy(distance + 1, length);
        }
        continue;
      }
      bits.Store();
      if (uzReadBits(1) == 1) {
        const uint32_t literal = TreeCount == 3 ? decodeSlow(literals) : uzReadBits(8);
        bits.Load();
        out.Literal(static_cast<uint8_t>(literal));
      } else {
        const uint32_t low = uzReadBits(lowBits);
        const uint32_t high = decodeSlow(distances);
        const uint32_t distance = (high << lowBits) | low;
        uint32_t length = decodeSlow(lengths);
        if (length == 63) length += uzReadBits(8);
        length += static_cast<uint32_t>(minMatch);
        bits.Load();
        out.Copy(distance + 1, length);
      }
    }
    bits.Store();
  });
}

// ---------------------------------------------------------------------------------------------
// The driver

namespace {

constexpr uint8_t kHighestVersionNeeded = 20;

// Compares two stored texts as the zero-terminated strings they are.
bool SameZeroTerminated(const std::string& a, const std::string& b) {
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void AbUnzipToStream(TAbZipArchive* sender, TAbZipItem* item, TStream* outStream) {
  if (!outStream) throw EAbBadStream();
  if ((item->GetVersionNeededToExtract() & 0xFF) > kHighestVersionNeeded) throw EAbZipVersion();
  TStream*& stream = sender->GetStreamVariable();
  stream->Seek(item->GetRelativeOffset(), soFromBeginning);
  {
    TAbZipLocalFileHeader header;
    header.LoadFromStream(*stream);
  }
  if (auto* memory = dynamic_cast<TMemoryStream*>(outStream);
      memory && item->GetUncompressedSize() >= 0)
    memory->SetSize(item->GetUncompressedSize());
  if (item->GetIsEncrypted()) {
    // An entry whose CRC and sizes follow its data (flag bit 3) was enciphered before its CRC
    // was known: its header ends with the upper byte of the DOS time instead (Info-ZIP always
    // writes encrypted entries so).
    const int32_t checkValue =
        (item->GetGeneralPurposeBitFlag() & 0x0008) != 0
            ? static_cast<int32_t>(static_cast<uint32_t>(item->GetLastModFileTime()) << 16)
            : item->GetCRC32();
    item->SetActiveDecoder(
        std::make_unique<TAbZDecoder>(sender->GetPassword(), stream, checkValue, true));
  }
  TAbZDecoder* decoder = item->GetActiveDecoder();
  if (decoder) {
    decoder->OnNeedPassword = sender->OnNeedPassword;
    decoder->SetPassword(sender->GetPassword());
    decoder->SetRetries(sender->GetPasswordRetries());
  }
  TAbUnzipHelper helper(stream, outStream, decoder);
  helper.Dictionary = item->GetDictionarySize();
  helper.PackedSize = item->GetCompressedSize();
  helper.ExpectedSize = item->GetUncompressedSize();
  helper.Method = item->GetCompressionMethod();
  helper.TreeCount = item->GetShannonFanoTreeCount();
  helper.ProgressEvent = sender->OnProgress;
  if (helper.Execute() != static_cast<uint32_t>(item->GetCRC32())) throw EAbZipBadCRC();
}

void AbTestZipItem(TAbZipArchive* sender, TAbZipItem* item) {
  TAbBitBucketStream bucket(0);
  TAbZipLocalFileHeader local;
  TStream* stream = sender->GetStream();
  stream->Seek(item->GetRelativeOffset(), soFromBeginning);
  local.LoadFromStream(*stream);
  stream->Seek(item->GetRelativeOffset(), soFromBeginning);

  const TAbZipDirectoryFileHeader& central = item->GetDirectoryEntry();
  bool same = central.VersionNeededToExtract == local.VersionNeededToExtract &&
              central.GeneralPurposeBitFlag == local.GeneralPurposeBitFlag &&
              central.LastModFileTime == local.LastModFileTime &&
              central.LastModFileDate == local.LastModFileDate;
  // With a data descriptor the local header's CRC and sizes are legitimately 0: the values
  // follow the data. Extra fields legitimately differ (longer local time stamps).
  if (same && !(central.GeneralPurposeBitFlag & AbZipFlagDataDescriptor))
    same = central.CRC32 == local.CRC32 && central.CompressedSize == local.CompressedSize &&
           central.UncompressedSize == local.UncompressedSize;
  if (same) same = SameZeroTerminated(central.FileName, local.FileName);
  if (!same) throw EAbZipInvalidLFH();

  AbUnzipToStream(sender, item, &bucket);
}

void InflateStream(TStream* source, TStream* destination) {
  TStream* input = source;
  TAbUnzipHelper helper(input, destination, nullptr);
  // The data run from the current position to the end; counting the whole stream would
  // promise bytes that are not there when the position is not 0.
  helper.PackedSize = static_cast<int32_t>(source->GetSize() - source->GetPosition());
  helper.Execute();
  // Inside an item the CRC check rejects data cut short; a raw stream has no such check, so
  // a stream that ended before its final block did is a read error. What was decoded has
  // reached the destination.
  if (helper.GetInputEnded()) throw EAbReadError();
}

// ---- The extract helper ----

namespace {

// A path component that names a parent folder: "..", and, since Windows drops trailing dots
// and blanks from a component, anything made of dots and blanks with two or more dots.
bool AbIsParentComponent(const std::string& component) {
  int dots = 0;
  for (const char c : component) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

// A name for the temporary output file, free at the time of asking, in the given folder
// (empty: the current directory; otherwise ending in a separator).
std::string AbTempOutputName(const std::string& folder) {
  static std::mt19937 generator{std::random_device{}()};
  for (;;) {
    const std::string candidate =
        folder + Format("~tav%08x.tmp", static_cast<unsigned>(generator()));
    if (!FileExists(candidate) && !DirectoryExists(candidate)) return candidate;
  }
}

// Removes the temporary file; a read-only attribute given to it is cleared first.
void AbDiscardTemp(const std::string& path) {
  FileSetAttr(path, faArchive);
  FileDelete(path);
}

}  // namespace

void AbCheckStoredName(const std::string& name, bool restorePath) {
  if (!restorePath) {
    const std::string part = ExtractFileName(name);
    if (part == "." || AbIsParentComponent(part)) throw EAbUnsafePath();
    return;
  }
  if (!name.empty() && name[0] == '\\') throw EAbUnsafePath();
  if (name.find(':') != std::string::npos) throw EAbUnsafePath();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('\\', start);
    if (AbIsParentComponent(name.substr(start, end - start))) throw EAbUnsafePath();
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void AbUnzip(TAbZipArchive* sender, TAbZipItem* item, const std::string& newName) {
  std::string name = newName;
  AbUnfixName(name);
  const TAbExtractOptions options = sender->GetExtractOptions();
  const bool restorePath = options.Contains(eoRestorePath);
  // A new name given by the caller is the caller's own; only the stored name is checked.
  if (newName == item->GetFileName()) AbCheckStoredName(name, restorePath);

  const std::string& base = sender->GetBaseDirectory();
  std::string outPath;
  if (!base.empty()) outPath = base.back() == '\\' ? base : base + "\\";
  outPath += restorePath ? name : ExtractFileName(name);

  std::string folder = ExtractFilePath(outPath);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (!folder.empty() && !AbDirectoryExists(folder)) {
    if (!options.Contains(eoCreateDirs)) throw EAbNoSuchDirectory();
    AbCreateDirectory(folder);
  }

  bool confirm = true;
  if (FileExists(outPath) && sender->OnConfirmOverwrite)
    sender->OnConfirmOverwrite(outPath, confirm);
  if (!confirm) return;

  // A folder entry names no file: creating it fails as creating any such name does.
  if (ExtractFileName(outPath).empty()) TFileStream refused(outPath, fmCreate);

  // The item goes to a temporary file beside the output; the output is replaced only once
  // the item has been decoded, checked and given its time and attributes. Until then an
  // existing file of that name stays exactly as it was.
  const std::string tempPath = AbTempOutputName(ExtractFilePath(outPath));
  auto out = std::make_unique<TFileStream>(tempPath, fmCreate);
  try {
    AbUnzipToStream(sender, item, out.get());
    const uint32_t dosDateTime =
        (static_cast<uint32_t>(item->GetLastModFileDate()) << 16) | item->GetLastModFileTime();
    FileSetDate(out->GetHandle(), static_cast<int32_t>(dosDateTime));
    FileSetAttr(tempPath, item->GetExternalFileAttributes());
    // The rename may reach the disk before the data does: a power cut in between would leave
    // an empty or zero-filled file where the old one was (the update's installed program).
    // So a file that replaces another is on the disk first, and the rename is written
    // through. A file that replaces nothing loses nothing in a crash and is spared the wait.
    const bool replacing = FileExists(outPath);
    if (replacing) {
      if (const int32_t code = FileFlush(out->GetHandle()); code != 0)
        throw EWriteError(
            Format("Cannot write file \"%s\". %s", outPath.c_str(), SysErrorMessage(code).c_str()));
    }
    out.reset();
    const bool renamed = replacing ? RenameFileReplacingDurably(tempPath, outPath)
                                   : RenameFileReplacing(tempPath, outPath);
    if (!renamed) {
      const int32_t code = GetLastOSError();
      throw EFCreateError(
          Format("Cannot create file \"%s\". %s", outPath.c_str(), SysErrorMessage(code).c_str()));
    }
  } catch (const EAbUserAbort&) {
    out.reset();
    AbDiscardTemp(tempPath);
    sender->SetStatus(asInvalid);
    throw;
  } catch (...) {
    out.reset();
    AbDiscardTemp(tempPath);
    throw;
  }
}
