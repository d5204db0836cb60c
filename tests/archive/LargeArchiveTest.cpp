// Archives past the limits of 32-bit signed offsets: entries that lie beyond 2 GiB and 4 GiB
// (in sparse files, a hole in front of the entry, so they cost no disk space), and the ZIP64
// records and fields in small archives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbUnZPrc.h"
#include "archive/Abziptyp.h"
#include "archive/ZipBuilder.h"
#include "common/TempFolder.h"
#include "platform/Classes.h"

using namespace tav;

namespace {

using zipbuilder::Bytes;
using zipbuilder::Entry;

// One more than the largest int32_t, so an offset from here on turns negative in a signed 32-bit
// variable. It still fits the unsigned 32-bit fields of a plain ZIP, which end one byte short of
// k4GiB.
constexpr int64_t k2GiB = int64_t{1} << 31;
constexpr int64_t k4GiB = int64_t{1} << 32;

// Writes bytes at a position of a file, leaving a hole in front of them.
void WriteAt(const std::string& path, int64_t position, const std::string& bytes) {
  // Creating the file anew drops what an earlier case wrote, which matters because the loops below
  // reuse one path. An old end record further out would otherwise remain in the file.
  TFileStream file(path, fmCreate);
  file.Seek(position, soFromBeginning);
  file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// One stored entry whose local header lies at `offset`, its directory and end record right
// behind it; all offsets fit 32 bits unsigned.
std::string ArchiveAt(int64_t offset, const Entry& e) {
  // The caller has to write the result at exactly `offset`, because the offsets in the directory
  // and the end record count from the start of the file, hole included.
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
  // With a 7-byte name and no extra field the local header takes 37 bytes. At k2GiB - 40 the data
  // therefore starts 3 bytes below the line and runs over it. The whole archive takes about 150
  // bytes, so the 200 in the first and last case keeps even the end record below the limit.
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
    // A sign-extended 32-bit read would fail here: k4GiB - 200 would come back as -200.
    EXPECT_EQ(item->GetRelativeOffset(), c.offset);
    EXPECT_EQ(item->GetUncompressedSize(), static_cast<int64_t>(e.data.size()));
    TMemoryStream out;
    AbUnzipToStream(&zip, item, &out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), e.data);
    EXPECT_NO_THROW(AbTestZipItem(&zip, item));
  }
}

