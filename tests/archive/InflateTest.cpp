// Inflate: streams made by zlib at several levels and strategies, and hand-built streams for
// the edges of the format.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "UnZPrcSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUnZPrc.h"
#include "archive/Abziptyp.h"
#include "archive/ZipBuilder.h"
#include "platform/Classes.h"

using namespace tav;

namespace {

using unzprc::BitWriter;
using unzprc::Decode;
using unzprc::FixedLiteral;
using unzprc::Settings;

std::string Inflate(const std::string& packed) {
  TMemoryStream source;
  TMemoryStream destination;
  if (!packed.empty()) source.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
  source.SetPosition(0);
  InflateStream(&source, &destination);
  return unzprc::Contents(destination);
}

// The same stream decoded as a deflated item is, where the decoder is lenient: the CRC check
// that follows catches what leniency lets through.
std::string InflateItem(const std::string& packed) {
  return unzprc::Decode(packed, unzprc::Settings{}).output;
}

// The message of the EAbZipInflateBlock that InflateStream raises; empty when none.
std::string InflateFault(const std::string& packed) {
  try {
    Inflate(packed);
  } catch (const EAbZipInflateBlock& e) {
    return e.Message();
  }
  return std::string();
}

std::string ReadFile(const std::string& path) {
  TMemoryStream memory;
  memory.LoadFromFile(path);
  return unzprc::Contents(memory);
}

// Canonical Huffman codes for the lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> Canonical(const std::vector<uint8_t>& lengths) {
  std::array<uint32_t, 17> count{};
  for (const uint8_t l : lengths) ++count[l];
  count[0] = 0;
  std::array<uint32_t, 17> next{};
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// Writes one dynamic block: its header from the given code lengths, then its symbols.
class DynamicBlock {
 public:
  DynamicBlock(std::vector<uint8_t> literalLengths, std::vector<uint8_t> distanceLengths)
      : lit_(std::move(literalLengths)), dist_(std::move(distanceLengths)) {
    // Code-length code: 0..12 in 4 bits, 13..18 in 5 bits (complete).
    for (int s = 0; s < 19; ++s) cl_[static_cast<size_t>(s)] = s < 13 ? 4 : 5;
    litCode_ = Canonical(lit_);
    distCode_ = Canonical(dist_);
    clCode_ = Canonical(std::vector<uint8_t>(cl_.begin(), cl_.end()));
  }
  // The header; the lengths go one by one, unless code-length symbols are given
  // (symbol, extra bit count, extra value).
  void Header(BitWriter& w, bool final, const std::vector<std::array<uint32_t, 3>>& symbols = {}) {
    static constexpr int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    w.Put(final, 1).Put(2, 2).Put(static_cast<uint32_t>(lit_.size() - 257), 5);
    w.Put(static_cast<uint32_t>(dist_.size() - 1), 5).Put(19 - 4, 4);
    for (const int s : order) w.Put(cl_[static_cast<size_t>(s)], 3);
    if (symbols.empty()) {
      for (const uint8_t l : lit_) ClSymbol(w, l);
      for (const uint8_t l : dist_) ClSymbol(w, l);
    } else {
      for (const auto& [symbol, bits, value] : symbols) {
        ClSymbol(w, symbol);
        w.Put(value, static_cast<int>(bits));
      }
    }
  }
  void Literal(BitWriter& w, uint32_t symbol) { w.Code(litCode_[symbol], lit_[symbol]); }
  void Distance(BitWriter& w, uint32_t symbol) { w.Code(distCode_[symbol], dist_[symbol]); }

