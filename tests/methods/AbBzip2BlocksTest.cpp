// bzip2 decoded a block at a time on a pool of threads against the same item decoded by libbz2
// alone: the same bytes for every stream layout, the same error for every damage. The block
// decoder is called whatever the item's size, so that small streams split into many blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive/AbCodec.h"
#include "archive/AbCodecThreads.h"
#include "archive/AbExcept.h"
#include "methods/AbBzip2Blocks.h"
#include "methods/AbMethodCodecs.h"
#include "methods/Bzip2Streams.h"
#include "methods/MemoryCodecIo.h"

using namespace tav;
using tav::test::Bzip2;
using tav::test::TBytesInput;
using tav::test::TKeptOutput;

namespace {

using Bytes = std::vector<uint8_t>;

struct TOutcome {
  Bytes Output;
  std::string Error;  // the exception's type and message; empty where the item decoded
};

TOutcome Decode(const Bytes& packed, int64_t expectedSize,
                const std::function<void(const TAbCodecItem&, TAbCodecInput&, TAbCodecOutput&)>&
                    decode) {
  TAbCodecItem item;
  item.Method = 12;
  item.PackedSize = static_cast<int64_t>(packed.size());
  item.ExpectedSize = expectedSize;
  TBytesInput input(packed);
  TKeptOutput output;
  TOutcome outcome;
  try {
    decode(item, input, output);
  } catch (const std::exception& e) {
    outcome.Error = std::string(typeid(e).name()) + ": " + e.what();
  }
  EXPECT_TRUE(output.CrcsRight);
  outcome.Output = std::move(output.Kept);
  return outcome;
}

TOutcome Sequential(const Bytes& packed, int64_t expectedSize) {
  return Decode(packed, expectedSize, AbDecodeBzip2);
}

TOutcome InBlocks(const Bytes& packed, int64_t expectedSize) {
  TAbCodecThreads pool(3);
  return Decode(packed, expectedSize,
                [&pool](const TAbCodecItem& item, TAbCodecInput& in, TAbCodecOutput& out) {
                  AbDecodeBzip2Blocks(item, in, out, pool);
                });
}

uint32_t NextRandom(uint32_t& state) {
  state = state * 1103515245 + 12345;
  return state >> 8;
}

// Words of a text, so that a block compresses as text does.
Bytes Text(size_t size, uint32_t seed) {
  std::string text;
  while (text.size() < size) {
    const uint32_t r = NextRandom(seed);
    text += "block" + std::to_string(r % 5000) + (r & 0x10000 ? "\n" : " ");
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Runs of one byte: a level-1 block of them decodes to about 5 MB.
Bytes Runs(size_t size) {
  Bytes runs;
  uint32_t state = 7;
  while (runs.size() < size)
    runs.insert(runs.end(), 200 + NextRandom(state) % 56, static_cast<uint8_t>(NextRandom(state)));
  runs.resize(size);
  return runs;
}

// Random bytes from the set whose map of used bytes, which every block stores after its
// header as 16-bit words (bit 15 - j of word i: byte 16 i + j occurs), holds the three words
// of magic: each block then carries that 48-bit magic inside its own data.
Bytes HoldingMagic(uint64_t magic, size_t size) {
  std::vector<uint8_t> used;
  for (int word = 0; word < 3; ++word) {
    const auto bits = static_cast<uint16_t>(magic >> (32 - 16 * word));
    for (int j = 0; j < 16; ++j)
      if (bits & (0x8000 >> j)) used.push_back(static_cast<uint8_t>(16 * (4 + word) + j));
  }
  Bytes data(size);
  uint32_t state = 11;
  for (uint8_t& byte : data) byte = used[NextRandom(state) % used.size()];
  return data;
}

Bytes Concatenated(const std::vector<Bytes>& streams) {
  Bytes all;
  for (const Bytes& stream : streams) all.insert(all.end(), stream.begin(), stream.end());
  return all;
}

// The 48 bits from a bit on, most significant first.
uint64_t BitsAt(const Bytes& packed, size_t bit) {
  uint64_t value = 0;
  for (size_t k = bit; k < bit + 48; ++k) value = value << 1 | ((packed[k / 8] >> (7 - k % 8)) & 1);
  return value;
}

// Where each block magic starts.
std::vector<size_t> BlockMagics(const Bytes& packed) {
  std::vector<size_t> found;
  for (size_t bit = 0; bit + 48 <= packed.size() * 8; ++bit)
    if (BitsAt(packed, bit) == 0x314159265359) found.push_back(bit);
  return found;
}

struct TLayout {
  const char* label;
  std::function<Bytes()> data;
  std::function<Bytes(const Bytes&)> pack;
};

TEST(Bzip2Blocks, DecodesAsLibbz2AloneDoes) {
  const Bytes text = Text(700'000, 1);
  std::vector<TLayout> layouts;
  for (int level = 1; level <= 9; ++level)
    layouts.push_back({"level", [&] { return text; },
                       [level](const Bytes& d) { return Bzip2(d, level); }});
  layouts.push_back(
      {"streams one after another, one of them empty", [&] { return text; },
       [](const Bytes& d) {
         const auto part = [&](size_t from, size_t to) {
           return Bytes(d.begin() + static_cast<std::ptrdiff_t>(from),
                        d.begin() + static_cast<std::ptrdiff_t>(to));
         };
         return Concatenated({Bzip2(part(0, 250'000), 2), Bzip2({}, 9),
                              Bzip2(part(250'000, 260'000), 9), Bzip2(part(260'000, d.size()), 1)});
       }});
  layouts.push_back({"runs, blocks of a few hundred bytes that decode to megabytes",
                     [] { return Runs(12'000'000); }, [](const Bytes& d) { return Bzip2(d, 1); }});
  layouts.push_back({"a block magic inside every block",
                     [] { return HoldingMagic(0x314159265359, 350'000); },
                     [](const Bytes& d) { return Bzip2(d, 1); }});
  layouts.push_back({"an end magic inside every block",
                     [] { return HoldingMagic(0x177245385090, 350'000); },
                     [](const Bytes& d) { return Bzip2(d, 1); }});
  for (const TLayout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    const Bytes data = layout.data();
    const Bytes packed = layout.pack(data);
    const TOutcome blocks = InBlocks(packed, static_cast<int64_t>(data.size()));
    EXPECT_EQ(blocks.Error, "");
    EXPECT_TRUE(blocks.Output == data);
  }
}

TEST(Bzip2Blocks, PlantedMagicIsInsideTheBlockData) {
  // The fixture above is worth something only where the magic really is in the packed bits
  // at a place that is no block's start.
  const Bytes packed = Bzip2(HoldingMagic(0x314159265359, 50'000), 9);
  const std::vector<size_t> magics = BlockMagics(packed);
  ASSERT_EQ(magics.size(), 2u);
  EXPECT_EQ(magics[0], 32u);
}

// A bit flipped at a fraction of the stream, or the stream cut there.
Bytes Flipped(Bytes packed, size_t bit) {
  packed[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  return packed;
}

TEST(Bzip2Blocks, DamageFailsAsLibbz2AloneDoes) {
  const Bytes text = Text(900'000, 2);
  const Bytes packed = Bzip2(text, 1);
  const size_t bits = packed.size() * 8;
  const std::vector<size_t> magics = BlockMagics(packed);
  ASSERT_GE(magics.size(), 3u);
  const auto size = static_cast<int64_t>(text.size());
  struct TDamage {
    const char* label;
    Bytes packed;
    int64_t expectedSize;
  };
  const TDamage damages[] = {
      {"a bit flipped in a block's data", Flipped(packed, bits / 2), size},
      {"a bit flipped in a block's CRC", Flipped(packed, 32 + 48 + 5), size},
      {"a bit flipped in the second block's magic", Flipped(packed, magics[1] + 20), size},
      {"a bit flipped in the stream's CRC", Flipped(packed, bits - 16), size},
      {"cut inside a block", Bytes(packed.begin(), packed.begin() + packed.size() / 2), size},
      {"cut inside the stream's CRC", Bytes(packed.begin(), packed.end() - 2), size},
      {"other bytes after the stream", Concatenated({packed, {'x', 'y', 'z'}}), size},
      {"a stream header alone after the stream", Concatenated({packed, {'B', 'Z', 'h', '9'}}),
       size},
      {"no bzip2 at all", text, size},
      {"nothing", {}, size},
      {"more data than the item's size", packed, size - 1000},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.label);
    const TOutcome alone = Sequential(damage.packed, damage.expectedSize);
    const TOutcome blocks = InBlocks(damage.packed, damage.expectedSize);
    EXPECT_NE(alone.Error, "");
    EXPECT_EQ(blocks.Error, alone.Error);
  }
}

TEST(Bzip2Blocks, PoolWithoutPlacesDecodesOnTheCallersThread) {
  const Bytes text = Text(300'000, 3);
  TAbCodecThreads pool(0);
  const TOutcome outcome =
      Decode(Bzip2(text, 1), static_cast<int64_t>(text.size()),
             [&pool](const TAbCodecItem& item, TAbCodecInput& in, TAbCodecOutput& out) {
               AbDecodeBzip2Blocks(item, in, out, pool);
             });
  EXPECT_EQ(outcome.Error, "");
  EXPECT_TRUE(outcome.Output == text);
}

}  // namespace