std::string Contents(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// A small entry for the ZIP64 tests. Each test sets the escape flags it needs, so the 64-bit
// fields are used although the values are tiny.
zipbuilder::Zip64Archive OneZip64Entry() {
  zipbuilder::Zip64Archive a;
  a.entry.name = "big.txt";
  a.entry.data = "stands in for more than 4 GiB";
  return a;
}

TEST(LargeArchive, EntriesBeyondFourGiBThroughZip64) {
  // The local header below 4 GiB with its data across the line, and wholly above it.
  TempFolder folder;
  for (const int64_t offset : {k4GiB - 20, k4GiB + 10}) {
    SCOPED_TRACE(offset);
    zipbuilder::Zip64Archive a = OneZip64Entry();
    // Build returns only the bytes from the local header on, so it has to be told where WriteAt
    // will put them.
    a.offset = static_cast<uint64_t>(offset);
    // k4GiB - 20 still fits the 32-bit offset field and stays there; k4GiB + 10 has to move to the
    // extra field.
    a.escapeOffset = offset >= k4GiB;
    // Needed for both offsets: even when the local header starts 20 bytes below 4 GiB, the
    // directory behind header and data begins above it.
    a.escapeEnd = true;
    const std::string path = folder.Path("far64.zip");
    WriteAt(path, offset, a.Build());
    TFileStream stream(path, fmOpenRead | fmShareDenyNone);
    TAbZipArchive zip(&stream, "far64.zip");
    zip.Load();
    ASSERT_EQ(zip.GetItemCount(), 1);
    EXPECT_TRUE(zip.GetIsZip64());
    EXPECT_EQ(zip.GetItem(0)->GetRelativeOffset(), offset);
    TMemoryStream out;
    AbUnzipToStream(&zip, zip.GetItem(0), &out);
    EXPECT_EQ(Contents(out), a.entry.data);
    EXPECT_NO_THROW(AbTestZipItem(&zip, zip.GetItem(0)));
  }
}

// ---------------------------------------------------------------------------------------------
// ZIP64 records in small archives

struct Zip64Case {
  const char* what;
  // Applied to a fresh OneZip64Entry, so no case sees the settings of another.
  std::function<void(zipbuilder::Zip64Archive&)> change;
};

TEST(Zip64, RecordsAndTheExtraFieldRead) {
  // The ZIP64 extra field holds only the values whose 32-bit fields are escaped, in the fixed
  // order uncompressed size, compressed size, offset, disk number. A value's place thus depends on
  // which others are present: with only the compressed size escaped, it comes first. The
  // single-field cases catch a reader that assumes fixed places.
  const Zip64Case cases[] = {
      {"ZIP64 end records, nothing escaped (zip -fz)", [](auto&) {}},
      {"both sizes in the extra field",
       [](auto& a) { a.escapeUncompressed = a.escapeCompressed = true; }},
      {"only the uncompressed size", [](auto& a) { a.escapeUncompressed = true; }},
      {"only the compressed size", [](auto& a) { a.escapeCompressed = true; }},
      {"only the offset", [](auto& a) { a.escapeOffset = true; }},
      {"sizes, offset and disk number",
       [](auto& a) {
         a.escapeUncompressed = a.escapeCompressed = a.escapeOffset = a.escapeDisk = true;
       }},
      {"local header with ZIP64 sizes", [](auto& a) { a.localZip64 = true; }},
      {"end record fields escaped", [](auto& a) { a.escapeEnd = true; }},
      {"everything escaped",
       [](auto& a) {
         a.escapeUncompressed = a.escapeCompressed = a.escapeOffset = true;
         a.localZip64 = a.escapeEnd = true;
       }},
      {"extra field without ZIP64 end records",
       [](auto& a) {
         a.endRecords = false;
         a.escapeUncompressed = a.escapeCompressed = a.escapeOffset = true;
       }},
      {"other blocks around the ZIP64 block",
       [](auto& a) {
         a.escapeCompressed = true;
         const uint64_t size = a.entry.data.size();
         // The lengths 9 and 4 are explicit because the literals contain zero bytes, which would
         // end a C string early. "UT" declares 5 data bytes and "ux" none, so the reader has to
         // step from block to block by the declared lengths to find the ZIP64 one.
         a.extra = std::string("UT\x05\0\x03\x01\x02\x03\x04", 9) + zipbuilder::Zip64Extra({size}) +
                   std::string("ux\0\0", 4);
       }},
  };
  for (const Zip64Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipbuilder::Zip64Archive a = OneZip64Entry();
    c.change(a);
    TMemoryStream stream;
    const std::string bytes = a.Build();
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    TAbZipArchive zip(&stream, "zip64.zip");
    zip.Load();
    ASSERT_EQ(zip.GetItemCount(), 1);
    TAbZipItem* item = zip.GetItem(0);
    // The flag follows the ZIP64 end records alone: an entry with escaped fields but no such
    // records is still read in full, yet the archive doesn't count as ZIP64.
    EXPECT_EQ(zip.GetIsZip64(), a.endRecords);
    EXPECT_EQ(zip.GetEndRecord().EntryCount, 1);
    EXPECT_EQ(item->GetUncompressedSize(), static_cast<int64_t>(a.entry.data.size()));
    EXPECT_EQ(item->GetCompressedSize(), static_cast<int64_t>(a.entry.data.size()));
    EXPECT_EQ(item->GetRelativeOffset(), 0);
    EXPECT_NO_THROW(AbTestZipItem(&zip, item));
    TMemoryStream out;
    AbUnzipToStream(&zip, item, &out);
    EXPECT_EQ(Contents(out), a.entry.data);
  }
}

TEST(Zip64, DataDescriptorWithEightByteSizes) {
  // CRC, compressed size, uncompressed size. The compressed size needs more than 32 bits, so a
  // reader that cut it short would return 0x23456789.
  const std::string fields =
      Bytes().U32(0x11223344).Str() + zipbuilder::U64(0x123456789ull) + zipbuilder::U64(7);
  // The signature in front of a data descriptor is optional in the format, so the same fields must
  // load with and without it.
  for (const bool signature : {false, true}) {
    SCOPED_TRACE(signature);
    TMemoryStream memory;
    const std::string bytes = (signature ? Bytes().U32(0x08074B50).Str() : "") + fields + "next";
    memory.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    memory.SetPosition(0);
    TAbZipDataDescriptor dd;
    dd.LoadFromStream(memory, true);
    EXPECT_EQ(memory.GetPosition(), signature ? 24 + 4 : 24);
    EXPECT_EQ(dd.CRC32, 0x11223344);
    EXPECT_EQ(dd.CompressedSize, 0x123456789);
    EXPECT_EQ(dd.UncompressedSize, 7);
  }
}

TEST(Zip64, AHugeUncompressedSizeAsksForNoMemoryInAdvance) {
  zipbuilder::Zip64Archive a = OneZip64Entry();
  a.escapeUncompressed = true;
  // Holds one value, as only the uncompressed size is escaped. 2^62 is still positive as int64_t
  // but far beyond what could be allocated, so reserving the declared size before decoding would
  // fail.
  a.extra = zipbuilder::Zip64Extra({uint64_t{1} << 62});
  TMemoryStream stream;
  const std::string bytes = a.Build();
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  TAbZipArchive zip(&stream, "huge.zip");
  zip.Load();
  EXPECT_EQ(zip.GetItem(0)->GetUncompressedSize(), int64_t{1} << 62);
  // Only the CRC decides about the output.
  TMemoryStream out;
  AbUnzipToStream(&zip, zip.GetItem(0), &out);
  // The 29 bytes really stored come out without an exception, although the declared size is 2^62.
  EXPECT_EQ(Contents(out), a.entry.data);
}

}  // namespace
