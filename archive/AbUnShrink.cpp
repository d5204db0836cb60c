#include "archive/AbUnShrink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbCodecBlockInput.h"
#include "archive/AbCodecByteOutput.h"
#include "archive/AbLegacyBitReader.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

namespace {

constexpr int32_t kShrinkTableSize = 8193;
constexpr int32_t kShrinkFirstFree = 257;
constexpr int32_t kShrinkCodeLimit = 8192;
constexpr int kShrinkMaxCodeSize = 13;
constexpr int16_t kShrinkFree = -1;
static_assert((1 << kShrinkMaxCodeSize) <= kShrinkTableSize);
// Slack behind the stack: a short string leaves it as 16 bytes.
constexpr int32_t kStringSlack = 16;

class TUnShrink {
 public:
  TUnShrink(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output)
      : Blocks(input, item.PackedSize), Bits(Blocks), Out(output, item.ExpectedSize) {
    for (int32_t c = 0; c < 256; ++c) {
      Prefix[c] = 0;
      Suffix[c] = static_cast<uint8_t>(c);
    }
  }
  TUnShrink(const TUnShrink&) = delete;
  TUnShrink& operator=(const TUnShrink&) = delete;

  void Decode() {
    AbUnZPrcDetail::RunThenFinish([this] { Run(); }, [this] { Out.Flush(); });
  }

 private:
  int32_t FindFree(int32_t from) const {
    while (from < kShrinkCodeLimit && Prefix[from] != kShrinkFree) ++from;
    return from;
  }

  // Frees the codes below NextFree that no other code below NextFree has as its prefix.
  void PartialClear() {
    std::fill(IsPrefix.begin() + kShrinkFirstFree, IsPrefix.begin() + NextFree, uint8_t{0});
    for (int32_t c = kShrinkFirstFree; c < NextFree; ++c)
      if (Prefix[c] != kShrinkFree) IsPrefix[Prefix[c]] = 1;  // a prefix is a code, below 8192
    for (int32_t c = kShrinkFirstFree; c < NextFree; ++c)
      if (Prefix[c] != kShrinkFree && !IsPrefix[c]) Prefix[c] = kShrinkFree;
    NextFree = FindFree(kShrinkFirstFree);
  }

  // A code takes at most 13 bits.
  int32_t ReadCode() {
    if (Bits.Have(kShrinkMaxCodeSize)) return static_cast<int32_t>(Bits.Take(CodeSize));
    return static_cast<int32_t>(Bits.Read(CodeSize));
  }

  // The string of a code: its first character, then the stack's top depth bytes, as the
  // byte output takes them; in one piece when no flush falls inside.
  void WriteString(uint8_t first, int32_t depth) {
    const uint8_t* const from = Stack.data() + (kShrinkTableSize - depth);
    const int32_t n = depth + 1;
    if (Out.WritesWithoutFlush(n)) {
      uint8_t* const to = Out.Tail();
      to[0] = first;
      // The bytes past the string are written again before anything reads them.
      if (depth <= kStringSlack && 1 + kStringSlack <= Out.Room())
        std::memcpy(to + 1, from, kStringSlack);
      else
        std::memcpy(to + 1, from, static_cast<size_t>(depth));
      Out.Commit(n);
      return;
    }
    Out.WriteByte(first);
    for (int32_t i = 0; i < depth; ++i) Out.WriteByte(from[i]);
  }

  void Run() {
    int32_t previous = ReadCode();
    if (Bits.Ended()) return;
    uint8_t firstChar = static_cast<uint8_t>(previous);
    Out.WriteByte(firstChar);
    while (!Bits.Ended()) {
      int32_t code = ReadCode();
      while (code == 256 && !Bits.Ended()) {
        const int32_t subcode = ReadCode();
        if (subcode == 1) {
          if (CodeSize == kShrinkMaxCodeSize) return;  // corrupt: codes past the tables
          ++CodeSize;
        } else if (subcode == 2) {
          PartialClear();
        }
        code = ReadCode();
      }
      if (Bits.Ended()) break;

      // The string is gathered back to front at the end of the stack.
      const int32_t incoming = code;
      int32_t depth = 0;
      auto push = [&](uint8_t b) {
        if (depth == kShrinkTableSize) return false;
        Stack[kShrinkTableSize - ++depth] = b;
        return true;
      };
      if (Prefix[code] == kShrinkFree) {
        // Not defined yet: the previous string plus its own first character.
        if (!push(firstChar)) return;
        code = previous;
      }
      while (code >= kShrinkFirstFree) {
        bool pushed;
        if (Prefix[code] == kShrinkFree) {
          pushed = push(firstChar);
          code = previous;
        } else {
          pushed = push(Suffix[code]);
          code = Prefix[code];
        }
        if (!pushed) return;  // corrupt: a chain longer than the stack, or a loop
      }
      firstChar = Suffix[code];
      WriteString(firstChar, depth);

      if (NextFree < kShrinkCodeLimit) {
        Prefix[NextFree] = static_cast<int16_t>(previous);
        Suffix[NextFree] = firstChar;
        NextFree = FindFree(NextFree + 1);
      }
      previous = incoming;
    }
  }

  TAbCodecBlockInput Blocks;
  TAbLegacyBitReader Bits;
  TAbCodecByteOutput Out;
  std::vector<int16_t> Prefix = std::vector<int16_t>(kShrinkTableSize, kShrinkFree);
  std::vector<uint8_t> Suffix = std::vector<uint8_t>(kShrinkTableSize, 0);
  std::vector<uint8_t> Stack = std::vector<uint8_t>(kShrinkTableSize + kStringSlack);
  std::vector<uint8_t> IsPrefix = std::vector<uint8_t>(kShrinkTableSize);
  int CodeSize = 9;
  int32_t NextFree = kShrinkFirstFree;
};

}  // namespace

void AbUnShrink(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TUnShrink(item, input, output).Decode();
}

}  // namespace tav
