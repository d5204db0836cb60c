// What the engine's codecs share, and nobody outside the engine needs: the item's percentage,
// the way a codec ends, the word load of the bit readers, and the entries of inflate's decoding
// tables, which AbInflateTables.cpp builds and AbInflate.cpp reads. The codecs' block input and
// byte output are AbCodecBlockInput.h and AbCodecByteOutput.h.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/AbUtils.h"

namespace tav {

namespace AbUnZPrcDetail {

// The progress of an item: AbPercentage wherever the whole fits its 32 bits (so every item
// below 2 GiB reports as it always has, a part past INT32_MAX counting as INT32_MAX); a larger
// whole is halved, and the part with it, until it fits. For a given whole it never falls as
// the part grows.
inline uint8_t ItemPercentage(int64_t part, int64_t whole) {
  while (whole > INT32_MAX) {
    whole >>= 1;
    part >>= 1;
  }
  return AbPercentage(static_cast<int32_t>(std::min<int64_t>(part, INT32_MAX)),
                      static_cast<int32_t>(whole));
}

// Runs body, then finish: the way a codec ends, so that what was decoded reaches the output
// whether or not decoding succeeds. Where body fails, its failure is the one raised, whatever
// finish raises then.
template <class Body, class Finish>
void RunThenFinish(Body&& body, Finish&& finish) {
  try {
    body();
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

inline uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Deflate's codes are at most 15 bits long; per-length tables are indexed 0 to 15 (and 16 for
// offsets).
constexpr uint32_t kMaxDeflateCodeLength = 15;
constexpr size_t kDeflateLengthSlots = 16;
constexpr size_t kDeflateOffsetSlots = 17;
static_assert(kDeflateLengthSlots == kMaxDeflateCodeLength + 1 &&
              kDeflateOffsetSlots == kDeflateLengthSlots + 1);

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

constexpr uint32_t kInvalidEntry = kEntryExceptional;

// The extra-bit count that marks a symbol of no meaning (deflate's length symbols 286, 287).
constexpr uint8_t kInvalidSymbolExtra = 99;

// Results of BuildDecodeTable.
constexpr int kTableComplete = 0;
constexpr int kTableIncomplete = 1;      // built; unused codes decode as invalid
constexpr int kTableOverSubscribed = 2;  // no table

// Builds the table of a canonical code (RFC 1951, 3.2.2) of n lengths (0 to 15). Symbols below
// s are literals (below 256) or the end of block; a symbol v from s on is base[v - s] with
// extra[v - s] extra bits (at most 16), an extra count of kInvalidSymbolExtra marking an invalid
// symbol. A code of no lengths at all, and a code of one length-1 code, count as complete (zlib's
// inflate accepts both for the distance code); the codes a code leaves unused decode as invalid and
// consume as many bits as its longest codes. The first level is
// indexed by rootBits bits whatever the lengths; in an empty code every entry is invalid and
// consumes nothing.
int BuildDecodeTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                     const uint8_t* extra, std::vector<uint32_t>& table, uint32_t rootBits);

}  // namespace AbUnZPrcDetail

}  // namespace tav
