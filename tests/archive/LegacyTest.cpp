// The legacy methods: shrunk, reduced and imploded data, from real archives and hand-built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "UnZPrcSupport.h"
#include "archive/AbCodec.h"
#include "archive/AbUnZPrc.h"
#include "archive/AbZipCry.h"
#include "archive/Abziptyp.h"
#include "archive/ZipBuilder.h"
#include "platform/Classes.h"
#include "common/TestFiles.h"

using namespace tav;

namespace {

using unzprc::BitWriter;
using unzprc::Decode;
using unzprc::Settings;

// Each archive holds the same three files with other methods; every decoded entry passes its
// CRC check (inside AbUnzipToStream) and equals the same file from the other archives.
TEST(Legacy, ArchivesDecodeToTheSameFiles) {
  std::map<int32_t, std::string> bySize;  // the three files differ in size
  std::map<uint8_t, int> methods;
  for (const char* name : {"Zip.shrink.zip", "Zip.reduce1.zip", "Zip.implode.zip"}) {
    TAbZipArchive archive(TestData(std::string("legacy/") + name), fmOpenRead | fmShareDenyNone);
    archive.Load();
    ASSERT_EQ(archive.GetItemCount(), 3) << name;
    for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
      TAbZipItem* item = archive.GetItem(i);
      TMemoryStream out;
      ASSERT_NO_THROW(AbUnzipToStream(&archive, item, &out)) << name << " " << item->GetFileName();
      const std::string data = unzprc::Contents(out);
      EXPECT_EQ(static_cast<uint32_t>(zipbuilder::Crc32(data)),
                static_cast<uint32_t>(item->GetCRC32()));
      ++methods[item->GetCompressionMethod()];
      auto [known, fresh] = bySize.emplace(item->GetUncompressedSize(), data);
      if (!fresh) {
        EXPECT_TRUE(known->second == data) << name << " " << item->GetFileName();
      }
      // The test path decodes the same entry, keeping only its count and CRC.
      EXPECT_NO_THROW(AbTestZipItem(&archive, item)) << name << " " << item->GetFileName();
    }
  }
  EXPECT_EQ(bySize.size(), 3u);
  EXPECT_EQ(methods[cmShrunk], 3);
  EXPECT_EQ(methods[cmReduced1], 2);
  EXPECT_EQ(methods[cmImploded], 2);
}

// A codec input that hands out at most a few bytes per read, in sizes that change from read to
// read, so that blocks end anywhere inside a code.
class TTrickleInput final : public TAbCodecInput {
 public:
  explicit TTrickleInput(const std::string& data) : Data(data) {}
  int32_t Read(uint8_t* buffer, int32_t count) override {
    static constexpr int32_t kPieces[] = {1, 3, 2, 7, 5, 13, 4096, 9};
    const auto n = static_cast<int32_t>(std::min<size_t>(
        {static_cast<size_t>(count), static_cast<size_t>(kPieces[Reads++ % 8]), Data.size() - At}));
    std::copy_n(Data.data() + At, n, buffer);
    At += static_cast<size_t>(n);
    return n;
  }
  int64_t Available() override { return static_cast<int64_t>(Data.size() - At); }

 private:
  const std::string& Data;
  size_t At = 0;
  uint32_t Reads = 0;
};

class TStringOutput final : public TAbCodecOutput {
 public:
  void Write(const uint8_t* data, int32_t count) override { Bytes.append(data, data + count); }
  void Progress() override {}
  std::string Bytes;
};

