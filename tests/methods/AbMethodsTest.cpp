// The archivers' methods through the codec table, on streams their own libraries make here:
// each decodes its stream whole, in bounded writes with progress between them, never reads a
// byte past the item's packed size, and refuses a stream cut short, one followed by other
// bytes within the item, and one that goes on past the item's size. PPMd, whose library
// has no encoder here, is covered by the end-to-end test on 7-Zip's archives.
#include <lzma.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/AbCodec.h"
#include "archive/AbExcept.h"
#include "methods/AbMethods.h"
#include "methods/Bzip2Streams.h"

using namespace tav;

namespace {

using Bytes = std::vector<uint8_t>;

// The item's packed bytes, then bytes of what follows the item in an archive; a read past
// the item is remembered.
class TArchiveInput final : public TAbCodecInput {
 public:
  TArchiveInput(Bytes item, size_t followingBytes)
      : PackedSize(item.size()), Data(std::move(item)) {
    Data.resize(Data.size() + followingBytes, 0x5A);
  }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    const size_t n = std::min<size_t>(static_cast<size_t>(count), Data.size() - Position);
    std::copy_n(Data.begin() + static_cast<std::ptrdiff_t>(Position), n, buffer);
    Position += n;
    ReadPastItem = ReadPastItem || Position > PackedSize;
    return static_cast<int32_t>(n);
  }
  int64_t Available() override { return static_cast<int64_t>(Data.size() - Position); }

  const size_t PackedSize;
  bool ReadPastItem = false;

 private:
  Bytes Data;
  size_t Position = 0;
};

// Keeps what is written; counts the bytes written since the last progress.
class TKeptOutput final : public TAbCodecOutput {
 public:
  void Write(const uint8_t* data, int32_t count) override {
    Kept.insert(Kept.end(), data, data + count);
    LargestWrite = std::max(LargestWrite, count);
    SinceProgress += count;
    MostBetweenProgress = std::max(MostBetweenProgress, SinceProgress);
  }
  void Progress() override {
    SinceProgress = 0;
    if (OnProgress) OnProgress();
  }

  Bytes Kept;
  int32_t LargestWrite = 0;
  int64_t SinceProgress = 0;
  int64_t MostBetweenProgress = 0;
  std::function<void()> OnProgress;
};

Bytes Text(size_t size) {
  std::string text;
  uint32_t state = 1;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "method" + std::to_string(state >> 22) + (state & 0x100 ? "\n" : " ");
  }
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes LzmaRaw(const Bytes& data, bool endMarker) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  options.dict_size = 1 << 20;
  options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(data.size() + 1024);
  size_t size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &size,
                                   out.size()),
            LZMA_OK);
  out.resize(size);
  // ZIP's header: version 9.20, five bytes of properties (lc 3, lp 0, pb 2 and the dictionary).
  const uint8_t header[] = {9, 20, 5, 0, (2 * 5 + 0) * 9 + 3, 0, 0, 0x10, 0};
  Bytes item(sizeof header + out.size());
  std::copy_n(header, sizeof header, item.begin());
  std::copy(out.begin(), out.end(), item.begin() + sizeof header);
  return item;
}

