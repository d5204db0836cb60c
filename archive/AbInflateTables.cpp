// Huffman lookup tables: BuildHuffmanTable, the engine's multi-level tables of TAbHuft
// entries, and the one-lookup decoding tables inflate decodes every code of a block through
// (the code-length code of a dynamic header, the literal/length and distance codes).
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "archive/AbUnZPrc.h"
#include "archive/detail/AbUnZPrcDetail.h"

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
    } else if (extra[v - s] == AbHuftInvalid) {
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
