// Split sets and byte-splits: the joined stream over the parts, and loading a set whose
// records address each (disk, offset): data and descriptors across a boundary, headers that
// straddle one, a missing part, ZIP64's escaped disk numbers, and sets named by any part.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZipBuilder.h"
#include "archive/AbArchiveParts.h"
#include "archive/AbExcept.h"
#include "archive/AbSegmentedStream.h"
#include "archive/AbUnZper.h"
#include "common/TempFolder.h"
#include "common/TestFiles.h"

using namespace tav;

namespace {

using zipbuilder::Bytes;
using zipbuilder::Entry;

// ---- The joined stream

struct ReadCase {
  const char* what;
  int64_t from;
  int32_t count;
  std::string expected;  // what one Read gives
};

TEST(SegmentedStream, ReadsAcrossPartsAndStopsAtAMissingOne) {
  TempFolder temp;
  // "ab" | "" | "cde" | (missing) | "fg": the missing part takes the longest length before
  // the last, 3, so "fg" lies at 8.
  WriteAll(temp.Path("p1"), "ab");
  WriteAll(temp.Path("p2"), "");
  WriteAll(temp.Path("p3"), "cde");
  WriteAll(temp.Path("p5"), "fg");
  TAbSegmentedStream stream(
      {temp.Path("p1"), temp.Path("p2"), temp.Path("p3"), temp.Path("p4"), temp.Path("p5")});
  EXPECT_EQ(stream.GetSize(), 10);
  const ReadCase cases[] = {
      {"within a part", 0, 2, "ab"},
      {"across an empty part", 1, 3, "bcd"},
      {"up to a missing part, not into it", 3, 6, "de"},
      {"after the missing part", 8, 5, "fg"},
      {"at the end", 10, 4, ""},
  };
  for (const ReadCase& c : cases) {
    std::string got(static_cast<std::size_t>(c.count), '\0');
    stream.Seek(c.from, soFromBeginning);
    got.resize(static_cast<std::size_t>(stream.Read(got.data(), c.count)));
    EXPECT_EQ(got, c.expected) << c.what;
  }
  stream.Seek(5, soFromBeginning);
  char byte = 0;
  try {
    stream.Read(&byte, 1);
    ADD_FAILURE() << "a read in a missing part";
  } catch (const EAbZipMissingPart& e) {
    EXPECT_EQ(std::string(e.what()), "missing part p4");
  }
  EXPECT_EQ(stream.MissingParts(), std::vector<std::string>{temp.Path("p4")});
}

// ---- Sets built byte by byte

// A split set: the spanning signature, the entries' local headers and data (each followed by
// a data descriptor where `descriptors` says so), the central directory and the end records,
// cut into parts where `cuts` says (positions in the joined bytes). Every (disk, offset) the
// records hold follows from the cuts, so a cut may put any record across a boundary.
struct SplitSet {
  std::vector<Entry> entries;
  std::vector<bool> descriptors;
  std::vector<uint32_t> cuts;
  // The disk numbers in the records are 0xFFFF and the values stand in ZIP64's fields.
  bool escapeDisks = false;

  uint32_t PartOf(uint32_t position) const {
    uint32_t part = 0;
    while (part < cuts.size() && cuts[part] <= position) ++part;
    return part;
  }
  uint32_t OffsetIn(uint32_t position) const {
    const uint32_t part = PartOf(position);
    return part == 0 ? position : position - cuts[part - 1];
  }

  std::vector<std::string> Build() const {
    const auto parts = static_cast<uint32_t>(cuts.size() + 1);
    std::string joined = Bytes().U32(0x08074B50).Str();
    std::vector<uint32_t> locals;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      locals.push_back(static_cast<uint32_t>(joined.size()));
      joined += zipbuilder::LocalHeader(e) + e.data;
      if (i < descriptors.size() && descriptors[i])
        joined += Bytes()
                      .U32(0x08074B50)
                      .U32(zipbuilder::EntryCrc(e))
                      .U32(static_cast<uint32_t>(e.data.size()))
                      .U32(static_cast<uint32_t>(e.data.size()))
                      .Str();
    }
    const auto directory = static_cast<uint32_t>(joined.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry central = entries[i];
      uint32_t offset = OffsetIn(locals[i]);
      central.diskNumberStart = static_cast<uint16_t>(PartOf(locals[i]));
      if (escapeDisks) {
        central.extra = Bytes()
                            .U16(0x0001)
                            .U16(12)
                            .Raw(zipbuilder::U64(offset))
                            .U32(central.diskNumberStart)
                            .Str();
        central.diskNumberStart = 0xFFFF;
        offset = 0xFFFFFFFF;
      }
      joined += zipbuilder::CentralHeader(central, offset);
    }
    const auto directorySize = static_cast<uint32_t>(joined.size()) - directory;
    zipbuilder::EndFields end;
    end.thisDisk = static_cast<uint16_t>(parts - 1);
    end.directoryStartDisk = static_cast<uint16_t>(PartOf(directory));
    end.entriesThisDisk = end.entryCount = static_cast<uint16_t>(entries.size());
    end.directorySize = directorySize;
    end.directoryOffset = OffsetIn(directory);
    if (escapeDisks) {
      const auto record = static_cast<uint32_t>(joined.size());
      zipbuilder::Zip64EndFields fields;
      fields.entries = entries.size();
      fields.directorySize = directorySize;
      fields.directoryOffset = OffsetIn(directory);
      fields.thisDisk = parts - 1;
      fields.directoryStartDisk = PartOf(directory);
      joined += zipbuilder::Zip64EndRecord(fields);
      joined += Bytes()
                    .U32(0x07064B50)
                    .U32(PartOf(record))
                    .Raw(zipbuilder::U64(OffsetIn(record)))
                    .U32(parts)
                    .Str();
      end.thisDisk = end.directoryStartDisk = end.entriesThisDisk = end.entryCount = 0xFFFF;
      end.directorySize = end.directoryOffset = 0xFFFFFFFF;
    }
    joined += zipbuilder::EndRecord(end);
    std::vector<std::string> bytes;
    uint32_t from = 0;
    for (const uint32_t cut : cuts) {
      bytes.push_back(joined.substr(from, cut - from));
      from = cut;
    }
    bytes.push_back(joined.substr(from));
    return bytes;
  }
};