Bytes Xz(const Bytes& data) {
  Bytes out(data.size() + 1024);
  size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                    out.data(), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

Bytes Zstd(const Bytes& data) {
  Bytes out(ZSTD_compressBound(data.size()));
  const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

struct MethodCase {
  const char* label;
  uint16_t method;
  uint16_t options;
  std::function<Bytes(const Bytes&)> pack;
};

const MethodCase kCases[] = {
    {"bzip2", 12, 0, [](const Bytes& d) { return test::Bzip2(d, 9); }},
    {"LZMA with end marker", 14, 2, [](const Bytes& d) { return LzmaRaw(d, true); }},
    {"LZMA ended by size", 14, 0, [](const Bytes& d) { return LzmaRaw(d, false); }},
    {"XZ", 95, 0, Xz},
    {"Zstandard", 93, 0, Zstd},
    {"Zstandard, early number", 20, 0, Zstd},
};

void Decode(const MethodCase& c, const Bytes& packed, int64_t expectedSize, TArchiveInput& input,
            TAbCodecOutput& output) {
  AbRegisterMethods();
  const TAbCodec* codec = AbFindCodec(c.method);
  ASSERT_NE(codec, nullptr) << c.label;
  TAbCodecItem item;
  item.Method = c.method;
  item.Options = c.options;
  item.PackedSize = static_cast<int64_t>(packed.size());
  item.ExpectedSize = expectedSize;
  codec->Decode(item, input, output);
}

TEST(AbMethods, DecodeWholeInBoundedWritesWithProgressAndReadNothingPastTheItem) {
  const Bytes data = Text(300'000);
  for (const auto& c : kCases) {
    const Bytes packed = c.pack(data);
    TArchiveInput input(packed, 4096);
    TKeptOutput output;
    EXPECT_NO_THROW(Decode(c, packed, static_cast<int64_t>(data.size()), input, output)) << c.label;
    EXPECT_TRUE(output.Kept == data) << c.label;
    EXPECT_FALSE(input.ReadPastItem) << c.label;
    // What a test's sink takes in one write; progress at least every 64 KiB.
    EXPECT_LE(output.LargestWrite, 32 * 1024) << c.label;
    EXPECT_LE(output.MostBetweenProgress, 64 * 1024) << c.label;
  }
}

TEST(AbMethods, EmptyItemsDecode) {
  for (const auto& c : kCases) {
    const Bytes packed = c.pack({});
    TArchiveInput input(packed, 16);
    TKeptOutput output;
    EXPECT_NO_THROW(Decode(c, packed, 0, input, output)) << c.label;
    EXPECT_TRUE(output.Kept.empty()) << c.label;
  }
}

TEST(AbMethods, DamagedItemsRaiseCorruptData) {
  const Bytes data = Text(50'000);
  for (const auto& c : kCases) {
    const Bytes packed = c.pack(data);
    const auto corrupt = [&](const std::string& what, const Bytes& item, int64_t expectedSize) {
      TArchiveInput input(item, 4096);
      TKeptOutput output;
      EXPECT_THROW(Decode(c, item, expectedSize, input, output), EAbZipCorruptData)
          << c.label << ": " << what;
      EXPECT_FALSE(input.ReadPastItem) << c.label << ": " << what;
    };
    // Cut anywhere: in the header, in the data, before the last byte.
    for (const size_t cut : {size_t{0}, size_t{3}, packed.size() / 2, packed.size() - 1}) {
      const Bytes item(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      corrupt("cut at " + std::to_string(cut), item, static_cast<int64_t>(data.size()));
    }
    Bytes trailing = packed;
    trailing.insert(trailing.end(), {'e', 'x', 't', 'r', 'a'});
    corrupt("trailing bytes", trailing, static_cast<int64_t>(data.size()));
    // An item said to be smaller than its stream (a bomb's understated size), except LZMA
    // without its end marker, where the size is what ends the stream.
    if (c.method != 14 || c.options != 0)
      corrupt("past the size", packed, static_cast<int64_t>(data.size()) - 40'000);
  }
}

TEST(AbMethods, AnAbortAtProgressEndsTheItem) {
  const Bytes data = Text(200'000);
  for (const auto& c : kCases) {
    const Bytes packed = c.pack(data);
    TArchiveInput input(packed, 0);
    TKeptOutput output;
    output.OnProgress = [] { throw EAbUserAbort(); };
    EXPECT_THROW(Decode(c, packed, static_cast<int64_t>(data.size()), input, output), EAbUserAbort)
        << c.label;
  }
}

TEST(AbMethods, HeadersThatAskForTooMuchMemoryAreRefused) {
  // LZMA: a dictionary of 4 GiB - 1.
  const MethodCase lzma{"LZMA", 14, 2, nullptr};
  const Bytes lzmaItem = {9, 20, 5, 0, 93, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // Zstandard: a frame whose window descriptor asks for 2^32 bytes, then a raw block of one.
  const MethodCase zstd{"Zstandard", 93, 0, nullptr};
  const Bytes zstdItem = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 22 << 3, 0x09, 0, 0, 'x'};
  for (const auto& [c, item] : {std::pair{lzma, lzmaItem}, std::pair{zstd, zstdItem}}) {
    TArchiveInput input(item, 0);
    TKeptOutput output;
    try {
      Decode(c, item, 1, input, output);
      ADD_FAILURE() << c.label << ": decoded";
    } catch (const EAbZipMemoryLimit& e) {
      EXPECT_EQ(e.ErrorCode, AbMemoryLimit);
      EXPECT_NE(std::string(e.what()).find(c.method == 14 ? "LZMA" : "Zstd"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
