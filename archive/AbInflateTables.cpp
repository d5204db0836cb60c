// The decoding tables inflate decodes every code of a block through (the code-length code of a
// dynamic header, the literal/length and distance codes), one lookup per code but for the
// rare long ones.
#include <algorithm>
#include <array>
#include <cstring>

#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

namespace {

constexpr uint32_t kMaxSymbols = 288;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoding tables

namespace AbUnZPrcDetail {

namespace {

// The low `length` bits (1 to 16) of code in reverse order.
inline uint32_t ReverseBits(uint32_t code, uint32_t length) {
  code = ((code & 0x5555) << 1) | ((code >> 1) & 0x5555);
  code = ((code & 0x3333) << 2) | ((code >> 2) & 0x3333);
  code = ((code & 0x0F0F) << 4) | ((code >> 4) & 0x0F0F);
  code = ((code & 0x00FF) << 8) | ((code >> 8) & 0x00FF);
  return code >> (16 - length);
}

}  // namespace

int BuildDecodeTable(const uint8_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                     const uint8_t* extra, std::vector<uint32_t>& table, uint32_t rootBits) {
  if (n > kMaxSymbols) return kTableOverSubscribed;
  std::array<uint32_t, kDeflateLengthSlots> count{};
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > kMaxDeflateCodeLength) return kTableOverSubscribed;
    ++count[lengths[i]];
  }
  if (count[0] == n) {
    table.assign(size_t{1} << rootBits, kInvalidEntry);
    return kTableComplete;
  }
  uint32_t longest = kMaxDeflateCodeLength;
  while (count[longest] == 0) --longest;
  // Codes left free at each length; what is left at the longest length stays unused.
  int64_t left = 1;
  for (uint32_t len = 1; len <= longest; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return kTableOverSubscribed;
  }
  const int result = (left != 0 && longest != 1) ? kTableIncomplete : kTableComplete;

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
    } else if (extra[v - s] == kInvalidSymbolExtra) {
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
  // code: the canonical code of entry i, first bit in the most significant place.
  std::array<uint32_t, kMaxSymbols> codes;
  for (uint32_t i = 0, code = 0; i < total; ++i) {
    if (i > 0) code = (code + 1) << (entryLength[i] - entryLength[i - 1]);
    codes[i] = code;
  }
  // The first level grows by doubling: while it is 2^len entries long, each code of length len
  // is stored once, then the table is copied behind itself, which repeats every entry for
  // each value of the bits the code does not use. A small file's block builds its tables for
  // a few kilobytes of output: copies of whole runs cost far less than a strided store for
  // every entry.
  table.resize(size_t{1} << root);  // every entry is written below
  uint32_t* const first = table.data();
  first[0] = unusedRoot;
  size_t filled = 1;
  uint32_t i = 0;
  for (uint32_t len = 1; len <= root; ++len) {
    std::memcpy(first + filled, first, filled * sizeof *first);
    filled <<= 1;
    for (; i < total && entryLength[i] == len; ++i) first[ReverseBits(codes[i], len)] = entries[i];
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

}  // namespace AbUnZPrcDetail

}  // namespace tav
