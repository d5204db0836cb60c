// Archives whose directory lies about where things are: entries that share or overlap their
// data, that reach into the central directory, sizes and offsets at and beyond 2^31 (read
// unsigned, so past the end of these small archives) and entry counts that disagree with the
// directory. Each ends in an error or in the right files, never in a partial file; entries
// that share bytes (how zip bombs multiply their output) are refused before any is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/AbExcept.h"
#include "hostile/HostileSupport.h"

using namespace tav;

namespace {

using hostile::Archive;
using hostile::Entry;

Entry Stored(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = data;
  return e;
}

Entry Deflated(const std::string& name, const std::string& text, uint32_t repeats = 0) {
  Entry e;
  e.name = name;
  e.method = 8;
  e.data = hostile::DeflateFixed(text, repeats);
  e.plain = text + std::string(258u * repeats, text.empty() ? '\0' : text.back());
  return e;
}

// Every item either extracted whole or reported; nothing else written anywhere.
void ExpectWholeOrReported(const hostile::Outcome& outcome, const Archive& archive) {
  EXPECT_TRUE(outcome.strays.empty()) << outcome.strays.front();
  for (const auto& [name, content] : outcome.files) {
    bool whole = false;
    for (const Entry& e : archive.entries)
      whole = whole || (e.name == name && e.Content() == content);
    EXPECT_TRUE(whole) << name << " holds " << content.size() << " bytes that are no item's";
  }
  if (outcome.loaded) {
    EXPECT_EQ(outcome.files.size() + outcome.failures.size(), static_cast<size_t>(outcome.items));
  }
}

constexpr char kOverlapMessage[] =
    "invalid zip file with overlapped components (possible zip bomb)";

// Refused as it is loaded: the overlap error, the archive left invalid, so that nothing was
// tested or extracted, and nothing written anywhere.
void ExpectRefused(const hostile::Outcome& outcome) {
  EXPECT_FALSE(outcome.loaded);
  EXPECT_EQ(outcome.loadErrorCode, AbZipOverlapped);
  EXPECT_EQ(outcome.loadError, kOverlapMessage);
  EXPECT_EQ(outcome.items, 0);
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_TRUE(outcome.strays.empty()) << outcome.strays.front();
}

// The entries after the first get only a central record, pointing at the first's local
// header, unless `alone` says they keep their own.
Archive SharingTheFirstHeader(std::vector<Entry> entries, size_t alone = 1) {
  for (size_t i = alone; i < entries.size(); ++i) {
    entries[i].writeLocal = false;
    entries[i].localHeaderOf = 0;
  }
  Archive archive;
  archive.entries = std::move(entries);
  return archive;
}

TEST(HostileLayout, EntriesSharingOneLocalHeaderAreRefusedAtLoad) {
  std::vector<Entry> bomb;
  for (int i = 0; i < 10; ++i) bomb.push_back(Deflated(std::to_string(i) + ".txt", "a", 400));
  const struct {
    const char* what;
    Archive archive;
  } cases[] = {
      {"two names", SharingTheFirstHeader({Stored("a.txt", "shared"), Stored("b.txt", "shared")})},
      {"one name twice",
       SharingTheFirstHeader({Stored("a.txt", "shared"), Stored("a.txt", "shared")})},
      // A zip bomb's first form: ten entries that all decode one stream (of 100 KiB here).
      {"ten entries on one deflated stream", SharingTheFirstHeader(bomb)},
      {"empty folders", SharingTheFirstHeader({Stored("d/", ""), Stored("e/", "")})},
      {"empty files", SharingTheFirstHeader({Stored("a.txt", ""), Stored("b.txt", "")})},
      // The entry that shares comes after one with its own header: the directory is out of
      // offset order.
      {"listed after another entry",
       SharingTheFirstHeader({Stored("a.txt", "one"), Stored("b.txt", "two"), Stored("c", "one")},
                             2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(hostile::Run(c.archive.Build()));
  }
}

TEST(HostileLayout, EntryNestedInsideAnotherEntrysDataIsRefusedAtLoad) {
  // The outer entry's stored data is the inner entry's local header and data, so that the
  // inner entry's bytes would be read twice: the shape of the zip bombs whose entries each
  // hold the next one's header.
  for (const std::string innerName : {"inner.txt", "outer.bin"}) {
    for (const bool innerListedFirst : {false, true}) {
      SCOPED_TRACE(innerName + (innerListedFirst ? ", inner entry listed first" : ""));
      Archive inner;
      inner.entries = {Deflated(innerName, "nested", 40)};
      const std::string innerBytes = inner.Build();
      const size_t innerLocalSize = 30 + innerName.size() + inner.entries[0].data.size();

      Archive archive;
      archive.entries = {Stored("outer.bin", innerBytes.substr(0, innerLocalSize)),
                         inner.entries[0]};
      archive.entries[1].writeLocal = false;
      archive.entries[1].localOffset = 30 + 9;  // inside outer.bin's data
      if (innerListedFirst) archive.directoryOrder = {1, 0};
      ExpectRefused(hostile::Run(archive.Build()));
    }
  }
}

TEST(HostileLayout, DataReachingIntoTheNextEntryOrTheDirectoryIsRefusedAtLoad) {
  struct Case {
    const char* what;
    size_t entry;
    uint32_t compressedExtra;  // added to the stored size
    bool offsetAtDirectory;
  };
  const Case cases[] = {
      {"stored data running into the next entry", 0, 20, false},
      {"stored data running into the central directory", 1, 20, false},
      // Inflate would stop at its last block's end and never look at the extra bytes.
      {"deflated data running into the next entry", 0, 46, false},
      {"local header offset pointing at the central directory", 0, 0, true},
      {"local header offset pointing at the end record", 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    archive.entries = {Stored("a.txt", "first item"), Stored("b.txt", "second item")};
    if (c.compressedExtra == 46) archive.entries[0] = Deflated("a.txt", "first item", 3);
    Entry& victim = archive.entries[c.entry];
    if (c.compressedExtra)
      victim.compressedSize = static_cast<uint32_t>(victim.data.size()) + c.compressedExtra;
    if (c.offsetAtDirectory) {
      uint32_t directoryStart = 0;
      for (const Entry& e : archive.entries)
        directoryStart += static_cast<uint32_t>(30 + e.name.size() + e.data.size());
      // The end record follows the two central records.
      victim.localOffset = c.entry == 0 ? directoryStart : directoryStart + 2 * (46 + 5);
    }
    ExpectRefused(hostile::Run(archive.Build()));
  }
}

TEST(HostileLayout, EntriesThatShareNoBytesReadInAnyDirectoryOrder) {
  const struct {
    const char* what;
    std::vector<Entry> entries;
    std::vector<size_t> directoryOrder;
  } cases[] = {
      {"listed backwards",
       {Stored("a.txt", "one"), Deflated("b.txt", "two", 2), Stored("c.txt", "three")},
       {2, 1, 0}},
      {"listed in a shuffle",
       {Stored("a.txt", "one"), Deflated("b.txt", "two", 2), Stored("c.txt", "three")},
       {1, 2, 0}},
      // Each takes its 30-byte header and its name, nothing more: they touch and never meet.
      {"empty entries side by side",
       {Stored("d/", ""), Stored("e.txt", ""), Stored("f/", ""), Stored("g.txt", "")},
       {3, 0, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    archive.entries = c.entries;
    archive.directoryOrder = c.directoryOrder;
    const hostile::Outcome outcome = hostile::Run(archive.Build());
    ASSERT_TRUE(outcome.loaded) << outcome.loadError;
    EXPECT_EQ(outcome.items, static_cast<int32_t>(c.entries.size()));
    EXPECT_EQ(outcome.testsPassed, outcome.items);
    EXPECT_TRUE(outcome.failures.empty());
    std::map<std::string, std::string> expected;
    for (const Entry& e : c.entries)
      if (e.name.back() != '/') expected[e.name] = e.Content();
    EXPECT_EQ(outcome.files, expected);
  }
}

enum class Field { CompressedSize, UncompressedSize, LocalOffset, DirectoryOffset, DirectorySize };

struct BigValueCase {
  Field field;
  uint32_t value;
  // What becomes of the item, stored and deflated alike.
  enum { Whole, Failed, Refused } result;
};

TEST(HostileLayout, SizesAndOffsetsAtAndBeyondTwoGiB) {
  const BigValueCase cases[] = {
      // The data would run on over the central directory: refused, even where inflate would
      // stop at the end of its last block before reaching it.
      {Field::CompressedSize, 0x7FFFFFFF, BigValueCase::Refused},
      {Field::CompressedSize, 0x80000000, BigValueCase::Refused},
      {Field::CompressedSize, 0xFFFFFFFF, BigValueCase::Refused},
      {Field::CompressedSize, 0xFFFFFFF4, BigValueCase::Refused},
      // Only the CRC decides about the output: a wrong uncompressed size does not matter.
      {Field::UncompressedSize, 0x7FFFFFFF, BigValueCase::Whole},
      {Field::UncompressedSize, 0x80000000, BigValueCase::Whole},
      {Field::UncompressedSize, 0xFFFFFFFF, BigValueCase::Whole},
      // A local header past the end of the archive shares no bytes with anything: the archive
      // loads, and the item fails.
      {Field::LocalOffset, 0x7FFFFFFF, BigValueCase::Failed},
      {Field::LocalOffset, 0x80000000, BigValueCase::Failed},
      {Field::LocalOffset, 0xFFFFFFFF, BigValueCase::Failed},
      {Field::DirectoryOffset, 0x7FFFFFFF, BigValueCase::Failed},
      {Field::DirectoryOffset, 0x80000000, BigValueCase::Failed},
      {Field::DirectoryOffset, 0xFFFFFFFF, BigValueCase::Failed},
      // The directory's size is not used.
      {Field::DirectorySize, 0x80000000, BigValueCase::Whole},
      {Field::DirectorySize, 0xFFFFFFFF, BigValueCase::Whole},
  };
  for (const uint16_t method : {0, 8}) {
    for (const BigValueCase& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "method " << method << ", field " << static_cast<int>(c.field) << ", value 0x"
                   << std::hex << c.value);
      Archive archive;
      archive.entries = {method == 0 ? Stored("a.txt", "some data") : Deflated("a.txt", "dd", 9)};
      Entry& e = archive.entries[0];
      switch (c.field) {
        case Field::CompressedSize:
          e.compressedSize = c.value;
          break;
        case Field::UncompressedSize:
          e.uncompressedSize = c.value;
          break;
        case Field::LocalOffset:
          e.localOffset = c.value;
          break;
        case Field::DirectoryOffset:
          archive.directoryOffset = c.value;
          break;
        case Field::DirectorySize:
          archive.directorySize = c.value;
          break;
      }
      const hostile::Outcome outcome = hostile::Run(archive.Build());
      if (c.result == BigValueCase::Refused) {
        ExpectRefused(outcome);
        continue;
      }
      EXPECT_NE(outcome.loadErrorCode, AbZipOverlapped);
      ExpectWholeOrReported(outcome, archive);
      const bool whole = c.result == BigValueCase::Whole;
      EXPECT_EQ(outcome.testsPassed, whole ? 1 : 0);
      EXPECT_EQ(outcome.files.size(), whole ? 1u : 0u);
    }
  }
}

TEST(HostileLayout, EntryCountsThatDisagreeWithTheDirectoryStillYieldEveryEntry) {
  for (const uint16_t count : {0, 1, 2, 4, 0xFFFF}) {
    SCOPED_TRACE(count);
    Archive archive;
    archive.entries = {Stored("a.txt", "one"), Deflated("b.txt", "two", 2), Stored("c.txt", "")};
    archive.entryCount = count;
    const hostile::Outcome outcome = hostile::Run(archive.Build());
    ASSERT_TRUE(outcome.loaded) << outcome.loadError;
    EXPECT_EQ(outcome.items, 3);
    EXPECT_EQ(outcome.testsPassed, 3);
    EXPECT_EQ(outcome.files.size(), 3u);
    ExpectWholeOrReported(outcome, archive);
  }
}

TEST(HostileLayout, BytesBetweenTheDirectoryAndTheEndRecordFailTheLoad) {
  Archive archive;
  archive.entries = {Stored("a.txt", "one")};
  for (const std::string& junk : {std::string("x"), std::string(46, '\0'), std::string("PK\1\2")}) {
    archive.beforeEnd = junk;
    const hostile::Outcome outcome = hostile::Run(archive.Build());
    EXPECT_FALSE(outcome.loaded);
    EXPECT_TRUE(outcome.strays.empty());
    // The entry read before the junk may be extracted; it is then whole.
    ExpectWholeOrReported(outcome, archive);
  }
}

}  // namespace
