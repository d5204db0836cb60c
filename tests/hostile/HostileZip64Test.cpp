// ZIP64 records that lie: sizes and offsets past the end or past 2^63, an extra field shorter
// than its escaped fields need, locators and ZIP64 end records that point wrong. Each ends in
// a clear error or in the right file, never in a partial file or anything outside the folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "archive/ZipBuilder.h"
#include "hostile/HostileSupport.h"

using namespace tav;

namespace {

using zipbuilder::Zip64Archive;

struct LieCase {
  const char* what;
  std::function<void(Zip64Archive&)> change;
  bool loads;
  bool whole;  // the item still comes out whole
};

TEST(HostileZip64, LyingRecordsEndInAnErrorOrTheRightFile) {
  constexpr uint64_t kFar = uint64_t{1} << 40;
  const LieCase cases[] = {
      {"extra field shorter than its escaped fields need",
       [](auto& a) {
         a.escapeUncompressed = a.escapeCompressed = a.escapeOffset = true;
         a.extra = zipbuilder::Zip64Extra({a.entry.data.size(), a.entry.data.size()});
       },
       false, false},
      // The compressed size then stays 0xFFFFFFFF, and the data would run on over the
      // directory: refused.
      {"extra block longer than the extra field: no ZIP64 values",
       [](auto& a) {
         a.escapeCompressed = true;
         a.extra = std::string("\x01\0\x10\0", 4) + zipbuilder::U64(a.entry.data.size());
       },
       false, false},
      // The data would run on over the directory and the ZIP64 end records: refused.
      {"compressed size past the end",
       [&](auto& a) {
         a.escapeCompressed = true;
         a.extra = zipbuilder::Zip64Extra({kFar});
       },
       false, false},
      // A local header past the end shares no bytes with anything: the item alone fails.
      {"offset past the end",
       [&](auto& a) {
         a.escapeOffset = true;
         a.extra = zipbuilder::Zip64Extra({kFar});
       },
       true, false},
      {"offset of 2^63",
       [](auto& a) {
         a.escapeOffset = true;
         a.extra = zipbuilder::Zip64Extra({uint64_t{1} << 63});
       },
       false, false},
      {"locator pointing into the data",
       [](auto& a) {
         a.escapeEnd = true;
         a.locatorTarget = 10;
       },
       false, false},
      {"locator pointing past the end",
       [&](auto& a) {
         a.escapeEnd = true;
         a.locatorTarget = kFar;
       },
       false, false},
      {"ZIP64 directory offset past the end",
       [&](auto& a) {
         a.escapeEnd = true;
         a.zip64EndGiven = true;
         a.zip64End = {1, 51, kFar, 0, 0};
       },
       false, false},
      {"ZIP64 directory offset at the local header",
       [](auto& a) {
         a.escapeEnd = true;
         a.zip64EndGiven = true;
         a.zip64End = {1, 51, 0, 0, 0};
       },
       false, false},
      {"ZIP64 end record on disk 1",
       [](auto& a) {
         a.escapeEnd = true;
         a.zip64EndGiven = true;
         a.zip64End = {1, 51, 30 + a.entry.name.size() + a.entry.data.size(), 1, 0};
       },
       false, false},
      // Without escaped fields a locator that does not check out is read as today: here the
      // ZIP64 records then lie between the directory and the end record and fail the load,
      // after the entry in front of them was read.
      {"locator pointing wrong, nothing escaped", [](auto& a) { a.locatorTarget = 10; }, false,
       true},
  };
  for (const LieCase& c : cases) {
    SCOPED_TRACE(c.what);
    Zip64Archive a;
    a.entry.name = "a.txt";
    a.entry.data = "some data";
    c.change(a);
    const hostile::Outcome outcome = hostile::Run(a.Build());
    EXPECT_TRUE(outcome.strays.empty());
    EXPECT_EQ(outcome.loaded, c.loads) << outcome.loadError;
    EXPECT_EQ(outcome.testsPassed, c.whole ? 1 : 0);
    if (c.whole) {
      ASSERT_EQ(outcome.files.size(), 1u);
      EXPECT_EQ(outcome.files.begin()->second, a.entry.data);
    } else {
      EXPECT_TRUE(outcome.files.empty());
    }
  }
}

}  // namespace
