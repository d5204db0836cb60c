// Archives whose directory lies about where things are: entries that share or overlap their
// data, that reach into the central directory, sizes and offsets at and beyond 2^31 (read
// unsigned, so past the end of these small archives) and entry counts that disagree with the
// directory. Each ends in an error or in the right files, never in a partial file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "archive/AbExcept.h"
#include "hostile/HostileSupport.h"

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

TEST(HostileLayout, EntriesSharingOneLocalHeaderEachGiveItsData) {
  Archive archive;
  archive.entries = {Stored("a.txt", "shared bytes"), Stored("b.txt", "shared bytes")};
  archive.entries[1].writeLocal = false;
  archive.entries[1].localHeaderOf = 0;
  const hostile::Outcome outcome = hostile::Run(archive.Build());
  ExpectWholeOrReported(outcome, archive);
  // The second item's central name differs from the local header it points at.
  EXPECT_EQ(outcome.testsPassed, 1);
  EXPECT_EQ(outcome.testErrorCodes, std::vector<int32_t>{AbInvalidLFH});
  EXPECT_EQ(outcome.files.size(), 2u);
}

TEST(HostileLayout, EntryNestedInsideAnotherEntrysDataGivesBoth) {
  // The outer entry's stored data is the inner entry's local header and data, so that the
  // inner entry's bytes are read twice.
  Archive inner;
  inner.entries = {Deflated("inner.txt", "nested", 40)};
  const std::string innerBytes = inner.Build();
  const size_t innerLocalSize = 30 + 9 + inner.entries[0].data.size();

  Archive archive;
  archive.entries = {Stored("outer.bin", innerBytes.substr(0, innerLocalSize)), inner.entries[0]};
  archive.entries[1].writeLocal = false;
  archive.entries[1].localOffset = 30 + 9;  // inside outer.bin's data
  const hostile::Outcome outcome = hostile::Run(archive.Build());
  ExpectWholeOrReported(outcome, archive);
  EXPECT_EQ(outcome.testsPassed, 2);
  EXPECT_EQ(outcome.files.size(), 2u);
}

TEST(HostileLayout, DataReachingIntoTheDirectoryOrADirectoryTakenForData) {
  struct Case {
    const char* what;
    size_t entry;
    uint32_t compressedExtra;  // added to the stored size
    bool offsetAtDirectory;
    size_t whole;  // items that still come out whole
  };
  const Case cases[] = {
      // The extra bytes are decoded as data: the CRC catches them.
      {"stored data running into the next entry", 0, 20, false, 1},
      {"stored data running into the central directory", 1, 20, false, 1},
      // Inflate stops at its last block's end, so the extra bytes are never looked at.
      {"deflated data running into the central directory", 0, 46, false, 2},
      {"local header offset pointing at the central directory", 0, 0, true, 1},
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
      victim.localOffset = directoryStart;
    }
    const hostile::Outcome outcome = hostile::Run(archive.Build());
    ASSERT_TRUE(outcome.loaded) << outcome.loadError;
    ExpectWholeOrReported(outcome, archive);
    EXPECT_EQ(outcome.testsPassed, static_cast<int32_t>(c.whole));
    EXPECT_EQ(outcome.files.size(), c.whole);
  }
}

enum class Field { CompressedSize, UncompressedSize, LocalOffset, DirectoryOffset, DirectorySize };

struct BigValueCase {
  Field field;
  uint32_t value;
  // The item still comes out whole (else: an error, no file), stored and deflated.
  bool storedWhole;
  bool deflatedWhole;
};

TEST(HostileLayout, SizesAndOffsetsAtAndBeyondTwoGiB) {
  const BigValueCase cases[] = {
      // Stored data is read up to its size, so the stream ends first; inflate stops at the
      // end of its last block and never reaches the end of the stream.
      {Field::CompressedSize, 0x7FFFFFFF, false, true},
      {Field::CompressedSize, 0x80000000, false, true},
      {Field::CompressedSize, 0xFFFFFFFF, false, true},
      {Field::CompressedSize, 0xFFFFFFF4, false, true},
      // Only the CRC decides about the output: a wrong uncompressed size does not matter.
      {Field::UncompressedSize, 0x7FFFFFFF, true, true},
      {Field::UncompressedSize, 0x80000000, true, true},
      {Field::UncompressedSize, 0xFFFFFFFF, true, true},
      {Field::LocalOffset, 0x7FFFFFFF, false, false},
      {Field::LocalOffset, 0x80000000, false, false},
      {Field::LocalOffset, 0xFFFFFFFF, false, false},
      {Field::DirectoryOffset, 0x7FFFFFFF, false, false},
      {Field::DirectoryOffset, 0x80000000, false, false},
      {Field::DirectoryOffset, 0xFFFFFFFF, false, false},
      // The directory's size is not used.
      {Field::DirectorySize, 0x80000000, true, true},
      {Field::DirectorySize, 0xFFFFFFFF, true, true},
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
      ExpectWholeOrReported(outcome, archive);
      const bool whole = method == 0 ? c.storedWhole : c.deflatedWhole;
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