 private:
  void ClSymbol(BitWriter& w, uint32_t symbol) { w.Code(clCode_[symbol], cl_[symbol]); }
  std::vector<uint8_t> lit_, dist_;
  std::array<uint8_t, 19> cl_{};
  std::vector<uint32_t> litCode_, distCode_, clCode_;
};

// A complete literal/length code over n symbols (258 to 286) of lengths 8 and 9.
std::vector<uint8_t> LiteralLengths(size_t n) {
  const size_t eightBit = 512 - n;  // 2a + b = 512 with a + b = n
  std::vector<uint8_t> lengths(n, 9);
  std::fill_n(lengths.begin(), eightBit, 8);
  return lengths;
}

std::string StoredBlock(bool final, const std::string& data, uint16_t nlen) {
  BitWriter w;
  w.Put(final, 1).Put(0, 2).AlignToByte();
  w.Put(static_cast<uint32_t>(data.size()), 16).Put(nlen, 16).Bytes(data);
  return w.Str();
}

TEST(Inflate, ZlibStreams) {
  const char* root = std::getenv("TAV_DEFLATE_DATA");
  ASSERT_NE(root, nullptr) << "TAV_DEFLATE_DATA is set by the build";
  // Each stream once with buffers of its own, and once with the thread's spares, where every
  // stream takes over the window (slid or not) and the tables the one before it left.
  for (const bool spares : {false, true}) {
    std::optional<TAbThreadSparesScope> scope;
    if (spares) scope.emplace();
    for (const char* input : {"text", "far"}) {
      const std::string plain = ReadFile(std::string(root) + "/" + input + ".bin");
      ASSERT_GT(plain.size(), 65536u);
      for (const char* variant : {"0", "1", "6", "9", "fixed", "huffman"}) {
        const std::string name = std::string(input) + "-" + variant + (spares ? ", spares" : "");
        const std::string packed =
            ReadFile(std::string(root) + "/" + input + "-" + variant + ".deflate");
        EXPECT_TRUE(Inflate(packed) == plain) << name;
        // Through the item path: the CRC of everything written.
        const auto decoded =
            Decode(packed, Settings{cmDeflated, static_cast<int32_t>(plain.size()), 0, 0});
        EXPECT_EQ(decoded.crc, zipbuilder::Crc32(plain)) << name;
      }
    }
  }
}

// An item whose compressed size ends inside its final block ends quietly with what it
// decoded; the CRC check then rejects it.
TEST(Inflate, TruncatedItemEndsWithoutInflateError) {
  const char* root = std::getenv("TAV_DEFLATE_DATA");
  ASSERT_NE(root, nullptr);
  const std::string plain = ReadFile(std::string(root) + "/text.bin");
  for (const char* variant : {"0", "6", "fixed"}) {
    const std::string packed = ReadFile(std::string(root) + "/text-" + variant + ".deflate");
    for (const size_t cut : {packed.size() / 2, packed.size() - 1000}) {
      unzprc::Decoded decoded;
      ASSERT_NO_THROW(decoded =
                          Decode(packed.substr(0, cut),
                                 Settings{cmDeflated, static_cast<int32_t>(plain.size()), 0, 0}))
          << variant << " " << cut;
      EXPECT_LT(decoded.output.size(), plain.size() + 300);
      EXPECT_NE(decoded.crc, zipbuilder::Crc32(plain));
    }
  }
}

// A raw stream has no CRC behind it: one that ends before its final block is a read error,
// raised after what was decoded reached the destination.
TEST(Inflate, RawStreamCutShortRaisesReadError) {
  const char* root = std::getenv("TAV_DEFLATE_DATA");
  ASSERT_NE(root, nullptr);
  const std::string plain = ReadFile(std::string(root) + "/text.bin");
  const std::string stored = ReadFile(std::string(root) + "/text-0.deflate");
  const std::string dynamic = ReadFile(std::string(root) + "/text-6.deflate");
  const struct {
    const char* what;
    std::string packed;
    size_t decodedAtLeast;  // a prefix of plain this long reaches the destination
  } cases[] = {
      {"empty", "", 0},
      {"a non-final stored block only", StoredBlock(false, plain.substr(0, 100), 0xFF9B), 100},
      {"cut inside a stored block", stored.substr(0, stored.size() / 2), plain.size() / 3},
      {"cut inside a dynamic block", dynamic.substr(0, dynamic.size() - 1000), plain.size() / 2},
  };
  for (const auto& c : cases) {
    TMemoryStream source;
    TMemoryStream destination;
    if (!c.packed.empty())
      source.WriteBuffer(c.packed.data(), static_cast<int32_t>(c.packed.size()));
    source.SetPosition(0);
    EXPECT_THROW(InflateStream(&source, &destination), EAbReadError) << c.what;
    const std::string out = unzprc::Contents(destination);
    EXPECT_GE(out.size(), c.decodedAtLeast) << c.what;
    EXPECT_TRUE(out.compare(0, c.decodedAtLeast, plain, 0, c.decodedAtLeast) == 0) << c.what;
  }
}

TEST(Inflate, HandBuiltStreams) {
  std::string big;
  for (int i = 0; i < 32768; ++i) big += static_cast<char>('a' + (i * 31 + i / 26) % 26);

  BitWriter fixedEmpty;
  fixedEmpty.Put(1, 1).Put(1, 2);
  FixedLiteral(fixedEmpty, 256);

  BitWriter run;  // 'a', then length 258 at distance 1
  run.Put(1, 1).Put(1, 2);
  FixedLiteral(run, 'a');
  FixedLiteral(run, 285);
  run.Code(0, 5);
  FixedLiteral(run, 256);

  // 32768 bytes, then a match of distance 32768: the first bytes produced.
  BitWriter farthest;
  farthest.Bytes(StoredBlock(false, big, static_cast<uint16_t>(~big.size())));
  farthest.Put(1, 1).Put(1, 2);
  FixedLiteral(farthest, 257);         // length 3
  farthest.Code(29, 5).Put(8191, 13);  // 24577 + 8191
  FixedLiteral(farthest, 256);

  BitWriter beforeStart;  // 'x', then length 3 at distance 5: three zeros
  beforeStart.Put(1, 1).Put(1, 2);
  FixedLiteral(beforeStart, 'x');
  FixedLiteral(beforeStart, 257);
  beforeStart.Code(4, 5).Put(0, 1);
  FixedLiteral(beforeStart, 256);

  // Dynamic: 286 literal/length and 30 distance codes, the most allowed.
  std::vector<uint8_t> distances30(30, 5);
  distances30[0] = distances30[1] = 4;
  DynamicBlock widest(LiteralLengths(286), distances30);
  BitWriter widestStream;
  widest.Header(widestStream, true);
  widest.Literal(widestStream, 'A');
  widest.Literal(widestStream, 257);  // length 3
  widest.Distance(widestStream, 0);   // distance 1
  widest.Literal(widestStream, 256);

  // Dynamic: a single distance code of length 1 counts as complete.
  DynamicBlock single(LiteralLengths(258), {1});
  BitWriter singleStream;
  single.Header(singleStream, true);
  single.Literal(singleStream, 'B');
  single.Literal(singleStream, 257);
  single.Distance(singleStream, 0);
  single.Literal(singleStream, 256);

  // Dynamic: a repeat code 16 as the very first length repeats length 0; then the other
  // lengths one by one.
  std::vector<uint8_t> lit = LiteralLengths(258);
  // Symbols 0..2 and 7 unused, 3..6 in 7 bits: 246/256 + 4/128 + 4/512 = 1.
  std::fill_n(lit.begin(), 3, 0);
  std::fill_n(lit.begin() + 3, 4, 7);
  lit[7] = 0;
  std::vector<std::array<uint32_t, 3>> symbols = {{16, 2, 0}};  // three zeros
  for (size_t i = 3; i < lit.size(); ++i) symbols.push_back({lit[i], 0, 0});
  symbols.push_back({1, 0, 0});  // one distance code of length 1
  DynamicBlock repeatFirst(lit, {1});
  BitWriter repeatStream;
  repeatFirst.Header(repeatStream, true, symbols);
  repeatFirst.Literal(repeatStream, 3);
  repeatFirst.Literal(repeatStream, 'z');
  repeatFirst.Literal(repeatStream, 256);

  const struct {
    const char* what;
    std::string packed;
    std::string expected;
  } cases[] = {
      {"empty stored", StoredBlock(true, "", 0xFFFF), ""},
      {"stored", StoredBlock(true, "hello", 0xFFFA), "hello"},
      {"two stored blocks", StoredBlock(false, "ab", 0xFFFD) + StoredBlock(true, "c", 0xFFFE),
       "abc"},
      {"fixed, end of block only", fixedEmpty.Str(), ""},
      {"distance 1 length 258", run.Str(), std::string(259, 'a')},
      {"distance 32768", farthest.Str(), big + big.substr(0, 3)},
      {"distance before the start", beforeStart.Str(), std::string("x") + std::string(3, '\0')},
      {"286 and 30 codes", widestStream.Str(), "AAAA"},
      {"single distance code", singleStream.Str(), "BBBB"},
      {"repeat code first", repeatStream.Str(), "\x03z"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_NO_THROW(out = InflateItem(c.packed)) << c.what;
    EXPECT_TRUE(out == c.expected) << c.what << ": " << out.size() << " bytes";
  }

  // Reaching before the start still reads zeros after an item long enough to move its last
  // 32 KiB to the front of the window.
  BitWriter longRun;  // 'a', then 4000 matches of length 258 at distance 1
  longRun.Put(1, 1).Put(1, 2);
  FixedLiteral(longRun, 'a');
  for (int i = 0; i < 4000; ++i) {
    FixedLiteral(longRun, 285);
    longRun.Code(0, 5);
  }
  FixedLiteral(longRun, 256);
  EXPECT_EQ(InflateItem(longRun.Str()), std::string(1 + 4000 * 258, 'a'));
  EXPECT_EQ(InflateItem(beforeStart.Str()), std::string("x") + std::string(3, '\0'));

  // A raw stream has no CRC to catch what the leniency lets through: InflateStream refuses it.
  EXPECT_EQ(InflateFault(beforeStart.Str()), "Cannot inflate block: invalid distance too far back");
  EXPECT_EQ(InflateFault(repeatStream.Str()), "Cannot inflate block: invalid bit length repeat");
  EXPECT_EQ(Inflate(farthest.Str()), big + big.substr(0, 3));
}

TEST(Inflate, BadBlocksRaiseInflateBlock) {
  auto header = [](uint32_t hlit, uint32_t hdist) {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(hlit, 5).Put(hdist, 5).Put(15, 4);
    for (int i = 0; i < 19; ++i) w.Put(4, 3);
    return w.Put(0, 32).Str();
  };
  // A dynamic header of 257 and 1 codes whose code-length code has the 19 lengths given (in
  // the order they are sent), then 320 bits of the value given.
  auto codeLengthCode = [](std::array<uint32_t, 19> lengths, uint32_t fill) {
    BitWriter w;
    w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
    for (const uint32_t length : lengths) w.Put(length, 3);
    for (int i = 0; i < 10; ++i) w.Put(fill, 32);
    return w.Str();
  };
  BitWriter type3;
  type3.Put(1, 1).Put(3, 2).Put(0, 16);

  // Distance lengths 2, 2, 2 leave a code unused.
  DynamicBlock incomplete(LiteralLengths(258), {2, 2, 2});
  BitWriter incompleteStream;
  incomplete.Header(incompleteStream, true);
  incompleteStream.Put(0, 32);

  // A repeat that runs past the declared lengths.
  DynamicBlock overrun(LiteralLengths(258), {1});
  BitWriter overrunStream;
  std::vector<std::array<uint32_t, 3>> symbols;
  for (int i = 0; i < 250; ++i) symbols.push_back({8, 0, 0});
  symbols.push_back({18, 7, 127});
  overrun.Header(overrunStream, true, symbols);
  overrunStream.Put(0, 32);

  // The fixed distance codes 30 and 31 are invalid.
  BitWriter distance30;
  distance30.Put(1, 1).Put(1, 2);
  FixedLiteral(distance30, 'a');
  FixedLiteral(distance30, 257);
  distance30.Code(30, 5);
  FixedLiteral(distance30, 256);
  distance30.Put(0, 16);

  // Literal/length symbol 286 (fixed code 0xC6) is invalid.
  BitWriter length286;
  length286.Put(1, 1).Put(1, 2);
  FixedLiteral(length286, 286);
  length286.Put(0, 16);

  const char* const kCodeLengths = "invalid code lengths set";
  const char* const kTooMany = "too many length or distance symbols";
  const struct {
    const char* what;
    std::string packed;
    const char* fault;  // the message's end
  } cases[] = {
      {"NLEN not the complement", StoredBlock(true, "hello", 0xFFFB),
       "invalid stored block lengths"},
      {"block type 3", type3.Str(), "invalid block type"},
      {"HLIT 30", header(30, 0), kTooMany},
      {"HLIT 31", header(31, 0), kTooMany},
      {"HDIST 30", header(0, 30), kTooMany},
      {"HDIST 31", header(0, 31), kTooMany},
      {"code-length code all zero", codeLengthCode({}, 0), kCodeLengths},
      {"code-length code over-subscribed", header(0, 0), kCodeLengths},
      {"code-length code incomplete", codeLengthCode({0, 0, 0, 2, 2, 2}, 0), kCodeLengths},
      // A single 1-bit code counts as complete; its other code is invalid.
      {"unused code of a one-code code-length code", codeLengthCode({0, 0, 0, 1}, ~0u),
       kCodeLengths},
      {"incomplete distance code", incompleteStream.Str(), "invalid distances set"},
      {"repeat past the lengths", overrunStream.Str(), "invalid bit length repeat"},
      {"fixed distance 30", distance30.Str(), "invalid distance code"},
      {"length symbol 286", length286.Str(), "invalid literal/length code"},
  };
  for (const auto& c : cases) EXPECT_THROW(Inflate(c.packed), EAbZipInflateBlock) << c.what;
  // Each failure is named; the error code stays the one of every inflate failure.
  for (const auto& c : cases)
    EXPECT_EQ(InflateFault(c.packed), std::string("Cannot inflate block: ") + c.fault) << c.what;
}

}  // namespace
