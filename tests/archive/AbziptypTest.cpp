/*
 * Checks how ZIP archives are read, from single records up to whole files. Most tests describe an
 * archive with zipbuilder, change a length, offset or flag, and hand the bytes to a MemoryZip,
 * whose Load must fill the item list or throw the expected exception. The stream position, the
 * status and the items left after a failure are part of what is checked. The last tests open
 * archives written by other programs and compare their items with tables through ExpectItems.
 */
#include "archive/Abziptyp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/ZipBuilder.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "common/TestFiles.h"

using namespace tav;

namespace {

using zipbuilder::Archive;
using zipbuilder::Bytes;
using zipbuilder::Entry;

// Clear comes first because tests fill one stream several times; without it a shorter record would
// be followed by the tail of the longer one before it, and truncation tests would find bytes to
// read.
void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

// Built from iterators, so zero bytes in a binary file do not end the string.
std::string ReadFile(const std::string& path) {
  TMemoryStream memory;
  memory.LoadFromFile(path);
  return std::string(memory.Bytes().begin(), memory.Bytes().end());
}

// Writes low byte first, as ZIP stores its numbers: 5 becomes 05 00. It overwrites two bytes in
// place and does not check the range, so at + 1 must lie inside the string.
void PutU16(std::string& bytes, std::size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// An archive over bytes held by the test.
struct MemoryZip {
  explicit MemoryZip(const std::string& bytes) : archive(&stream, "memory.zip") {
    Fill(stream, bytes);
  }
  // Must stay declared before the archive, which gets its address on construction: members are
  // built in this order and destroyed in reverse, so the stream outlives the archive. The bytes
  // are filled in after the archive exists, which works because reading starts with Load.
  TMemoryStream stream;
  TAbZipArchive archive;
};

// ---------------------------------------------------------------------------------------------
// Records

TEST(AbZipRecords, LocalHeaderFields) {
  Entry e;
  e.name = "dir/file.txt";
  e.extra = "XY\x00Z";
  e.extra.resize(4);
  e.versionNeeded = 0x0314;
  e.flags = 0x0809;
  e.method = 8;
  e.time = 0x1234;
  e.date = 0x5678;
  e.crcGiven = true;
  e.crc = 0xDEADBEEF;
  e.data = "12345";
  TMemoryStream memory;
  // The four bytes of junk make the record start away from offset 0, so loading has to read from
  // the current position.
  Fill(memory, "junk" + zipbuilder::LocalHeader(e) + e.data);
  memory.SetPosition(4);
  TAbZipLocalFileHeader header;
  header.LoadFromStream(memory);
  // Four bytes of junk, 30 fixed bytes, a 12-byte name and 4 bytes of extra field: the stream must
  // stop at 50, the first byte of the entry's data.
  EXPECT_EQ(memory.GetPosition(), 4 + 30 + 12 + 4);
  EXPECT_TRUE(header.GetValid());
  EXPECT_EQ(header.VersionNeededToExtract, 0x0314);
  EXPECT_EQ(header.GeneralPurposeBitFlag, 0x0809);
  EXPECT_EQ(header.CompressionMethod, 8);
  EXPECT_EQ(header.LastModFileTime, 0x1234);
  EXPECT_EQ(header.LastModFileDate, 0x5678);
  // The value has its top bit set and the field is signed, so the expected number goes through the
  // same cast; compared as unsigned it would not match.
  EXPECT_EQ(header.CRC32, static_cast<int32_t>(0xDEADBEEFu));
  EXPECT_EQ(header.CompressedSize, 5);
  EXPECT_EQ(header.UncompressedSize, 5);
  EXPECT_EQ(header.NameLength, 12);
  EXPECT_EQ(header.FileName, "dir/file.txt");
  ASSERT_TRUE(header.ExtraField.has_value());
  EXPECT_EQ(*header.ExtraField, e.extra);
}

TEST(AbZipRecords, CentralHeaderFieldsAndLength) {
  Entry e;
  e.name = "0123456789";
  e.extra = std::string("ab\0cd", 5);
  e.comment = "xyz";
  e.versionMadeBy = 0x0B17;
  e.diskNumberStart = 2;
  e.internalAttributes = 1;
  e.externalAttributes = 0x81A40000u;
  TMemoryStream memory;
  Fill(memory, zipbuilder::CentralHeader(e, 0x80000010u) + "after");
  TAbZipItem item;
  item.LoadFromStream(memory);
  // 46 fixed bytes + 10 of name + 5 of extra field + 3 of comment = 64. The word "after" must stay
  // unread, or the next directory entry would be read from the wrong place.
  EXPECT_EQ(memory.GetPosition(), 64);
  EXPECT_EQ(item.GetVersionMadeBy(), 0x0B17);
  EXPECT_EQ(item.GetDiskNumberStart(), 2);
  EXPECT_EQ(item.GetInternalFileAttributes(), 1);
  EXPECT_EQ(item.GetExternalFileAttributes(), static_cast<int32_t>(0x81A40000u));
  EXPECT_EQ(item.GetRelativeOffset(), 0x80000010);  // read unsigned
  EXPECT_EQ(item.GetFileName(), "0123456789");
  EXPECT_EQ(item.GetExtraField(), "ab");  // text ends at the first zero byte
  // The record itself keeps all five bytes, zero included; the cut at the zero happens in the text
  // getter alone.
  EXPECT_EQ(item.GetDirectoryEntry().ExtraField->size(), 5u);
  EXPECT_EQ(item.GetFileComment(), "xyz");
  EXPECT_EQ(item.GetCRC32(), static_cast<int32_t>(zipbuilder::Crc32("")));
}

TEST(AbZipRecords, EmptyVariableParts) {
  Entry e;
  e.name = "";
  TMemoryStream memory;
  Fill(memory, zipbuilder::CentralHeader(e, 0));
  TAbZipItem item;
  item.LoadFromStream(memory);
  EXPECT_EQ(memory.GetPosition(), 46);
  EXPECT_TRUE(item.GetDirectoryEntry().FileName.empty());
  // A part of length zero is absent, not an empty string, while the item's text getter below turns
  // the absent part into "".
  EXPECT_FALSE(item.GetDirectoryEntry().ExtraField.has_value());
  EXPECT_FALSE(item.GetDirectoryEntry().FileComment.has_value());
  EXPECT_EQ(item.GetFileName(), "");
  EXPECT_EQ(item.GetExtraField(), "");

  zipbuilder::EndFields end;
  TMemoryStream endMemory;
  Fill(endMemory, zipbuilder::EndRecord(end));
  TAbZipDirectoryFileFooter footer;
  footer.LoadFromStream(endMemory);
  EXPECT_EQ(endMemory.GetPosition(), 22);
  EXPECT_EQ(footer.Comment, "");
}

// An item's name, extra field and comment share one run of bytes: a setter that changes one
// of them, or a field the name's conversion depends on, keeps the others as they were.
TEST(AbZipItem, SettersKeepTheOtherParts) {
  Entry e;
  e.name = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt";  // zażółć.txt in UTF-8
  e.flags = 0x0800;
  e.extra = std::string("ab\0cd", 5);
  e.comment = "note";
  TMemoryStream memory;
  Fill(memory, zipbuilder::CentralHeader(e, 7));
  TAbZipItem item;
  // The offset 7 given to the builder is checked at the very end, to show that none of the setters
  // in between touched it.
  item.LoadFromStream(memory);
  const std::string converted = Utf8ToAnsi(e.name);
  EXPECT_EQ(item.GetFileName(), converted);

  item.SetFileComment("a longer comment than before");
  EXPECT_EQ(item.GetFileName(), converted);
  EXPECT_EQ(item.ExtraFieldBytes(), e.extra);
  item.SetExtraField("xyz");
  EXPECT_EQ(item.GetFileComment(), "a longer comment than before");
  EXPECT_EQ(item.GetFileName(), converted);
  // Changing the flag must convert the name again from its stored bytes, not from the text made
  // earlier, or the result would be a conversion of a conversion.
  item.SetGeneralPurposeBitFlag(0);  // no longer UTF-8 by its flag: as OEM text (made by DOS)
  EXPECT_EQ(item.GetFileName(), OemToAnsiText(e.name));
  // The qualified call goes to the base class, which returns the stored bytes unconverted.
  EXPECT_EQ(item.TAbArchiveItem::GetFileName(), e.name);
  item.SetFileName("plain.txt");
  EXPECT_EQ(item.GetFileName(), "plain.txt");
  // Setting the file name also renews the disk name. The opposite does not hold: the assignment
  // below moves the disk name to another folder, and the stored name remains "plain.txt".
  EXPECT_EQ(item.DiskName, "plain.txt");
  item.DiskName = "C:\\out\\other.txt";
  EXPECT_EQ(item.DiskName, "C:\\out\\other.txt");
  EXPECT_EQ(item.GetExtraField(), "xyz");
  EXPECT_EQ(item.GetFileComment(), "a longer comment than before");
  const TAbZipDirectoryFileHeader entry = item.GetDirectoryEntry();
  EXPECT_EQ(entry.FileName, "plain.txt");
  // The length fields must follow the setters: "plain.txt" has 9 bytes, "xyz" has 3 and the
  // comment has 28. Lengths left from the loaded entry would split the shared bytes in the wrong
  // places.
  EXPECT_EQ(entry.NameLength, 9);
  EXPECT_EQ(entry.ExtraLength, 3);
  EXPECT_EQ(entry.CommentLength, 28);
  EXPECT_EQ(entry.RelativeOffset, 7);
}

TEST(AbZipRecords, EndRecordAndDataDescriptor) {
  zipbuilder::EndFields end;
  end.thisDisk = 1;
  end.directoryStartDisk = 2;
  end.entriesThisDisk = 3;
  end.entryCount = 4;
  end.directorySize = 5;
  end.directoryOffset = 0xFFFFFFF0u;
  end.comment = std::string("no\0check", 8);
  TMemoryStream memory;
  Fill(memory, zipbuilder::EndRecord(end) + "trailing");
  TAbZipDirectoryFileFooter footer;
  footer.LoadFromStream(memory);
  // 22 fixed bytes and a comment of 8, one of them zero, make 30. The comment's length comes from
  // its length field, so neither the zero byte nor the trailing text changes where it ends.
  EXPECT_EQ(memory.GetPosition(), 30);
  EXPECT_EQ(footer.ThisDiskNumber, 1);
  EXPECT_EQ(footer.DirectoryStartDisk, 2);
  EXPECT_EQ(footer.EntriesThisDisk, 3);
  EXPECT_EQ(footer.EntryCount, 4);
  EXPECT_EQ(footer.CentralDirectorySize, 5);
  EXPECT_EQ(footer.CentralDirectoryOffset, 0xFFFFFFF0);  // read unsigned
  EXPECT_EQ(footer.Comment, end.comment);

  Bytes descriptor;
  // Four numbers are written and three are read: CRC, packed size and unpacked size take 12 bytes,
  // so the 99 stays in the stream. The packed size has its top bit set to show that it is read
  // unsigned.
  descriptor.U32(0x11223344).U32(0x80000000u).U32(7).U32(99);
  Fill(memory, descriptor.Str());
  TAbZipDataDescriptor dd;
  dd.LoadFromStream(memory);
  EXPECT_EQ(memory.GetPosition(), 12);
  EXPECT_EQ(dd.CRC32, 0x11223344);
  EXPECT_EQ(dd.CompressedSize, 0x80000000);
  EXPECT_EQ(dd.UncompressedSize, 7);
}

TEST(AbZipRecords, Questions) {
  const struct {
    // The kind comes from the low byte of the method, so 0x0108 counts as deflated just as 8 does.
    uint16_t method, flags;
    int32_t packed, unpacked;
    TAbZipCompressionMethod kind;
    // Bit 3 of the flags counts for deflated entries: flags 8 give true with method 8, but false
    // with methods 0 and 6.
    bool dataDescriptor;
    // For deflated entries bits 1 and 2 choose the option: 0 normal, 2 maximum, 4 fast, 6 super
    // fast. With other methods the answer is doInvalid.
    TAbZipDeflationOption deflation;
    // For imploded entries bit 1 chooses between 4K and 8K and bit 2 between 2 and 3 trees, so the
    // same flag bits mean something else than they do for deflate.
    TAbZipDictionarySize dictionary;
    uint8_t trees;
    // The percentage saved. An encrypted entry first loses its 12 header bytes: 112 - 12 = 100 of
    // 200 gives 50. Data that grew gives a negative value, 300 of 200 being -50, and an unpacked
    // size of zero or less gives 0 instead of a division.
    double ratio;
  } cases[] = {
      {0x0108, 0, 50, 100, cmDeflated, false, doNormal, dsInvalid, 0, 50.0},
      {8, 8, 50, 100, cmDeflated, true, doNormal, dsInvalid, 0, 50.0},
      {0, 8, 100, 100, cmStored, false, doInvalid, dsInvalid, 0, 0.0},
      {8, 2, 0, 0, cmDeflated, false, doMaximum, dsInvalid, 0, 0.0},
      {8, 4, 0, 0, cmDeflated, false, doFast, dsInvalid, 0, 0.0},
      {8, 6, 0, 0, cmDeflated, false, doSuperFast, dsInvalid, 0, 0.0},
      {6, 0, 0, 0, cmImploded, false, doInvalid, ds4K, 2, 0.0},
      {6, 2, 0, 0, cmImploded, false, doInvalid, ds8K, 2, 0.0},
      {6, 4, 0, 0, cmImploded, false, doInvalid, ds4K, 3, 0.0},
      {6, 8, 0, 0, cmImploded, false, doInvalid, ds4K, 2, 0.0},
      {8, 1, 112, 200, cmDeflated, false, doNormal, dsInvalid, 0, 50.0},
      {0, 0, 300, 200, cmStored, false, doInvalid, dsInvalid, 0, -50.0},
      {0, 0, 5, -1, cmStored, false, doInvalid, dsInvalid, 0, 0.0},
  };
  for (const auto& c : cases) {
    TAbZipLocalFileHeader h;
    h.CompressionMethod = c.method;
    h.GeneralPurposeBitFlag = c.flags;
    h.CompressedSize = c.packed;
    h.UncompressedSize = c.unpacked;
    SCOPED_TRACE(testing::Message() << "method " << c.method << " flags " << c.flags);
    EXPECT_EQ(h.GetCompressionMethod(), c.kind);
    EXPECT_EQ(h.GetEncrypted(), (c.flags & 1) != 0);
    EXPECT_EQ(h.GetDataDescriptor(), c.dataDescriptor);
    EXPECT_EQ(h.GetDeflationOption(), c.deflation);
    EXPECT_EQ(h.GetDictionarySize(), c.dictionary);
    EXPECT_EQ(h.GetShannonFanoTreeCount(), c.trees);
    EXPECT_DOUBLE_EQ(h.GetCompressionRatio(), c.ratio);
  }
}

// A record with another record's signature is read whole and then refused.
TEST(AbZipRecords, WrongSignature) {
  Entry e;
  e.name = "name";
  e.extra = "extra";
  e.comment = "comment";
  const std::string central = zipbuilder::CentralHeader(e, 0, 0x04034B50);
  const std::string local = zipbuilder::LocalHeader(e, 0x02014B50);
  std::string end = zipbuilder::EndRecord({});
  // Changes the last signature byte from 06 to 07; the lengths stay intact, so the signature is
  // the sole reason to refuse the record.
  end[3] = 0x07;
  TMemoryStream memory;
  Fill(memory, central);
  TAbZipDirectoryFileHeader centralHeader;
  EXPECT_THROW(centralHeader.LoadFromStream(memory), EAbZipInvalid);
  EXPECT_EQ(memory.GetPosition(), static_cast<int64_t>(central.size()));
  // The fields are already filled in when the exception is thrown.
  EXPECT_EQ(centralHeader.FileName, "name");
  Fill(memory, local);
  TAbZipLocalFileHeader localHeader;
  EXPECT_THROW(localHeader.LoadFromStream(memory), EAbZipInvalid);
  EXPECT_EQ(memory.GetPosition(), static_cast<int64_t>(local.size()));
  Fill(memory, end);
  TAbZipDirectoryFileFooter footer;
  EXPECT_THROW(footer.LoadFromStream(memory), EAbZipInvalid);
  EXPECT_EQ(memory.GetPosition(), 22);
}

// Records cut anywhere, and length fields that promise more than the stream holds.
TEST(AbZipRecords, TruncatedRecordsRaiseReadErrors) {
  Entry e;
  e.name = "name.txt";
  e.extra = "extra";
  e.comment = "comment";
  zipbuilder::EndFields endFields;
  endFields.comment = "archive comment";
  const std::string central = zipbuilder::CentralHeader(e, 0);
  const std::string local = zipbuilder::LocalHeader(e);
  const std::string end = zipbuilder::EndRecord(endFields);
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{21}, std::size_t{29},
                          std::size_t{45}, std::size_t{50}, std::size_t{56}, std::size_t{60}}) {
    TMemoryStream memory;
    // The central record has 46 + 8 + 5 + 7 = 66 bytes, the local one 30 + 8 + 5 = 43 and the end
    // record 22 + 15 = 37. The condition skips cuts that would not shorten a record. For the
    // central one 50 falls inside the name, 56 inside the extra field and 60 inside the comment.
    if (cut < central.size()) {
      Fill(memory, central.substr(0, cut));
      TAbZipDirectoryFileHeader h;
      EXPECT_THROW(h.LoadFromStream(memory), EReadError) << "central cut at " << cut;
    }
    if (cut < local.size()) {
      Fill(memory, local.substr(0, cut));
      TAbZipLocalFileHeader h;
      EXPECT_THROW(h.LoadFromStream(memory), EReadError) << "local cut at " << cut;
    }
    if (cut < end.size()) {
      Fill(memory, end.substr(0, cut));
      TAbZipDirectoryFileFooter f;
      EXPECT_THROW(f.LoadFromStream(memory), EReadError) << "end cut at " << cut;
    }
    if (cut < 12) {
      Fill(memory, std::string(cut, 'd'));
      TAbZipDataDescriptor d;
      EXPECT_THROW(d.LoadFromStream(memory), EReadError) << "descriptor cut at " << cut;
    }
  }
  // Maximal lengths over a short stream.
  std::string longName = central;
  // Offset 28 of a central header holds the name length and offset 32 the comment length. Each now
  // promises 65,535 bytes where the whole stream has 66, which must end in a read error and not in
  // a string filled with whatever was there.
  PutU16(longName, 28, 0xFFFF);
  std::string longComment = central;
  PutU16(longComment, 32, 0xFFFF);
  for (const std::string& bytes : {longName, longComment}) {
    TMemoryStream memory;
    Fill(memory, bytes);
    TAbZipDirectoryFileHeader h;
    EXPECT_THROW(h.LoadFromStream(memory), EReadError);
  }
}