// Every legacy entry of the real archives decodes through its registered codec to data that
// pass the entry's CRC, however the input splits the compressed bytes.
TEST(Legacy, CodecsDecodeWhateverPiecesTheInputGives) {
  int decoded = 0;
  for (const char* name : {"Zip.shrink.zip", "Zip.reduce1.zip", "Zip.implode.zip"}) {
    std::ifstream file(TestData(std::string("legacy/") + name), std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto le = [&zip](size_t at, int bytes) {
      uint32_t v = 0;
      for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(zip[at + i]);
      return v;
    };
    // The local headers follow each other; these archives have no data descriptors.
    for (size_t at = 0; at + 30 <= zip.size() && le(at, 4) == 0x04034B50;) {
      TAbCodecItem item;
      item.Method = static_cast<uint16_t>(le(at + 8, 2));
      item.Options = static_cast<uint16_t>(le(at + 6, 2) & 6);
      item.PackedSize = le(at + 18, 4);
      item.ExpectedSize = le(at + 22, 4);
      const uint32_t crc = le(at + 14, 4);
      const size_t data = at + 30 + le(at + 26, 2) + le(at + 28, 2);
      const std::string packed = zip.substr(data, static_cast<size_t>(item.PackedSize));
      at = data + packed.size();
      if (item.Method == 0) continue;
      TTrickleInput input(packed);
      TStringOutput output;
      AbFindCodec(item.Method)->Decode(item, input, output);
      EXPECT_EQ(output.Bytes.size(), static_cast<size_t>(item.ExpectedSize)) << name;
      EXPECT_EQ(zipbuilder::Crc32(output.Bytes), crc) << name << " method " << item.Method;
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 7);
}

// ---- Shrink

std::string ShrinkCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
  BitWriter w;
  for (const auto& [code, bits] : codes) w.Put(code, bits);
  return w.Str();
}

TEST(Legacy, ShrinkCases) {
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, int>> codes;
    std::string expected;
  } cases[] = {
      // 259 arrives before it is defined: the previous string plus its first character.
      {"undefined code", {{65, 9}, {66, 9}, {257, 9}, {259, 9}}, "ABABABA"},
      {"code size up", {{65, 9}, {256, 9}, {1, 9}, {66, 10}, {257, 10}}, "ABAB"},
      {"other subcodes ignored", {{65, 9}, {256, 9}, {7, 9}, {66, 9}}, "AB"},
      // After the clear, 258 and 259 (no children) are free again and 257 (parent of 259)
      // stays; the next new code takes 258.
      {"partial clear",
       {{65, 9}, {66, 9}, {257, 9}, {67, 9}, {256, 9}, {2, 9}, {68, 9}, {258, 9}, {257, 9}},
       "ABABCDCDAB"},
      // Corrupt: a code size past 13 bits ends the item.
      {"size past 13",
       {{65, 9},
        {256, 9},
        {1, 9},
        {256, 10},
        {1, 10},
        {256, 11},
        {1, 11},
        {256, 12},
        {1, 12},
        {256, 13},
        {1, 13},
        {66, 14}},
       "A"},
      // Corrupt: the clear frees the previous code, and the next code points back at itself.
      {"looping chain", {{65, 9}, {66, 9}, {257, 9}, {256, 9}, {2, 9}, {257, 9}}, "ABAB"},
  };
  for (const auto& c : cases) {
    const auto decoded = Decode(ShrinkCodes(c.codes), Settings{cmShrunk, 0, 0, 0});
    EXPECT_EQ(decoded.output, c.expected) << c.what;
    EXPECT_EQ(decoded.crc, zipbuilder::Crc32(decoded.output)) << c.what;
  }
}

// ---- Reduce

// A reduced stream with empty follower sets except those given.
class ReduceWriter {
 public:
  explicit ReduceWriter(const std::map<uint8_t, std::string>& followers = {}) {
    for (int i = 255; i >= 0; --i) {
      const auto found = followers.find(static_cast<uint8_t>(i));
      const std::string set = found == followers.end() ? "" : found->second;
      w_.Put(static_cast<uint32_t>(set.size()), 6);
      for (const char ch : set) w_.Put(static_cast<uint8_t>(ch), 8);
    }
    followers_ = followers;
  }
  // Bytes whose follower set is empty are written whole.
  ReduceWriter& Byte(uint8_t b) {
    w_.Put(b, 8);
    last_ = b;
    return *this;
  }
  ReduceWriter& Follower(uint32_t index, int bits) {
    w_.Put(0, 1).Put(index, bits);
    last_ = static_cast<uint8_t>(followers_[last_][index]);
    return *this;
  }
  const std::string& Str() const { return w_.Str(); }

 private:
  BitWriter w_;
  std::map<uint8_t, std::string> followers_;
  uint8_t last_ = 0;
};

TEST(Legacy, ReduceCases) {
  std::string prefix;
  for (int i = 0; i < 300; ++i) prefix += static_cast<char>('a' + i % 26);
  ReduceWriter longCopy;
  for (const char ch : prefix) longCopy.Byte(static_cast<uint8_t>(ch));
  // 0x85: length 5, distance (1 << 8) + 2 + 1 = 259.
  longCopy.Byte(0x90).Byte(0x85).Byte(0x02).Byte(0x90).Byte(0x00);
  const std::string longExpected = prefix + prefix.substr(300 - 259, 8) + "\x90";

  ReduceWriter extended;
  // 0x7F equals the mask: one more byte adds to the length; distance 0 + 0 + 1.
  extended.Byte('z').Byte(0x90).Byte(0x7F).Byte(5).Byte(0);
  ReduceWriter beforeStart;
  beforeStart.Byte('A').Byte(0x90).Byte(0x01).Byte(5);  // distance 6 from position 1

  ReduceWriter withFollowers({{'A', "BC"}});
  withFollowers.Byte('A').Follower(1, 1).Byte('D');

  const struct {
    const char* what;
    std::string packed;
    std::string expected;
  } cases[] = {
      {"escape and copy", longCopy.Str(), longExpected},
      {"length byte", extended.Str(), std::string(1 + 127 + 5 + 3, 'z')},
      {"before the start", beforeStart.Str(), std::string("A") + std::string(4, '\0')},
      {"follower", withFollowers.Str(), "ACD"},
  };
  for (const auto& c : cases) {
    const auto decoded =
        Decode(c.packed, Settings{cmReduced1, static_cast<int32_t>(c.expected.size()), 0, 0});
    EXPECT_TRUE(decoded.output == c.expected) << c.what;
    EXPECT_EQ(decoded.crc, zipbuilder::Crc32(decoded.output)) << c.what;
  }

  // Factor 4: the top 4 bits of V are the distance's high part, the low 4 the length.
  ReduceWriter factor4;
  for (const char ch : prefix) factor4.Byte(static_cast<uint8_t>(ch));
  factor4.Byte(0x90).Byte(0x12).Byte(0x03);  // length 2 + 3, distance 256 + 3 + 1
  const auto decoded = Decode(factor4.Str(), Settings{cmReduced4, 305, 0, 0});
  EXPECT_EQ(decoded.output, prefix + prefix.substr(300 - 260, 5));

  // Corrupt: a follower count above 32 ends the item before any output.
  BitWriter corrupt;
  corrupt.Put(33, 6).Put(0, 32);
  EXPECT_EQ(Decode(corrupt.Str(), Settings{cmReduced2, 10, 0, 0}).output, "");
}

