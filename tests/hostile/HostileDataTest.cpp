// Compressed data built to strain the decoders: shrink code chains as deep as the tables
// allow, a chain that loops back on itself, codes wider than the tables, and deflate data
// that expands more than a thousandfold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hostile/HostileSupport.h"

using namespace tav;

namespace {

using hostile::Archive;
using hostile::Entry;

// Shrink codes at the current code size, with the control sequences of the method.
class ShrinkWriter {
 public:
  void Code(uint32_t code) { bits_.Bits(code, width_); }
  void Wider() {
    Code(256);
    Code(1);
    ++width_;
  }
  void PartialClear() {
    Code(256);
    Code(2);
  }
  int Width() const { return width_; }
  std::string Bytes() const { return bits_.Bytes(); }

 private:
  hostile::BitWriter bits_;
  int width_ = 9;
};

Entry Shrunk(const std::string& data, const std::string& plain) {
  Entry e;
  e.name = "s.bin";
  e.method = 1;
  e.data = data;
  e.plain = plain;
  return e;
}

TEST(HostileData, ShrinkChainsAsDeepAsTheTablesAllowDecode) {
  // Each code arrives just as it becomes the next free one, so it means the previous string
  // plus its first byte: code c stands for c - 255 bytes and refers to c - 1, down to 'A'.
  ShrinkWriter w;
  w.Code('A');
  for (uint32_t code = 257; code <= 8191; ++code) {
    if (code >= (1u << w.Width())) w.Wider();
    w.Code(code);
  }
  // The deepest chain again, now that every code is taken.
  for (int i = 0; i < 4; ++i) w.Code(8191);
  const size_t length = 1 + (7936u * 7937u / 2 - 1) + 4 * 7936u;
  Archive archive;
  archive.entries = {Shrunk(w.Bytes(), std::string(length, 'A'))};
  const hostile::Outcome outcome = hostile::Run(archive.Build());
  ASSERT_TRUE(outcome.loaded) << outcome.loadError;
  EXPECT_EQ(outcome.testsPassed, 1);
  EXPECT_TRUE(outcome.failures.empty());
  ASSERT_EQ(outcome.files.count("s.bin"), 1u);
  EXPECT_EQ(outcome.files.at("s.bin"), archive.entries[0].plain);
}

TEST(HostileData, ShrinkCodesOutsideTheTablesFailTheItem) {
  struct Case {
    const char* what;
    std::string data;
  };
  // After a partial clear the previous code may be a freed one; the next code defined then
  // names itself as its own prefix.
  ShrinkWriter loop;
  loop.Code('A');
  loop.Code('B');
  loop.Code(257);
  loop.PartialClear();
  loop.Code('A');
  loop.Code(257);
  loop.Code('B');
  // Five widenings give 14-bit codes, beyond the 8192-entry tables.
  ShrinkWriter wide;
  wide.Code('A');
  for (int i = 0; i < 5; ++i) wide.Wider();
  wide.Code(16000);
  wide.Code(8191);
  wide.Code('B');
  const Case cases[] = {{"self-referencing code", loop.Bytes()}, {"14-bit codes", wide.Bytes()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    archive.entries = {Shrunk(c.data, "AB")};
    const hostile::Outcome outcome = hostile::Run(archive.Build());
    ASSERT_TRUE(outcome.loaded) << outcome.loadError;
    EXPECT_EQ(outcome.testsPassed, 0);
    EXPECT_EQ(outcome.failures.size(), 1u);
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_TRUE(outcome.strays.empty());
  }
}

TEST(HostileData, DeflateExpandingAThousandfoldDecodesWhateverSizeIsClaimed) {
  // One literal and 65 000 matches of 258 bytes: about 105 KB expand to 16.7 MB.
  const std::string data = hostile::DeflateFixed(std::string(1, '\0'), 65000);
  const std::string plain(1 + 258u * 65000, '\0');
  for (const uint32_t claimed : {static_cast<uint32_t>(plain.size()), 1u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(claimed);
    Entry e;
    e.name = "zeros.bin";
    e.method = 8;
    e.data = data;
    e.plain = plain;
    e.uncompressedSize = claimed;
    Archive archive;
    archive.entries = {e};
    const hostile::Outcome outcome = hostile::Run(archive.Build());
    ASSERT_TRUE(outcome.loaded) << outcome.loadError;
    EXPECT_EQ(outcome.testsPassed, 1);
    EXPECT_TRUE(outcome.failures.empty());
    ASSERT_EQ(outcome.files.count("zeros.bin"), 1u);
    EXPECT_TRUE(outcome.files.at("zeros.bin") == plain);
  }
}

}  // namespace
