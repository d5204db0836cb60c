// Archives past the limits of 32-bit signed offsets: entries that lie beyond 2 GiB and 4 GiB.
// The files are sparse (a hole in front of the entry), so they cost no disk space.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbUnZPrc.h"
#include "archive/Abziptyp.h"
#include "archive/ZipBuilder.h"
#include "common/TempFolder.h"
#include "platform/Classes.h"

namespace {

using zipbuilder::Bytes;
using zipbuilder::Entry;

constexpr int64_t k2GiB = int64_t{1} << 31;
constexpr int64_t k4GiB = int64_t{1} << 32;

// Writes bytes at a position of a file, leaving a hole in front of them.
void WriteAt(const std::string& path, int64_t position, const std::string& bytes) {
  TFileStream file(path, fmCreate);
  file.Seek(position, soFromBeginning);
  file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// One stored entry whose local header lies at `offset`, its directory and end record right
// behind it; all offsets fit 32 bits unsigned.
std::string ArchiveAt(int64_t offset, const Entry& e) {
  const std::string local = zipbuilder::LocalHeader(e) + e.data;
  const std::string central = zipbuilder::CentralHeader(e, static_cast<uint32_t>(offset));
  zipbuilder::EndFields end;
  end.entriesThisDisk = end.entryCount = 1;
  end.directorySize = static_cast<uint32_t>(central.size());
  end.directoryOffset = static_cast<uint32_t>(offset + static_cast<int64_t>(local.size()));
  return local + central + zipbuilder::EndRecord(end);
}

TEST(LargeArchive, EntriesBeyondTwoGiBNeedNoZip64) {
  struct Case {
    const char* what;
    int64_t offset;
  };
  const Case cases[] = {
      {"just under 2 GiB", k2GiB - 200},
      {"data across 2 GiB", k2GiB - 40},
      {"just over 2 GiB", k2GiB + 10},
      {"end record just under 4 GiB", k4GiB - 200},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e;
    e.name = "far.txt";
    e.data = "bytes that lie far out in the archive";
    const std::string path = folder.Path("far.zip");
    WriteAt(path, c.offset, ArchiveAt(c.offset, e));
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    TAbZipArchive zip(&stream, "far.zip");
    zip.Load();
    ASSERT_EQ(zip.GetItemCount(), 1);
    TAbZipItem* item = zip.GetItem(0);
    EXPECT_EQ(item->GetRelativeOffset(), c.offset);
    EXPECT_EQ(item->GetUncompressedSize(), static_cast<int64_t>(e.data.size()));
    TMemoryStream out;
    AbUnzipToStream(&zip, item, &out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), e.data);
    EXPECT_NO_THROW(AbTestZipItem(&zip, item));
  }
}

}  // namespace