Entry Stored(const std::string& name, std::string data) {
  Entry e;
  e.name = name;
  e.data = std::move(data);
  return e;
}

// Three entries of 100 bytes each: their local headers start at 4, 139 and 274 (30 bytes of
// header, 5 of name), the directory at 409.
std::vector<Entry> ThreeEntries() {
  return {Stored("a.txt", std::string(100, 'a')), Stored("b.txt", std::string(100, 'b')),
          Stored("c.txt", std::string(100, 'c'))};
}

// The parts written as t.z01, t.z02 ... and t.zip (another base name where a test writes
// several sets), in a temporary folder; an unzipper that reads sets over the part named.
class SplitSetTest : public ::testing::Test {
 protected:
  ~SplitSetTest() override { unzipper_.CloseArchive(); }

  // Writes the parts but the one whose index is `left` out.
  void Write(const std::vector<std::string>& parts, const std::string& base = "t",
             std::size_t leftOut = SIZE_MAX) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i == leftOut) continue;
      const std::string extension =
          i + 1 == parts.size() ? ".zip" : (i < 9 ? ".z0" : ".z") + std::to_string(i + 1);
      WriteAll(temp_.Path(base + extension), parts[i]);
    }
  }
  void Open(const std::string& name) {
    unzipper_.SetReadsSplitSets(true);
    unzipper_.OpenArchive(temp_.Path(name));
  }
  std::string Extracted(const std::string& name) {
    TMemoryStream out;
    unzipper_.ExtractToStream(name, &out);
    return std::string(out.Bytes().begin(), out.Bytes().end());
  }

  TempFolder temp_;
  TAbUnZipper unzipper_{nullptr};
};

struct SetCase {
  const char* what;
  std::vector<uint32_t> cuts;
  bool escapeDisks;
  bool descriptorOnB;
};

TEST_F(SplitSetTest, ReadsEveryItemWhereverTheCutsFall) {
  const SetCase cases[] = {
      {"one part, the spanning signature in front", {}, false, false},
      {"cuts between entries", {139, 274, 409}, false, false},
      {"data across two boundaries", {60, 90, 200}, false, false},
      {"a data descriptor across a boundary", {280}, false, true},
      {"the directory across a boundary between its headers", {139, 460}, false, false},
      {"disk numbers escaped to ZIP64's fields", {60, 200}, true, false},
  };
  int index = 0;
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = "s" + std::to_string(index++);
    SplitSet set;
    set.entries = ThreeEntries();
    if (c.descriptorOnB) {
      set.entries[1].flags = 0x0008;
      set.descriptors = {false, true, false};
    }
    set.cuts = c.cuts;
    set.escapeDisks = c.escapeDisks;
    Write(set.Build(), base);
    Open(base + ".zip");
    ASSERT_EQ(unzipper_.GetCount(), 3);
    EXPECT_EQ(Extracted("a.txt"), std::string(100, 'a'));
    EXPECT_EQ(Extracted("b.txt"), std::string(100, 'b'));
    EXPECT_EQ(Extracted("c.txt"), std::string(100, 'c'));
  }
}

TEST_F(SplitSetTest, AnyPartNamesTheSet) {
  SplitSet set;
  set.entries = ThreeEntries();
  set.cuts = {139, 274, 409};
  Write(set.Build());
  for (const char* name : {"t.z01", "t.z03", "t.zip"}) {
    Open(name);
    ASSERT_EQ(unzipper_.GetCount(), 3) << name;
    EXPECT_EQ(Extracted("c.txt"), std::string(100, 'c')) << name;
  }
}