// ---- Implode

// Every tree gives all its values the same bit length, so value v has the code
// (count - 1 - v), most significant bit first.
class ImplodeWriter {
 public:
  ImplodeWriter(bool literalTree, bool eightK) : literalTree_(literalTree), eightK_(eightK) {
    if (literalTree_) Tree(256, 8);
    Tree(64, 6);
    Tree(64, 6);
  }
  ImplodeWriter& Literal(uint8_t b) {
    w_.Put(1, 1);
    if (literalTree_)
      w_.Code(255u - b, 8);
    else
      w_.Put(b, 8);
    return *this;
  }
  // distance as coded (the copy starts distance + 1 back); lengthCode 63 takes 8 more bits.
  ImplodeWriter& Match(uint32_t distance, uint32_t lengthCode, uint32_t more = 0) {
    const int low = eightK_ ? 7 : 6;
    w_.Put(0, 1).Put(distance & ((1u << low) - 1), low).Code(63u - (distance >> low), 6);
    w_.Code(63u - lengthCode, 6);
    if (lengthCode == 63) w_.Put(more, 8);
    return *this;
  }
  const std::string& Str() const { return w_.Str(); }

 private:
  void Tree(int values, int bitLength) {
    w_.Put(static_cast<uint32_t>(values / 16 - 1), 8);
    for (int i = 0; i < values / 16; ++i) w_.Put(0xF0u | static_cast<uint32_t>(bitLength - 1), 8);
  }
  BitWriter w_;
  bool literalTree_;
  bool eightK_;
};

// What a copy of length bytes from `back` bytes back appends, byte by byte (overlaps repeat).
void AppendCopy(std::string& out, size_t back, size_t length) {
  for (size_t i = 0; i < length; ++i) out += back > out.size() ? '\0' : out[out.size() - back];
}

TEST(Legacy, ImplodeCases) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i * 7 % 26);
  const struct {
    bool literalTree;
    bool eightK;
  } variants[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& v : variants) {
    const uint32_t minMatch = v.literalTree ? 3 : 2;
    ImplodeWriter w(v.literalTree, v.eightK);
    for (const char ch : text) w.Literal(static_cast<uint8_t>(ch));
    std::string expected = text;
    // Length code 0: the minimum match, from 2 bytes back.
    w.Match(1, 0);
    AppendCopy(expected, 2, minMatch);
    // A distance with a high part: 150 bytes back.
    w.Match(149, 4);
    AppendCopy(expected, 150, 4 + minMatch);
    // Length code 63 reads 8 more bits: an overlapping copy of 63 + 10 + minimum bytes.
    w.Match(0, 63, 10);
    AppendCopy(expected, 1, 63 + 10 + minMatch);
    // Reaching before the start: zeros.
    w.Match(4000, 0);
    AppendCopy(expected, 4001, minMatch);
    const auto decoded = Decode(w.Str(), Settings{cmImploded, static_cast<int32_t>(expected.size()),
                                                  static_cast<uint8_t>(v.eightK ? ds8K : ds4K),
                                                  static_cast<uint8_t>(v.literalTree ? 3 : 2)});
    EXPECT_TRUE(decoded.output == expected) << v.literalTree << v.eightK;
  }

  // Corrupt: a tree description for 80 of 64 values ends the item before any output.
  BitWriter corrupt;
  corrupt.Put(4, 8);
  for (int i = 0; i < 5; ++i) corrupt.Put(0xF5, 8);
  corrupt.Put(0xFF, 32);
  EXPECT_EQ(Decode(corrupt.Str(), Settings{cmImploded, 10, ds4K, 2}).output, "");
}

}  // namespace
