/*
 * Decodes in two stages within one loop. First the 256 follower sets are read, then each byte
 * comes either as 8 plain bits or as a short index into the set of the byte decoded before it.
 * Those bytes feed a four-state machine that writes literals or copies earlier output, until the
 * input ends or the expected size is reached.
 */
#include "archive/AbUnReduce.h"

#include <array>
#include <vector>

#include "archive/AbCodecBlockInput.h"
#include "archive/AbExcept.h"
#include "archive/AbLegacyBitReader.h"
#include "archive/AbLegacyOutput.h"
#include "archive/detail/AbUnZPrcDetail.h"

namespace tav {

namespace {

constexpr uint16_t kReduced1 = 2;
// Factor f leaves the low 8 - f bits for the length and the upper f bits for the distance: factor
// 2 masks with 0x3F.
constexpr uint8_t kReduceLengthMask[4] = {0x7F, 0x3F, 0x1F, 0x0F};
constexpr uint8_t kReduceEscape = 0x90;
constexpr uint32_t kReduceMaxFollowers = 32;
// A distance is 1 + (up to factor 4 bits of the length byte) * 256 + a byte.
static_assert((0xFF >> 4) * 256 + 0xFF + 1 <= TAbLegacyOutput::MaxDistance);
static_assert(0x7F + 0xFF + 3 <= TAbLegacyOutput::MaxLength);

// Bits needed for an index into a follower set of count bytes (1 to 32).
int FollowerIndexBits(uint32_t count) {
  // Starts at 1, so a set of one byte still spends an index bit; 5 followers need 3 bits.
  int bits = 1;
  while ((1u << bits) < count) ++bits;
  return bits;
}

class TUnReduce {
 public:
  TUnReduce(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output)
      : Factor(item.Method - (kReduced1 - 1)),
        ExpectedSize(item.ExpectedSize),
        Output(output),
        Blocks(input, item.PackedSize),
        Bits(Blocks) {}
  TUnReduce(const TUnReduce&) = delete;
  TUnReduce& operator=(const TUnReduce&) = delete;

  void Decode() {
    AbUnZPrcDetail::RunThenFinish([this] { Run(); }, [this] { Output.Progress(); });
  }

 private:
  struct TFollowers {
    uint8_t Count;
    uint8_t IndexBits;
    // An index has at most 5 bits, so it stays inside these 32 entries even when it exceeds Count.
    std::array<uint8_t, kReduceMaxFollowers> Bytes;
  };

  // False when a set holds more followers than it may.
  bool ReadFollowers() {
    // The sets are stored in descending order, the one for byte 255 first.
    for (int i = 255; i >= 0; --i) {
      const uint32_t count = Bits.Read(6);
      if (count > kReduceMaxFollowers) return false;
      Followers[i].Count = static_cast<uint8_t>(count);
      Followers[i].IndexBits = static_cast<uint8_t>(count == 0 ? 0 : FollowerIndexBits(count));
      for (uint32_t j = 0; j < count; ++j)
        Followers[i].Bytes[j] = static_cast<uint8_t>(Bits.Read(8));
    }
    return true;
  }

  void Run() {
    if (Factor < 1 || Factor > 4) throw EAbZipInvalidFactor();
    if (!ReadFollowers()) return;  // corrupt: ends the item
    const uint8_t lengthMask = kReduceLengthMask[Factor - 1];
    TAbLegacyOutput out(Output);
    out.Run([&] {
      uint8_t lastByte = 0;
      int state = 0;
      uint32_t v = 0;
      uint32_t length = 0;
      while (!Bits.Ended() && out.Total() < ExpectedSize) {
        uint8_t x;
        const TFollowers& set = Followers[lastByte];
        // A byte takes at most 9 bits.
        if (Bits.Have(9)) {
          // An empty set has no flag bit: the 8 bits follow directly.
          if (set.Count == 0 || Bits.Take(1) == 1)
            x = static_cast<uint8_t>(Bits.Take(8));
          else
            x = set.Bytes[Bits.Take(set.IndexBits)];
        } else {
          if (set.Count == 0 || Bits.Read(1) == 1)
            x = static_cast<uint8_t>(Bits.Read(8));
          else
            x = set.Bytes[Bits.Read(set.IndexBits)];
        }
        // Escape, length and distance bytes select the next set too, not just bytes written out.
        lastByte = x;
        if (Bits.Ended()) break;
        switch (state) {
          case 0:
            if (x == kReduceEscape)
              state = 1;
            else
              out.Literal(x);
            break;
          case 1:
            // Escape followed by 0 stands for the byte 0x90 itself.
            if (x == 0) {
              out.Literal(kReduceEscape);
              state = 0;
            } else {
              v = x;
              length = v & lengthMask;
              // A length field of all ones means that another length byte follows, to be added in
              // state 2.
              state = length == lengthMask ? 2 : 3;
            }
            break;
          case 2:
            length += x;
            state = 3;
            break;
          default: {
            // With factor 2, v = 0xC5 and x = 0x10 give distance 3 * 256 + 16 + 1 = 785 and length
            // 5 + 3 = 8.
            const uint32_t distance = ((v >> (8 - Factor)) * 256) + x + 1;
            out.Copy(distance, length + 3);
            state = 0;
            break;
          }
        }
      }
    });
  }

  const int Factor;
  const int64_t ExpectedSize;
  TAbCodecOutput& Output;
  TAbCodecBlockInput Blocks;
  // Built from Blocks, so it must stay declared after it.
  TAbLegacyBitReader Bits;
  std::vector<TFollowers> Followers = std::vector<TFollowers>(256, TFollowers{0, 0, {}});
};

}  // namespace

void AbUnReduce(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output) {
  TUnReduce(item, input, output).Decode();
}

}  // namespace tav