// ---------------------------------------------------------------------------------------------
// Finding the end record

struct TailCase {
  const char* what;
  int64_t size;
  std::vector<int64_t> signatures;  // positions of 50 4B 05 06 in a stream of 'x'
  // -1 when nothing is found. The search goes from the end of the stream backwards in windows of
  // 28 bytes but looks forward within one, so 80 wins over 10 while 73 wins over 80. In a stream
  // of 5000 bytes it gives up past 2044 bytes from the end.
  int64_t expected;
};

TEST(AbZipArchive, FindCDTailWindows) {
  const TailCase cases[] = {
      {"empty stream", 0, {}, -1},
      {"three bytes", 3, {}, -1},
      {"only a signature", 4, {0}, 0},
      {"last four bytes", 100, {96}, 96},
      {"first byte of the last 28", 100, {72}, 72},
      {"across the first window border", 100, {70}, 70},
      {"across a later border", 5000, {5000 - 28 * 5 - 2}, 5000 - 28 * 5 - 2},
      {"window nearest the end wins", 100, {10, 80}, 80},
      {"nearest the window start wins", 100, {73, 80}, 73},
      {"2044 bytes before the end", 5000, {5000 - 2044}, 5000 - 2044},
      {"2045 bytes before the end", 5000, {5000 - 2045}, -1},
      {"start of a 2048-byte stream", 2048, {0}, 0},
      {"start of a 2049-byte stream", 2049, {0}, -1},
      {"last window of a 2049-byte stream", 2049, {5}, 5},
      {"short stream, window at its start", 30, {0}, 0},
      {"no signature", 3000, {}, -1},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes(static_cast<std::size_t>(c.size), 'x');
    // Replaces four bytes with four, so the stream keeps its size and the other positions stay
    // valid.
    for (int64_t at : c.signatures) bytes.replace(static_cast<std::size_t>(at), 4, "PK\x05\x06");
    MemoryZip zip(bytes);
    EXPECT_EQ(zip.archive.FindCDTail(), c.expected);
    // On success the stream must stand on the signature, ready for the end record to be read.
    // After a miss the position is left open.
    if (c.expected >= 0) {
      EXPECT_EQ(zip.stream.GetPosition(), c.expected);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

Archive TwoEntries() {
  // The base of most loading tests, which rely on its sizes: the first entry takes 30 + 5 + 60 =
  // 95 bytes, so the second local header starts at 95. Changing a name or the data here moves the
  // offsets expected further down.
  Archive a;
  Entry first;
  first.name = "a.txt";
  first.data = std::string(60, '\0');  // zeros: read as a record they carry no lengths
  Entry second;
  second.name = "b/c.txt";
  second.data = "world";
  a.entries = {first, second};
  return a;
}

// ZipInvalid stands for contents that contradict each other, ReadError for a stream that ended
// before a record did. Spanning is an exception outside the engine's own family.
enum class Outcome { Loads, Spanning, ZipInvalid, ReadError };

struct LoadCase {
  const char* what;
  std::function<std::string()> bytes;
  Outcome outcome;
  // The status after Load, also when it threw. It becomes asInvalid where no end record was found,
  // while a failure later in the directory leaves asIdle.
  TAbArchiveStatus status;
  // Items that remain after Load. Those read before a failure stay in the list, so this can be
  // above zero for an archive that did not load.
  int32_t items;
};

// The change is made before Build, so whatever the builder works out itself already fits the
// changed archive; a wrong value survives when its "given" switch is set along with it.
std::string WithEnd(std::function<void(Archive&)> change) {
  Archive a = TwoEntries();
  change(a);
  return a.Build();
}

// Offset of the n-th central header of TwoEntries() built with `a`'s settings.
std::size_t CentralHeaderAt(const std::string& bytes, int n) {
  // Each search restarts 4 bytes further on, past the signature just found. It counts on the
  // entries' data not holding that signature and on there being more than n headers, as a failed
  // search is not handled.
  std::size_t at = bytes.find("PK\x01\x02");
  for (int i = 0; i < n; ++i) at = bytes.find("PK\x01\x02", at + 4);
  return at;
}

TEST(AbZipArchive, LoadOutcomes) {
  const std::string good = TwoEntries().Build();
  const std::size_t directoryStart = CentralHeaderAt(good, 0);
  const LoadCase cases[] = {
      {"well formed", [&] { return good; }, Outcome::Loads, asIdle, 2},
      {"zero-length file", [] { return std::string(); }, Outcome::Loads, asIdle, 0},
      {"only an end record", [] { return zipbuilder::EndRecord({}); }, Outcome::Loads, asIdle, 0},
      {"spanned set marker", [&] { return "PK\x07\x08" + good; }, Outcome::Spanning, asIdle, 0},
      // Its directory offset now lies past the end record.
      {"starts with a central header", [&] { return good.substr(directoryStart); },
       Outcome::ZipInvalid, asIdle, 0},
      {"one byte", [] { return std::string("P"); }, Outcome::ZipInvalid, asInvalid, 0},
      {"two bytes PK", [] { return std::string("PK"); }, Outcome::ZipInvalid, asInvalid, 0},
      {"no end record", [&] { return good.substr(0, good.size() - 22); }, Outcome::ZipInvalid,
       asInvalid, 0},
      {"comment of 2022 bytes",
       [] { return WithEnd([](Archive& a) { a.end.comment = std::string(2022, 'c'); }); },
       Outcome::Loads, asIdle, 2},
      {"comment of 2023 bytes",
       [] { return WithEnd([](Archive& a) { a.end.comment = std::string(2023, 'c'); }); },
       Outcome::Loads, asIdle, 2},
      {"end record cut to its signature", [&] { return good.substr(0, good.size() - 18); },
       Outcome::ReadError, asIdle, 0},
      {"end record cut by one byte", [&] { return good.substr(0, good.size() - 1); },
       Outcome::ReadError, asIdle, 0},
      {"comment length past the end",
       [] {
         // The length field promises 65,535 bytes of comment while the archive ends right after
         // it.
         return WithEnd([](Archive& a) {
           a.end.commentLengthGiven = true;
           a.end.commentLength = 0xFFFF;
         });
       },
       Outcome::ReadError, asIdle, 0},
      {"signature inside the comment's last bytes",
       [] { return WithEnd([](Archive& a) { a.end.comment = "12345PK\x05\x06xyz"; }); },
       Outcome::ReadError, asIdle, 0},
      {"directory offset 0x80000000",
       [] {
         // Read as unsigned this lies far past the end record; read as signed it would turn
         // negative and could slip under a check for offsets that are too large.
         return WithEnd([](Archive& a) {
           a.directoryOffsetGiven = true;
           a.end.directoryOffset = 0x80000000u;
         });
       },
       Outcome::ZipInvalid, asIdle, 0},
      {"directory offset 0xFFFFFFFF",
       [] {
         return WithEnd([](Archive& a) {
           a.directoryOffsetGiven = true;
           a.end.directoryOffset = 0xFFFFFFFFu;
         });
       },
       Outcome::ZipInvalid, asIdle, 0},
      {"directory offset past the end record",
       [] {
         return WithEnd([](Archive& a) {
           a.directoryOffsetGiven = true;
           a.end.directoryOffset = 100000;
         });
       },
       Outcome::ZipInvalid, asIdle, 0},
      {"directory offset into entry data",
       [] {
         return WithEnd([](Archive& a) {
           a.directoryOffsetGiven = true;
           // Offset 35 is the first byte after the 30-byte header and the name "a.txt". The 60
           // zeros there are enough for a 46-byte record whose lengths are all zero, so the record
           // can be read in full and it is its signature that is wrong.
           a.end.directoryOffset = 30 + 5;  // the first entry's zero data
         });
       },
       Outcome::ZipInvalid, asIdle, 0},
      {"directory offset at a local header",
       [] {
         return WithEnd([](Archive& a) {
           a.directoryOffsetGiven = true;
           a.end.directoryOffset = 0;
           // Without a name the local header is followed by zeros. Read as a central header, its
           // three length fields then fall on zero bytes and the record fits; with "a.txt" left in
           // place they would fall on letters and promise thousands of bytes.
           a.entries[0].name = "";
         });
       },
       Outcome::ZipInvalid, asIdle, 0},
      {"zero bytes between directory and end record",
       [] { return WithEnd([](Archive& a) { a.beforeEnd = std::string(46, '\0'); }); },
       Outcome::ZipInvalid, asIdle, 2},
      {"a few bytes between directory and end record",
       [] { return WithEnd([](Archive& a) { a.beforeEnd = std::string(10, '\0'); }); },
       Outcome::ReadError, asIdle, 2},
      {"last entry runs into the end record",
       [&] {
         std::string bytes = good;
         // Offset 32 is the comment length. The second entry now claims the first 5 bytes of the
         // end record, so both items are listed before the overlap shows.
         PutU16(bytes, CentralHeaderAt(bytes, 1) + 32, 5);  // comment length
         return bytes;
       },
       Outcome::ZipInvalid, asIdle, 2},
      {"name length past the end",
       [&] {
         std::string bytes = good;
         // Spoils the first header, so the list stays empty; the next case spoils the second and
         // keeps one item.
         PutU16(bytes, CentralHeaderAt(bytes, 0) + 28, 0xFFFF);
         return bytes;
       },
       Outcome::ReadError, asIdle, 0},
      {"extra length past the end",
       [&] {
         std::string bytes = good;
         PutU16(bytes, CentralHeaderAt(bytes, 1) + 30, 0xFFFF);
         return bytes;
       },
       Outcome::ReadError, asIdle, 1},
      {"entry count 0 with entries present",
       [] {
         // Both items must still load: the directory is read up to the end record, and the count
         // does not decide where it stops.
         return WithEnd([](Archive& a) {
           a.entryCountGiven = true;
           a.end.entryCount = 0;
           a.end.entriesThisDisk = 0;
         });
       },
       Outcome::Loads, asIdle, 2},
      {"entry count smaller than the entries",
       [] {
         return WithEnd([](Archive& a) {
           a.entryCountGiven = true;
           a.end.entryCount = 1;
         });
       },
       Outcome::Loads, asIdle, 2},
      {"name of 300 bytes",
       [] { return WithEnd([](Archive& a) { a.entries[1].name = std::string(300, 'n'); }); },
       Outcome::Loads, asIdle, 2},
      // What marks a spanned or split set.
      {"end record on disk 1", [] { return WithEnd([](Archive& a) { a.end.thisDisk = 1; }); },
       Outcome::Spanning, asIdle, 0},
      {"directory starting on disk 1",
       [] { return WithEnd([](Archive& a) { a.end.directoryStartDisk = 1; }); }, Outcome::Spanning,
       asIdle, 0},
      {"empty archive with a comment",
       [] {
         zipbuilder::EndFields end;
         end.comment = "nothing here";
         return zipbuilder::EndRecord(end);
       },
       Outcome::Loads, asIdle, 0},
      // Comments past the first look's 2022 bytes, up to the format's 65,535.
      {"comment of 65535 bytes",
       [] { return WithEnd([](Archive& a) { a.end.comment = std::string(65535, 'c'); }); },
       Outcome::Loads, asIdle, 2},
      {"long comment holding a signature whose comment would run past the end",
       [] {
         return WithEnd([](Archive& a) {
           a.end.comment = std::string(5000, 'c');  // beyond the first look
           // The letters after this signature would be read as its fields. Two of them as a
           // comment length give 0x6363 = 25,443, more than the rest of the file, so this
           // candidate has to be passed over.
           a.end.comment.replace(1000, 4, "PK\x05\x06");
         });
       },
       Outcome::Loads, asIdle, 2},
      {"long comment holding a whole end record of no entries",
       [] {
         return WithEnd([](Archive& a) {
           a.end.comment = std::string(5000, 'c');
           // This one is a complete end record with an empty comment, so its fields alone do not
           // rule it out. It would end in the middle of the real comment with 3978 bytes left
           // over; the archive's own record must win and give two items.
           a.end.comment.replace(1000, 22, zipbuilder::EndRecord({}));
         });
       },
       Outcome::Loads, asIdle, 2},
      {"end record 65558 bytes before the end",
       [] { return WithEnd([](Archive& a) { a.end.comment = std::string(65535, 'c'); }) + "x"; },
       Outcome::ZipInvalid, asInvalid, 0},
      {"comment of 40000 bytes with bytes after it",
       [] { return WithEnd([](Archive& a) { a.end.comment = std::string(40000, 'c'); }) + "xyz"; },
       Outcome::Loads, asIdle, 2},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryZip zip(c.bytes());
    switch (c.outcome) {
      case Outcome::Loads:
        EXPECT_NO_THROW(zip.archive.Load());
        break;
      case Outcome::Spanning:
        // Written out instead of EXPECT_THROW because both the kind and the message matter. The
        // engine's exception has to be caught first: after the handler for Exception it would no
        // longer be reached.
        try {
          zip.archive.Load();
          ADD_FAILURE() << "loaded";
        } catch (const EAbException&) {
          ADD_FAILURE() << "an engine kind";
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Multiple disk spanning not implemented");
        }
        break;
      case Outcome::ZipInvalid:
        EXPECT_THROW(zip.archive.Load(), EAbZipInvalid);
        break;
      case Outcome::ReadError:
        EXPECT_THROW(zip.archive.Load(), EReadError);
        break;
    }
    // Checked after failed loads too, as the archive object lives on and can still be asked for
    // its status and items.
    EXPECT_EQ(zip.archive.GetStatus(), c.status);
    EXPECT_EQ(zip.archive.GetItemCount(), c.items);
  }
}

// What loading tells about an archive it cannot read, beyond "not a ZIP file": the piece of a
// split set in the spanning exception's ErrorCode, and the reason an archive is invalid.
TEST(AbZipArchive, WhyAnArchiveDoesNotLoad) {
  const std::string good = TwoEntries().Build();
  zipbuilder::EndFields misplaced;  // no entries, and a directory past the end record
  // The whole file is a 22-byte end record, so a directory at 100 cannot exist. With no entries
  // this has a reason of its own, AbZipEmpty, instead of AbZipDirectoryMissing.
  misplaced.directoryOffset = 100;
  const struct {
    const char* what;
    std::string bytes;
    int32_t splitPiece;  // ErrorCode of EAbZipSplitSet, or 0 for EAbZipInvalid
    int32_t reason;      // EAbZipInvalid's Reason
  } cases[] = {
      {"the first piece of a split set", "PK\x07\x08" + good, AbZipSplitFirstPart, 0},
      {"the end record of another disk",
       WithEnd([](Archive& a) { a.end.thisDisk = 1; }), AbZipSplitPart, 0},
      {"no end record, a local header first", good.substr(0, good.size() - 22), 0,
       AbZipEndMissing},
      {"no end record, nothing of an archive", "just text, no archive", 0, AbZipNoEndRecord},
      {"the front cut off", good.substr(CentralHeaderAt(good, 0)), 0, AbZipDirectoryMissing},
      {"no entries, the directory misplaced", zipbuilder::EndRecord(misplaced), 0, AbZipEmpty},
      {"bytes between the directory and the end record",
       WithEnd([](Archive& a) { a.beforeEnd = std::string(46, '\0'); }), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryZip zip(c.bytes);
    try {
      zip.archive.Load();
      ADD_FAILURE() << "loaded";
    } catch (const EAbZipInvalid& e) {
      // Arriving in this handler is right for rows without a split piece; a split set has a
      // handler of its own below.
      EXPECT_EQ(c.splitPiece, 0);
      EXPECT_EQ(e.Reason, c.reason);
      EXPECT_EQ(e.ErrorCode, AbErrZipInvalid);  // still an invalid archive to its callers
      // The reason and the exception's class must agree in both directions: the class is present
      // exactly when its reason is expected. The last row has reason 0 and so must be none of the
      // four derived kinds.
      EXPECT_EQ(dynamic_cast<const EAbZipEmpty*>(&e) != nullptr, c.reason == AbZipEmpty);
      EXPECT_EQ(dynamic_cast<const EAbZipDirectoryMissing*>(&e) != nullptr,
                c.reason == AbZipDirectoryMissing);
      EXPECT_EQ(dynamic_cast<const EAbZipEndMissing*>(&e) != nullptr, c.reason == AbZipEndMissing);
      EXPECT_EQ(dynamic_cast<const EAbZipNoEndRecord*>(&e) != nullptr,
                c.reason == AbZipNoEndRecord);
    } catch (const EAbZipSplitSet& e) {
      EXPECT_EQ(e.ErrorCode, c.splitPiece);
      EXPECT_EQ(e.Message(), "Multiple disk spanning not implemented");
      // Starts with values other than the expected ones, so the test fails if the conversion
      // leaves either of them unset.
      TAbErrorClass errorClass = ecOther;
      int32_t errorCode = 0;
      AbConvertException(e, errorClass, errorCode);
      EXPECT_EQ(errorClass, ecEngine);
      EXPECT_EQ(errorCode, c.splitPiece);
    }
  }
}

// Items are made where they stay: a pointer taken while the directory is still being read
// holds for the archive's life, however much the list and its storage grow after it. Every
// part of every item is its own, and every name is found.
TEST(AbZipArchive, ManyItemsKeepTheirPlaceAndTheirParts) {
  constexpr int kCount = 5000;  // many blocks of the list's storage, many growths of its index
  Archive a;
  for (int i = 0; i < kCount; ++i) {
    Entry e;
    e.name = "dir" + std::to_string(i % 7) + "/File" + std::to_string(i) + ".txt";
    // A complete extra block: a two-byte id, the length 4 and four bytes that differ from item to
    // item, so a mix-up between neighbours would show.
    if (i % 3 == 0) e.extra = zipbuilder::Bytes().U16(0xCAFE).U16(4).U32(i).Str();
    if (i % 5 == 0) e.comment = "comment " + std::to_string(i);
    if (i % 11 == 0) {  // a converted name, kept after the stored one
      e.name = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87" + std::to_string(i);
      e.flags = 0x0800;
    }
    a.entries.push_back(e);
  }
  a.entries.push_back(a.entries[1]);  // a duplicate name: the later item is found
  a.entryCountGiven = true;
  MemoryZip zip(a.Build());
  TAbZipItem* first = nullptr;
  zip.archive.OnArchiveProgress = TAbArchiveProgressEvent([&](void*, uint8_t, bool&) {
    // Taken on the first progress call, when thousands of items are still to come. If the list
    // moved its items while growing, this pointer would differ from GetItem(0) after loading.
    if (first == nullptr) first = zip.archive.GetItem(0);
  });
  zip.archive.Load();
  ASSERT_EQ(zip.archive.GetItemCount(), kCount + 1);
  EXPECT_EQ(first, zip.archive.GetItem(0));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const Entry& e = a.entries[static_cast<std::size_t>(i)];
    const TAbZipItem* item = zip.archive.GetItem(i);
    const std::string name = Utf8ToAnsi(e.name);
    ASSERT_EQ(item->GetFileName(), name);
    EXPECT_EQ(item->TAbArchiveItem::GetFileName(), e.name);
    EXPECT_EQ(item->ExtraFieldBytes(), e.extra);
    EXPECT_EQ(item->GetFileComment(), e.comment);
    EXPECT_EQ(item->GetDirectoryEntry().FileName, e.name);
    std::string upper = name;
    // The cast to unsigned char is needed because the converted names have bytes above 127, and
    // passing a negative value to toupper is undefined.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The search ignores case. Entry 1 was added again at the end, so its name leads to index 5000
    // instead of 1.
    EXPECT_EQ(zip.archive.FindFile(upper), i == 1 ? kCount : i);
  }
}

TEST(AbZipArchive, LoadedItems) {
  Archive a = TwoEntries();
  a.entries[1].name = "Dir/Name.exe";
  a.entries[1].flags = 0x0008;
  // Marks the entry as deflated while its data stays plain; loading passes because it takes the
  // method from the directory and does not unpack the data.
  a.entries[1].method = 8;
  a.entries.push_back(Entry{});
  a.entries[2].name = std::string(300, 'L') + ".txt";
  a.end.thisDisk = 0;
  // The explicit length keeps the zero byte in the stored comment; the getter returns the text
  // before it, "archive".
  a.end.comment = std::string("archive\0comment", 15);
  MemoryZip zip(a.Build());
  zip.archive.Load();
  ASSERT_EQ(zip.archive.GetItemCount(), 3);
  TAbZipItem* item = zip.archive.GetItem(1);
  EXPECT_EQ(item->GetFileName(), "Dir/Name.exe");
  EXPECT_EQ(item->DiskName, "Dir\\Name.exe");
  EXPECT_EQ(item->Action, aaNone);
  EXPECT_FALSE(item->Tagged);
  // The first entry takes a 30-byte header, 5 bytes of name and 60 of data, so the second local
  // header is at 95.
  EXPECT_EQ(item->GetRelativeOffset(), 30 + 5 + 60);
  EXPECT_EQ(item->GetCompressionMethod(), cmDeflated);
  EXPECT_EQ(item->GetCRC32(), static_cast<int32_t>(zipbuilder::Crc32("world")));
  EXPECT_EQ(item->GetLastModFileTime(), 0x6000);
  EXPECT_EQ(item->GetLastModFileDate(), 0x5021);
  EXPECT_EQ(item->GetExternalFileAttributes(), 0x20);
  // A search ignores case but needs the whole stored path with its forward slash: neither the bare
  // file name nor the form used on disk finds the item.
  EXPECT_EQ(zip.archive.FindFile("dir/name.EXE"), 1);
  EXPECT_EQ(zip.archive.FindFile("Name.exe"), -1);
  EXPECT_EQ(zip.archive.FindFile("Dir\\Name.exe"), -1);
  EXPECT_EQ(zip.archive.GetItem(2)->GetFileName(), a.entries[2].name);  // converted whole
  EXPECT_EQ(zip.archive.FindFile(a.entries[2].name), 2);
  EXPECT_EQ(zip.archive.GetZipFileComment(), "archive");
  EXPECT_FALSE(zip.archive.GetStartsWithExe());
  EXPECT_FALSE(zip.archive.GetModified());
}

TEST(AbZipArchive, LoadProgressAndAbort) {
  const struct {
    uint16_t entryCount;
    int abortAt;  // call number that aborts, 0 for none
    // One call per item with items * 100 / count, then a closing 100. A count of 3 gives 33, 66,
    // 100. With a count of 1 and three items the value runs past 100, and the third, 300, arrives
    // as 44 because it is cut to eight bits. A count of zero must not divide and reports 100.
    std::vector<int> expected;
  } cases[] = {
      {3, 0, {33, 66, 100, 100}},
      {1, 0, {100, 200, 300 & 0xFF, 100}},
      {0, 0, {100, 100, 100, 100}},
      {3, 2, {33, 66}},
  };
  for (const auto& c : cases) {
    Archive a = TwoEntries();
    a.entries.push_back(Entry{});
    a.entryCountGiven = true;
    a.end.entryCount = c.entryCount;
    MemoryZip zip(a.Build());
    std::vector<int> seen;
    zip.archive.OnArchiveProgress =
        TAbArchiveProgressEvent([&](void* sender, uint8_t p, bool& abort) {
          EXPECT_EQ(sender, static_cast<void*>(&zip.archive));
          seen.push_back(p);
          // Sets the flag on every call, so it is true in the chosen call alone and false in all
          // others.
          abort = static_cast<int>(seen.size()) == c.abortAt;
        });
    if (c.abortAt == 0) {
      zip.archive.Load();
      EXPECT_EQ(zip.archive.GetStatus(), asIdle);
    } else {
      EXPECT_THROW(zip.archive.Load(), EAbUserAbort);
      EXPECT_EQ(zip.archive.GetStatus(), asInvalid);
      // Progress is reported after the item has been added, so an abort in call 2 leaves two
      // items. The archive is then marked invalid and CheckValid refuses it, though the list is
      // not empty.
      EXPECT_EQ(zip.archive.GetItemCount(), c.abortAt);
      EXPECT_THROW(zip.archive.CheckValid(), EAbNoArchive);
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(AbZipArchive, Utf8AndOemNames) {
  const std::string utf8Name = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt";  // zażółć.txt
  const std::string oemName = "\xE2\xA5\xE1\xE2.txt";
  Archive a;
  a.entries.resize(2);
  a.entries[0].name = utf8Name;
  a.entries[0].flags = 0x0800;
  a.entries[1].name = oemName;
  MemoryZip zip(a.Build());
  zip.archive.Load();
  TAbZipItem* utf8 = zip.archive.GetItem(0);
  TAbZipItem* oem = zip.archive.GetItem(1);
  EXPECT_EQ(utf8->GetFileName(), Utf8ToAnsi(utf8Name));
  // Makes sure that the two conversions really give different text for this name; otherwise the
  // check above could not tell which of them was used.
  EXPECT_NE(utf8->GetFileName(), OemToAnsiText(utf8Name));
  EXPECT_EQ(oem->GetFileName(), OemToAnsiText(oemName));
  EXPECT_NE(oem->GetFileName(), oemName);
#ifndef _WIN32
  EXPECT_EQ(utf8->GetFileName(), utf8Name);  // the system's 8-bit text is UTF-8 here
  EXPECT_EQ(oem->GetFileName(), "\xCE\x93\xC3\x91\xC3\x9F\xCE\x93.txt");  // CP437: ΓÑßΓ
#endif
  EXPECT_EQ(zip.archive.FindFile(utf8->GetFileName()), 0);
  EXPECT_EQ(zip.archive.FindFile(oem->GetFileName()), 1);
  // The base item keeps the raw stored bytes.
  EXPECT_EQ(oem->TAbArchiveItem::GetFileName(), oemName);
}

// Which name an entry reads as: a Unicode Path extra field (0x7075) whose CRC matches the
// stored name, the stored name as UTF-8 for hosts that store names as they are on disk (Unix),
// and as OEM text for MS-DOS, OS/2, NTFS and VFAT and whenever the bytes are no UTF-8.
TEST(AbZipArchive, NamesByHostAndUnicodePathField) {
  const std::string utf8Name = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt";  // zażółć.txt
  const std::string cp852Name = "za\xBE\xA2\x88\x86.txt";                 // zażółć in CP852
  const auto unicodePath = [](const std::string& stored, const std::string& name,
                              uint8_t version = 1, uint32_t crcChange = 0) {
    // The block's size counts the version byte, the four bytes of CRC and the name: 5 + 14 = 19
    // for the name used here. The CRC is that of the stored name, which ties the field to it; a
    // crcChange other than zero breaks the tie.
    return zipbuilder::Bytes()
        .U16(0x7075)
        .U16(static_cast<uint16_t>(5 + name.size()))
        .U8(version)
        .U32(zipbuilder::Crc32(stored) ^ crcChange)
        .Raw(name)
        .Str();
  };
  // A well-formed block of another kind, 5 bytes long, that has to be stepped over by its length
  // to reach the Unicode Path block behind it.
  const std::string otherBlock = zipbuilder::Bytes().U16(0x5455).U16(5).U8(3).U32(0).Str();
  struct Case {
    const char* what;
    std::string name;
    // The upper byte is the host that decides how the name is read: 0x031E is host 3, 0x0B14 is
    // host 11.
    uint16_t versionMadeBy;
    std::string extra;
    std::string expected;  // as UTF-8 text; on Windows compared after Utf8ToAnsi
  };
  const Case cases[] = {
      {"zip on Unix: UTF-8 bytes, host 3", utf8Name, 0x031E, "", utf8Name},
      {"host 3 with a Unicode Path field after another block", utf8Name, 0x031E,
       otherBlock + unicodePath(utf8Name, utf8Name), utf8Name},
      {"Unicode Path over CP852 bytes from DOS", cp852Name, 0x0014,
       unicodePath(cp852Name, utf8Name), utf8Name},
      {"Unicode Path whose CRC does not match: the stored name", cp852Name, 0x0014,
       unicodePath(cp852Name, "renamed.txt", 1, 1), ""},
      {"Unicode Path of an unknown version: the stored name", cp852Name, 0x0014,
       unicodePath(cp852Name, "renamed.txt", 2), ""},
      {"Unicode Path cut short: the stored name", cp852Name, 0x0014,
       unicodePath(cp852Name, utf8Name).substr(0, 8), ""},
      {"MS-DOS host: OEM even when the bytes are valid UTF-8", utf8Name, 0x0014, "", ""},
      {"NTFS host: OEM", utf8Name, 0x0B14, "", ""},
      {"VFAT host: OEM", utf8Name, 0x0E14, "", ""},
      {"OS/2 host: OEM", utf8Name, 0x0614, "", ""},
      {"Unix host, bytes that are no UTF-8: OEM", cp852Name, 0x031E, "", ""},
      {"plain ASCII, another block", "dir/plain name.txt", 0x0014, otherBlock,
       "dir/plain name.txt"},
      {"plain ASCII bytes with a Unicode Path field: the field's name", "zazolc.txt", 0x0014,
       otherBlock + unicodePath("zazolc.txt", utf8Name), utf8Name},
  };
  Archive a;
  for (const Case& c : cases) {
    a.entries.emplace_back();
    a.entries.back().name = c.name;
    a.entries.back().versionMadeBy = c.versionMadeBy;
    a.entries.back().extra = c.extra;
  }
  MemoryZip zip(a.Build());
  zip.archive.Load();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // An empty expectation stands for the stored name read as OEM text, the result wherever
    // neither the field nor the UTF-8 reading applies.
    const std::string expected =
        c.expected.empty() ? OemToAnsiText(c.name) : Utf8ToAnsi(c.expected);
    EXPECT_EQ(zip.archive.GetItem(static_cast<int32_t>(i))->GetFileName(), expected) << c.what;
  }

  // The name is converted once, and again whenever a field that decides it is set.
  TAbZipItem item;
  item.SetFileName(utf8Name);
  EXPECT_EQ(item.GetFileName(), OemToAnsiText(utf8Name)) << "made by MS-DOS";
  item.SetVersionMadeBy(0x031E);
  EXPECT_EQ(item.GetFileName(), Utf8ToAnsi(utf8Name)) << "made on Unix";
  // Back to MS-DOS first, so the UTF-8 result that follows can come from the flag alone. The flag
  // is cleared in the same way before the Unicode Path field is tried.
  item.SetVersionMadeBy(0x0014);
  item.SetGeneralPurposeBitFlag(AbZipFlagUtf8Name);
  EXPECT_EQ(item.GetFileName(), Utf8ToAnsi(utf8Name)) << "UTF-8 flag";
  item.SetGeneralPurposeBitFlag(0);
  item.SetFileName(cp852Name);
  item.SetExtraField(unicodePath(cp852Name, utf8Name));
  EXPECT_EQ(item.GetFileName(), Utf8ToAnsi(utf8Name)) << "Unicode Path field";
  EXPECT_EQ(item.TAbArchiveItem::GetFileName(), cp852Name);
}

TEST(AbZipArchive, HelperHooks) {
  MemoryZip zip(TwoEntries().Build());
  zip.archive.Load();
  // With no helper set, extracting to a file and testing must fail loudly instead of doing
  // nothing.
  EXPECT_THROW(zip.archive.ExtractItemAt(0, "x"), EAbZipNoExtraction);
  EXPECT_THROW(zip.archive.TestItemAt(0), EAbZipNoExtraction);

  std::vector<std::string> calls;
  zip.archive.ExtractHelper =
      TAbArchiveItemExtractEvent([&](void* sender, TAbArchiveItem* item, const std::string& name) {
        EXPECT_EQ(sender, static_cast<void*>(&zip.archive));
        calls.push_back("extract " + item->GetFileName() + " as " + name);
      });
  zip.archive.TestHelper = TAbArchiveItemTestEvent(
      [&](void*, TAbArchiveItem* item) { calls.push_back("test " + item->GetFileName()); });
  zip.archive.ExtractItemAt(1, "out.txt");
  zip.archive.TestItemAt(0);
  // The index is checked before the helper is called: there are two items, and the list of calls
  // below has no third line.
  EXPECT_THROW(zip.archive.ExtractItemAt(2, ""), EListError);
  const std::vector<std::string> expected = {"extract b/c.txt as out.txt", "test a.txt"};
  EXPECT_EQ(calls, expected);

  // Extraction into a stream needs no helper: it runs the unzip driver itself.
  TMemoryStream out;
  zip.archive.ExtractItemToStreamAt(1, &out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "world");
}

TEST(AbZipArchive, ConstructorDefaults) {
  TMemoryStream memory;
  TAbZipArchive overStream(&memory, "stream");
  EXPECT_EQ(overStream.GetStatus(), asIdle);
  EXPECT_EQ(overStream.GetPasswordRetries(), 3);
  EXPECT_EQ(overStream.GetZipFileComment(), "");
  // An archive built over a caller's stream must not free it, as here the stream is a local
  // variable. Opened by file name, the archive makes its own stream and owns it.
  EXPECT_FALSE(overStream.GetOwnsStream());

  TAbZipArchive overFile(TestData("zip/infozip.zip"), fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(overFile.GetStatus(), asIdle);
  EXPECT_EQ(overFile.GetPasswordRetries(), 3);
  EXPECT_TRUE(overFile.GetOwnsStream());
}

// ---------------------------------------------------------------------------------------------
// Archives made by other programs

struct ExpectedItem {
  std::string name;
  TAbZipCompressionMethod method;
  // The offset is that of the local header, with any bytes in front of the archive counted in.
  int32_t offset, packed, unpacked;
  uint32_t crc;
};

void ExpectItems(TAbZipArchive& archive, const std::vector<ExpectedItem>& expected) {
  // An ASSERT because the loop indexes by the expected size. In a helper it leaves just this
  // function, and the calling test goes on.
  ASSERT_EQ(archive.GetItemCount(), static_cast<int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExpectedItem& e = expected[i];
    TAbZipItem* item = archive.GetItem(static_cast<int32_t>(i));
    SCOPED_TRACE(e.name);
    // Compares the stored bytes through the base class, so the tables need no code page and hold
    // on each system.
    EXPECT_EQ(item->TAbArchiveItem::GetFileName(), e.name);
    EXPECT_EQ(item->GetCompressionMethod(), e.method);
    EXPECT_EQ(item->GetRelativeOffset(), e.offset);
    EXPECT_EQ(item->GetCompressedSize(), e.packed);
    EXPECT_EQ(item->GetUncompressedSize(), e.unpacked);
    EXPECT_EQ(static_cast<uint32_t>(item->GetCRC32()), e.crc);
  }
}

TEST(AbZipArchive, InfoZipAndSelfExtracting) {
  const std::vector<ExpectedItem> plain = {
      {"readme.txt", cmDeflated, 0, 477, 5800, 0xEE3F4E94},
      {"Dir/", cmStored, 517, 0, 0, 0},
      {"Dir/Name.exe", cmStored, 551, 24, 24, 0xF58BDD06},
  };
  TAbZipArchive zip(TestData("zip/infozip.zip"), fmOpenRead | fmShareDenyNone);
  zip.Load();
  ExpectItems(zip, plain);
  EXPECT_FALSE(zip.GetStartsWithExe());
  // The upper byte of the version field is the system the entry was made on.
  EXPECT_EQ(zip.GetItem(0)->GetVersionMadeBy() >> 8, hosUnix);
  EXPECT_EQ(zip.GetItem(0)->GetExternalFileAttributes(), static_cast<int32_t>(0x81A40000u));
  EXPECT_EQ(zip.FindFile("dir/name.EXE"), 2);
  EXPECT_EQ(zip.FindFile("Name.exe"), -1);
  EXPECT_EQ(zip.GetItem(2)->DiskName, "Dir\\Name.exe");

  // zip -A counted the offsets from the start of the file: the program part is 522 bytes.
  constexpr int32_t stub = 522;
  std::vector<ExpectedItem> shifted = plain;
  // Moves the local header offsets by the program part: 0, 517 and 551 become 522, 1039 and 1073.
  for (ExpectedItem& e : shifted) e.offset += stub;
  TAbZipArchive sfx(TestData("zip/sfx.exe"), fmOpenRead | fmShareDenyNone);
  sfx.Load();
  ExpectItems(sfx, shifted);
  EXPECT_TRUE(sfx.GetStartsWithExe());
  EXPECT_EQ(sfx.GetExeStubSize(), stub);

  // The offsets in this file already include the program part, so nothing is left to correct even
  // though the archive does not start at 0.
  EXPECT_EQ(sfx.GetPrependedBytes(), 0);

  // The same program part in front of offsets counted from the ZIP data: the end record
  // places the directory too early, and a central header stands where the directory's size
  // places it. The archive reads with every offset moved by the difference.
  const std::string sfxBytes = ReadFile(TestData("zip/sfx.exe"));
  MemoryZip unadjusted(sfxBytes.substr(0, stub) + ReadFile(TestData("zip/infozip.zip")));
  unadjusted.archive.Load();
  ExpectItems(unadjusted.archive, shifted);
  // Here the stored offsets are 522 too small. The difference is found while loading and added to
  // each item, which makes the items equal to those of the adjusted file.
  EXPECT_EQ(unadjusted.archive.GetPrependedBytes(), stub);
  EXPECT_EQ(unadjusted.archive.GetExeStubSize(), stub);
  EXPECT_EQ(zip.GetPrependedBytes(), 0);
}

// Bytes put in front of an archive after it was written move every offset by their number,
// when (and only when) the directory stands where its size places it.
TEST(AbZipArchive, BytesPutInFront) {
  const std::string written = TwoEntries().Build();
  const struct {
    const char* what;
    std::string bytes;
    int64_t prepended;  // -1: the archive does not load
  } cases[] = {
      {"as written", written, 0},
      {"padding in front", std::string(100, '\0') + written, 100},
      {"one byte in front", "X" + written, 1},
      {"the front cut off", written.substr(CentralHeaderAt(written, 0)), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryZip zip(c.bytes);
    if (c.prepended < 0) {
      // Any exception will do, as the kind and reason for this damage are checked in
      // WhyAnArchiveDoesNotLoad.
      EXPECT_ANY_THROW(zip.archive.Load());
      continue;
    }
    zip.archive.Load();
    ASSERT_EQ(zip.archive.GetItemCount(), 2);
    EXPECT_EQ(zip.archive.GetPrependedBytes(), c.prepended);
    // The second header is at 95 in the archive as written, so 100 bytes of padding must bring it
    // to 195.
    EXPECT_EQ(zip.archive.GetItem(1)->GetRelativeOffset(), c.prepended + 30 + 5 + 60);
    // The moved offset leads to the item's local header.
    TMemoryStream out;
    zip.archive.ExtractItemToStreamAt(1, &out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "world");
  }
}

// Folders are named so with a "/" at the end; writers on MS-DOS, OS/2 and Windows may mark one
// by the DOS directory attribute alone.
TEST(AbZipItem, WhatIsAFolder) {
  const struct {
    const char* name;
    uint8_t host;
    // The DOS directory attribute is the bit 0x10: 0x30 has it, 0x20 and 0x21 do not.
    uint32_t attributes;
    std::string data;
    bool folder;
  } cases[] = {
      {"dir/", hosUnix, 0x41ED0000, "", true},
      {"dir/", hosDOS, 0x20, "", true},
      {"dir", hosDOS, 0x10, "", true},
      {"dir", hosOS2, 0x10, "", true},
      {"dir", hosNTFS, 0x10, "", true},  // Windows NTFS (10)
      {"dir", 11, 0x10, "", true},       // NTFS as Info-ZIP numbers it
      {"dir", 14, 0x30, "", true},       // VFAT
      {"dir", hosDOS, 0x10, "data", false},  // holds data: a file, whatever it says
      {"dir", hosUnix, 0x10, "", false},     // not a DOS attribute there
      {"dir", hosDOS, 0x20, "", false},
      {"file.txt", hosDOS, 0x21, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " host " + std::to_string(c.host));
    Archive a;
    Entry e;
    e.name = c.name;
    e.data = c.data;
    // The host goes into the upper byte, with 20 as the version below it: host 11 gives 0x0B14.
    e.versionMadeBy = static_cast<uint16_t>(c.host << 8 | 20);
    e.externalAttributes = c.attributes;
    a.entries = {e};
    MemoryZip zip(a.Build());
    zip.archive.Load();
    EXPECT_EQ(zip.archive.GetItem(0)->GetIsFolder(), c.folder);
  }
}

TEST(AbZipArchive, PythonZipfile) {
  TAbZipArchive zip(TestData("zip/python.zip"), fmOpenRead | fmShareDenyNone);
  zip.Load();
  ASSERT_EQ(zip.GetItemCount(), 2);
  const std::string utf8Name = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.txt";
  EXPECT_EQ(zip.GetItem(0)->GetGeneralPurposeBitFlag() & 0x0800, 0x0800);
  EXPECT_EQ(zip.GetItem(0)->GetFileName(), Utf8ToAnsi(utf8Name));
  EXPECT_EQ(zip.FindFile(Utf8ToAnsi(utf8Name)), 0);
  EXPECT_EQ(zip.FindFile("PLAIN.TXT"), 1);
  EXPECT_EQ(zip.GetItem(1)->GetUncompressedSize(), 300);
  EXPECT_EQ(zip.GetZipFileComment(), "made by zipfile");
}

TEST(AbZipArchive, EncryptedByInfoZip) {
  TAbZipArchive zip(TestData("zip/encrypted.zip"), fmOpenRead | fmShareDenyNone);
  zip.Load();
  ASSERT_EQ(zip.GetItemCount(), 1);
  TAbZipItem* item = zip.GetItem(0);
  EXPECT_TRUE(item->GetIsEncrypted());
  // Bit 0 marks the entry as encrypted and bit 3 announces a data descriptor.
  EXPECT_EQ(item->GetGeneralPurposeBitFlag(), 0x0009);
  EXPECT_EQ(item->GetCompressedSize(), 45 + 12);
  // 57 packed bytes less the 12-byte encryption header are the 45 of the plain text, so nothing
  // was saved.
  EXPECT_DOUBLE_EQ(item->GetCompressionRatio(), 0.0);
}

TEST(AbZipArchive, LegacyArchives) {
  const struct {
    const char* file;
    // The tables agree with themselves: each offset is the one before plus a 30-byte header, the
    // name and the packed size. In the first archive 0 + 30 + 8 + 5391 = 5429, and 5429 + 38 +
    // 25138 = 30605.
    std::vector<ExpectedItem> items;
  } cases[] = {
      {"legacy/Zip.shrink.zip",
       {{"TECT.TXT", cmShrunk, 0, 5391, 15498, 0x9BD160FA},
        {"TEST.EXE", cmShrunk, 5429, 25138, 45056, 0xCFB109C8},
        {"TEST.JPG", cmStored, 30605, 40372, 40372, 0x088814E3}}},
      {"legacy/Zip.reduce1.zip",
       {{"TECT.TXT", cmShrunk, 0, 5391, 15498, 0x9BD160FA},
        {"TEST.EXE", cmReduced1, 5429, 22064, 45056, 0xCFB109C8},
        {"TEST.JPG", cmReduced1, 27531, 39261, 40372, 0x088814E3}}},
      {"legacy/Zip.implode.zip",
       {{"EXE/TEST.EXE", cmImploded, 0, 19828, 45056, 0xCFB109C8},
        {"JPG/TEST.JPG", cmStored, 19870, 40372, 40372, 0x088814E3},
        {"\xE2\xA5\xE1\xE2.txt", cmImploded, 60284, 2942, 15498, 0x9BD160FA}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TAbZipArchive zip(TestData(c.file), fmOpenRead | fmShareDenyNone);
    zip.Load();
    ExpectItems(zip, c.items);
  }
  TAbZipArchive implode(TestData("legacy/Zip.implode.zip"), fmOpenRead | fmShareDenyNone);
  implode.Load();
  // The two imploded items differ in both flag bits, 4K with 2 trees against 8K with 3, so both
  // answers are tried on real data.
  EXPECT_EQ(implode.GetItem(0)->GetDictionarySize(), ds4K);
  EXPECT_EQ(implode.GetItem(0)->GetShannonFanoTreeCount(), 2);
  EXPECT_EQ(implode.GetItem(2)->GetDictionarySize(), ds8K);
  EXPECT_EQ(implode.GetItem(2)->GetShannonFanoTreeCount(), 3);
  // The OEM-coded name reaches the rest of the system in the 8-bit code page.
  const std::string converted = OemToAnsiText("\xE2\xA5\xE1\xE2.txt");
  EXPECT_EQ(implode.GetItem(2)->GetFileName(), converted);
  EXPECT_EQ(implode.FindFile(converted), 2);
  EXPECT_EQ(implode.FindFile("exe/test.exe"), 0);
}

}  // namespace