TEST_F(SplitSetTest, RefusesAHeaderAcrossTwoParts) {
  struct StraddleCase {
    const char* what;
    uint32_t cut;
  };
  // 139 + 10: inside b.txt's local header; 409 + 20: inside a.txt's central header.
  for (const StraddleCase& c : {StraddleCase{"local header", 149}, {"central header", 429}}) {
    const std::string base = c.cut == 149 ? "l" : "c";
    SplitSet set;
    set.entries = ThreeEntries();
    set.cuts = {c.cut};
    Write(set.Build(), base);
    try {
      Open(base + ".zip");
      ADD_FAILURE() << c.what << " across parts was read";
    } catch (const EAbZipHeaderStraddles& e) {
      EXPECT_EQ(e.Reason, AbZipHeaderStraddles) << c.what;
    }
  }
}

TEST_F(SplitSetTest, AMissingPartFailsOnlyTheItemsThatLieInIt) {
  // a.txt lies in t.z01; b.txt (local header at 139, 200 bytes of data from 174) runs from
  // t.z02 through t.z03 into t.z04; c.txt (at 374) lies in t.zip. The parts are of unlike
  // lengths, so that no length a missing part could be given by its neighbours is its own.
  struct MissingCase {
    std::size_t leftOut;
    const char* failing;
    const char* missing;
  };
  for (const MissingCase& c : {MissingCase{0, "a.txt", "missing part m0.z01"},
                               MissingCase{2, "b.txt", "missing part m2.z03"}}) {
    const std::string base = "m" + std::to_string(c.leftOut);
    SplitSet set;
    set.entries = ThreeEntries();
    set.entries[1].data = std::string(200, 'b');
    set.cuts = {139, 239, 339, 374};
    Write(set.Build(), base, c.leftOut);
    Open(base + ".zip");
    ASSERT_EQ(unzipper_.GetCount(), 3) << c.missing;
    for (const Entry& entry : set.entries) {
      if (entry.name != c.failing) {
        EXPECT_EQ(Extracted(entry.name), entry.data) << c.missing;
        continue;
      }
      try {
        Extracted(entry.name);
        ADD_FAILURE() << entry.name << " was read without " << c.missing;
      } catch (const EAbZipMissingPart& e) {
        EXPECT_EQ(std::string(e.what()), c.missing);
      }
    }
  }
}

TEST_F(SplitSetTest, WithoutSetReadingAPartIsRefusedAsBefore) {
  SplitSet set;
  set.entries = ThreeEntries();
  set.cuts = {139};
  Write(set.Build());
  for (const char* name : {"t.z01", "t.zip"}) {
    try {
      unzipper_.OpenArchive(temp_.Path(name));
      ADD_FAILURE() << name << " was read";
    } catch (const EAbZipSplitSet& e) {
      EXPECT_EQ(e.ErrorCode, std::string(name) == "t.zip" ? AbZipSplitPart : AbZipSplitFirstPart);
    }
  }
}

TEST_F(SplitSetTest, PartsAreNamedAsTheFilesBesideTheNameGiven) {
  for (const char* file : {"x.exe", "x.z02", "x.zip", "U.Z01", "U.ZIP", "m.z01", "m.zip"})
    WriteAll(temp_.Path(file), "");
  struct NameCase {
    const char* named;
    uint32_t disks;
    std::vector<std::string> parts;
  };
  const NameCase cases[] = {
      // A self-extractor stands first where there is no x.z01.
      {"x.exe", 3, {"x.exe", "x.z02", "x.zip"}},
      {"x.z02", 3, {"x.exe", "x.z02", "x.zip"}},
      // Upper-case files are found from an upper-case name, a missing part named as they are.
      {"U.ZIP", 3, {"U.Z01", "U.Z02", "U.ZIP"}},
      {"m.z01", 2, {"m.z01", "m.zip"}},
      // A set of one part is the file named.
      {"m.zip", 1, {"m.zip"}},
  };
  for (const NameCase& c : cases) {
    const TAbArchiveParts parts = TAbArchiveParts::Of(temp_.Path(c.named));
    std::vector<std::string> expected;
    for (const std::string& part : c.parts) expected.push_back(temp_.Path(part));
    EXPECT_EQ(parts.Shape(), TAbArchiveShape::SplitSet) << c.named;
    EXPECT_EQ(parts.SetParts(c.disks), expected) << c.named;
  }
}

TEST_F(SplitSetTest, AByteSplitIsOneArchiveInPieces) {
  zipbuilder::Archive archive;
  archive.entries = ThreeEntries();
  const std::string whole = archive.Build();
  WriteAll(temp_.Path("b.zip.001"), whole.substr(0, 150));
  WriteAll(temp_.Path("b.zip.002"), whole.substr(150, 150));
  WriteAll(temp_.Path("b.zip.003"), whole.substr(300));
  const TAbArchiveParts parts = TAbArchiveParts::Of(temp_.Path("b.zip.002"));
  EXPECT_EQ(parts.Shape(), TAbArchiveShape::ByteSplit);
  EXPECT_EQ(parts.KnownParts(),
            (std::vector<std::string>{temp_.Path("b.zip.001"), temp_.Path("b.zip.002"),
                                      temp_.Path("b.zip.003")}));
  Open("b.zip.002");
  ASSERT_EQ(unzipper_.GetCount(), 3);
  EXPECT_EQ(Extracted("b.txt"), std::string(100, 'b'));
}

}  // namespace
