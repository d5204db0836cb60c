#include "archive/AbUnImplode.h"

#include <algorithm>
#include <array>
#include <vector>

#include "archive/AbCodecBlockInput.h"
#include "archive/AbLegacyBitReader.h"
#include "archive/AbLegacyOutput.h"
#include "archive/AbUtils.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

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

// A match reaches at most 8 KiB back and copies at most 63 + 255 + the minimum match.
static_assert(((63u << 7) | 127u) + 1 <= TAbLegacyOutput::MaxDistance);
static_assert(63 + 255 + 3 <= TAbLegacyOutput::MaxLength);

class TUnImplode {
 public:
  TUnImplode(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output)
      : LowBits((item.Options & AbImplode8KDictionary) != 0 ? 7 : 6),
        TreeCount((item.Options & AbImplodeThreeTrees) != 0 ? 3 : 2),
        ExpectedSize(item.ExpectedSize),
        Output(output),
        Blocks(input, item.PackedSize),
        Bits(Blocks),
        Literals(TreeCount == 3 ? 256 : 0) {}
  TUnImplode(const TUnImplode&) = delete;
  TUnImplode& operator=(const TUnImplode&) = delete;

  void Decode() {
    AbUnZPrcDetail::RunThenFinish([this] { Run(); }, [this] { Output.Progress(); });
  }

 private:
  // Reads a tree description; false when it describes more values than the tree holds.
  bool ReadTree(TShannonFanoTree& sf) {
    std::vector<TShannonFanoEntry>& tree = sf.Entries;
    for (size_t i = 0; i < tree.size(); ++i) tree[i] = {0, static_cast<uint8_t>(i), 0};
    const uint32_t bytes = Bits.Read(8) + 1;
    size_t next = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint32_t b = Bits.Read(8);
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
  }

  // The search bit by bit: the careful way near the end of the input.
  uint32_t DecodeSlow(const TShannonFanoTree& sf) {
    const std::vector<TShannonFanoEntry>& tree = sf.Entries;
    uint32_t code = 0;
    uint32_t count = 0;
    size_t index = 0;
    for (;;) {
      code |= Bits.Read(1) << count;
      ++count;
      while (index < tree.size() && tree[index].BitLength < count) ++index;
      if (index >= tree.size()) return 0;
      for (size_t i = index; i < tree.size() && tree[i].BitLength == count; ++i)
        if (tree[i].Code == code) return tree[i].Value;
    }
  }

  // The same search on the bits at hand, which hold the longest one (17 bits).
  static uint32_t DecodeFast(const TShannonFanoTree& sf, TAbLegacyBitReader& in) {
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
  }

  void Run() {
    if (TreeCount == 3 && !ReadTree(Literals)) return;  // corrupt: ends the item
    if (!ReadTree(Lengths) || !ReadTree(Distances)) return;

    const int lowBits = LowBits;
    const int32_t minMatch = TreeCount;
    const bool literalTree = TreeCount == 3;
    TAbLegacyOutput out(Output);
    out.Run([&] {
      TAbLegacyBitReader& bits = Bits;
      while (!bits.Ended() && out.Total() < ExpectedSize) {
        // A step takes at most 1 + 7 + 17 + 17 + 8 = 50 bits.
        if (bits.Have(50)) {
          if (bits.Take(1) == 1) {
            const uint32_t literal = literalTree ? DecodeFast(Literals, bits) : bits.Take(8);
            out.Literal(static_cast<uint8_t>(literal));
          } else {
            const uint32_t low = bits.Take(static_cast<uint32_t>(lowBits));
            const uint32_t high = DecodeFast(Distances, bits);
            const uint32_t distance = (high << lowBits) | low;
            uint32_t length = DecodeFast(Lengths, bits);
            if (length == 63) length += bits.Take(8);
            length += static_cast<uint32_t>(minMatch);
            out.Copy(distance + 1, length);
          }
          continue;
        }
        if (bits.Read(1) == 1) {
          const uint32_t literal = literalTree ? DecodeSlow(Literals) : bits.Read(8);
          out.Literal(static_cast<uint8_t>(literal));
        } else {
          const uint32_t low = bits.Read(lowBits);
          const uint32_t high = DecodeSlow(Distances);
          const uint32_t distance = (high << lowBits) | low;
          uint32_t length = DecodeSlow(Lengths);
          if (length == 63) length += bits.Read(8);
          length += static_cast<uint32_t>(minMatch);
          out.Copy(distance + 1, length);
        }
      }
    });
  }

  const int LowBits;        // the distance's bits below its tree's: 7 for the 8 KiB dictionary
  const uint8_t TreeCount;  // 3 with a literal tree, which also makes the minimum match 3
  const int64_t ExpectedSize;
  TAbCodecOutput& Output;
  TAbCodecBlockInput Blocks;
  TAbLegacyBitReader Bits;
  TShannonFanoTree Literals;
  TShannonFanoTree Lengths{64};
  TShannonFanoTree Distances{64};
};

}  // namespace

void AbUnImplode(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TUnImplode(item, input, output).Decode();
}

}  // namespace tav
