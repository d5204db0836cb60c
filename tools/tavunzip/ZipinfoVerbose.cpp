/*
 * Writes zipinfo's verbose page through the pager: the archive comment, the end record, then a
 * block of labelled fields for each selected entry. ListZipinfoVerbose walks the central directory
 * and the selection side by side and hands Entry the offset at which the entry's local header
 * should lie, computed from the entry before. ForEachExtraBlock serves both sides of this: it
 * feeds ExtraBlock, which describes the blocks, and LocalExtraGrowth, which estimates the local
 * header's size. Everything about an entry is taken from the central directory, so what is said of
 * local extra fields is inferred.
 */
#include "tools/tavunzip/ZipinfoVerbose.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ArchiveComment.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Pager.h"
#include "tools/tavunzip/Printable.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/ZipinfoFields.h"

namespace tav {

namespace {

constexpr int kValueColumn = 48;  // after the two blanks that start a field's line

// The label is padded to the column but not cut, so a label of 48 characters or more would run
// into its value. The longest fixed one, the "UT extra field modtime" label, has 47 and leaves one
// blank.
void Field(TPager& out, const std::string& label, const std::string& value) {
  out.Print("  %-*s%s\n", kValueColumn, label.c_str(), value.c_str());
}

// The hosts' names by number. zipinfo's table has no name for 20 to 29, and prints what the
// C library makes of a null string.
std::string HostName(unsigned host) {
  // The index is the host number, so the order is fixed and a name may only be added at the end.
  // The 20 names cover hosts 0 to 19.
  static constexpr const char* kNames[] = {"MS-DOS, OS/2 or NT FAT",
                                           "Amiga",
                                           "VMS",
                                           "Unix",
                                           "VM/CMS",
                                           "Atari ST",
                                           "OS/2 or NT HPFS",
                                           "Macintosh HFS",
                                           "Z-System",
                                           "CP/M",
                                           "TOPS-20",
                                           "NTFS",
                                           "SMS/QDOS",
                                           "Acorn RISC OS",
                                           "Win32 VFAT",
                                           "MVS",
                                           "BeOS",
                                           "Tandem NSK",
                                           "Theos",
                                           "Mac OS/X (Darwin)"};
  if (host < std::size(kNames)) return kNames[host];
  if (host < 30) return "(null)";
  if (host == 30) return "AtheOS";
  return Format("unknown (%u)", host);
}

std::string MethodName(unsigned method) {
  // The four reducing methods differ only in their factor: method 2 is factor 1 and method 5 is
  // factor 4.
  if (method >= 2 && method <= 5) return Format("reduced (factor %u)", method - 1);
  constexpr struct {
    unsigned method;
    const char* name;
  } kNames[] = {{0, "none (stored)"},
                {1, "shrunk"},
                {6, "imploded"},
                {7, "tokenized"},
                {8, "deflated"},
                {9, "deflated (enhanced-64k)"},
                {10, "imploded (PK DCL)"},
                {12, "bzipped"},
                {14, "LZMA-ed"},
                {18, "tersed (IBM)"},
                {19, "LZ77-compressed (IBM)"},
                {97, "WavPacked"},
                {98, "PPMd-ed"}};
  for (const auto& known : kNames)
    if (known.method == method) return known.name;
  // Numbers in the table's gaps, such as 11 or 13, end here as well as those beyond it.
  return Format("unknown (%u)", method);
}

// The zip format stores a version as ten times the major number plus the minor one: 20 is "2.0"
// and 45 is "4.5".
std::string Version(unsigned version) { return Format("%u.%u", version / 10, version % 10); }

// "2026 Dec 18 11:05:54"
std::string LongTime(const TEntryTime& when) {
  return Format("%u %s %u %02u:%02u:%02u", when.year, MonthName(when.month).c_str(), when.day,
                when.hour, when.minute, when.second);
}

// The low byte's DOS attributes in words.
std::string DosAttributes(uint32_t attributes) {
  attributes &= 0xFF;
  if (attributes == 0) return "none";
  // Only read-only standing alone is spelled out. Together with another bit it becomes a short
  // word: 0x21 gives "rdo arc ", with the blank that ends each word but the last in the table.
  if (attributes == 0x01) return "read-only";
  static constexpr const char* kWords[] = {"rdo ", "hid ", "sys ", "lab ",
                                           "dir ", "arc ", "lnk ", "exe"};
  std::string text;
  for (int bit = 0; bit < 8; ++bit)
    if ((attributes & (1u << bit)) != 0) text += kWords[bit];
  return text;
}

void HostAttributes(TPager& out, const TAbZipItem& item) {
  // The upper 16 bits hold the host's own mode or protection bits, the low byte the DOS
  // attributes. The host is the high byte of "version made by" and decides how the upper half is
  // read.
  const uint32_t attributes = static_cast<uint32_t>(item.GetExternalFileAttributes());
  const uint32_t high = attributes >> 16;
  const unsigned host = item.GetVersionMadeBy() >> 8;
  if (HostKeepsDosAttributes(host)) {
    // Shifting out the DOS byte leaves 24 bits, which is why six hex digits are enough.
    Field(out, "non-MSDOS external file attributes:", Format("%06X hex", attributes >> 8));
  } else if (host == kHostAmiga) {
    Field(out, Format("Amiga file attributes (%06o octal):", high), AmigaPermissions(high));
  } else if (host == kHostVms) {
    // System (shown as the owner), owner, group, world.
    const std::string owner = VmsGroup(high >> 6);
    Field(out, Format("VMS file attributes (%06o octal):", high),
          "(" + owner + "," + owner + "," + VmsGroup(high >> 3) + "," + VmsGroup(high) + ")");
  } else if (host == kHostTheos) {
    // The file types by the top four bits; the page names fewer than the listing's letters.
    static constexpr const char* kTypes[] = {
        "???", "???",         "???",         "???",        "Directory", "Library",
        "???", "???",         "Sequential",  "Direct",     "Keyed",     "Indexed",
        "???", " 86 program", "286 program", "386 program"};
    // Four bits index 16 names, so no value can leave the table. A mode of 0x4000 picks
    // "Directory"; the padding to 12 characters lines up the rights that follow.
    Field(out, Format("Theos file attributes (%04X hex):", high),
          Format("%-12s", kTypes[(high >> 12) & 0xF]) + TheosRights(high));
  } else {
    Field(out, Format("Unix file attributes (%06o octal):", high), UnixPermissions(high, true));
  }
  // Written for every host, after its own line, since the low byte can be filled in whatever the
  // host.
  Field(out, Format("MS-DOS file attributes (%02X hex):", attributes & 0xFF),
        DosAttributes(attributes));
}

// Reads little-endian; the bytes 01 02 00 00 give 513. Fewer than four bytes are read as if zeros
// followed. The step through unsigned char keeps a byte of 0x80 or more from being sign-extended
// into the higher bits where char is signed.
uint32_t LoadLe32(std::string_view bytes) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// The blank goes before each byte but the first, so the text neither starts nor ends with one; no
// bytes give an empty text. The casts keep 0xff from printing as "ffffffff" where char is signed.
std::string HexBytes(std::string_view bytes) {
  std::string text;
  for (const char c : bytes)
    text += Format(text.empty() ? "%02x" : " %02x",
                   static_cast<unsigned>(static_cast<unsigned char>(c)));
  return text;
}

const char* ExtraFieldName(uint16_t id) {
  constexpr struct {
    uint16_t id;
    const char* name;
  } kNames[] = {{0x0001, "PKWARE 64-bit sizes"},
                {0x0007, "PKWARE AV"},
                {0x0009, "OS/2"},
                {0x000a, "PKWARE Win32"},
                {0x000c, "PKWARE VMS"},
                {0x000d, "PKWARE Unix"},
                {0x07c8, "old Info-ZIP Macintosh"},
                {0x2605, "ZipIt Macintosh"},
                {0x2705, "ZipIt Macintosh (short)"},
                {0x334d, "new Info-ZIP Macintosh"},
                {0x4154, "Tandem NSK"},
                {0x4341, "Acorn SparkFS"},
                {0x4453, "Security Descriptor"},
                {0x4704, "VM/CMS"},
                {0x470f, "MVS"},
                {0x4b46, "Fred Kantor MD5"},
                {0x4c41, "OS/2 ACL"},
                {0x4d49, "Info-ZIP VMS"},
                {0x4d63, "SmartZip Macintosh"},
                {0x5356, "AOS/VS"},
                {0x5455, "universal time"},
                {0x5855, "old Info-ZIP Unix/OS2/NT"},
                {0x6375, "UTF8 entry comment"},
                {0x6542, "BeOS"},
                {0x6854, "Theos"},
                {0x7075, "UTF8 path name"},
                {0x7441, "AtheOS"},
                {0x756e, "ASi Unix"},
                {0x7855, "Unix UID/GID (16-bit)"},
                {0x7875, "Unix UID/GID (any size)"},
                {0xfb4a, "SMS/QDOS"}};
  for (const auto& known : kNames)
    if (known.id == id) return known.name;
  return "unknown";
}

// What the extended timestamp's flags say the local field holds.
std::string TimestampContents(unsigned flags) {
  // Bits 0, 1 and 2 in this order; higher bits are ignored. Flags of 1 give "modification time",
  // flags of 3 "modification/access times", and flags with none of the three an empty text, for
  // which ExtraBlock leaves the line out.
  static constexpr const char* kWords[] = {"modification", "access", "creation"};
  std::string words;
  int count = 0;
  for (int bit = 0; bit < 3; ++bit)
    if ((flags & (1u << bit)) != 0) {
      words += (count++ == 0 ? "" : "/") + std::string(kWords[bit]);
    }
  return count == 0 ? "" : words + (count == 1 ? " time" : " times");
}

constexpr uint16_t kUnicodeCommentId = 0x6375;
constexpr uint16_t kQdosId = 0xfb4a;

// One block of the central extra field, described as zipinfo describes it.
void ExtraBlock(TPager& out, uint16_t id, std::string_view data) {
  // The line is left open here: every branch below must write its own punctuation and line end
  // before it returns.
  out.Print("  - A subfield with ID 0x%04x (%s) and %zu data bytes", static_cast<unsigned>(id),
            ExtraFieldName(id), data.size());
  // The first data byte holds the flags. They describe the local block, which may hold more times
  // than this central one, so the sentence speaks of the local field.
  if (id == 0x5455 && !data.empty()) {
    const std::string contents = TimestampContents(static_cast<unsigned char>(data[0]));
    out.Write(".\n");
    if (!contents.empty())
      out.Print("    The local extra field has UTC/GMT %s.\n", contents.c_str());
    return;
  }
  // Blocks that say how big their local counterpart is.
  const char* local = id == 0x0009   ? "bytes of OS/2 extended attributes"
                      : id == 0x4453 ? "bytes of NT security descriptor data"
                      : id == 0x4c41 ? "bytes of access control list information"
                                     : nullptr;
  // The size is the block's first four bytes. A block too short to hold it falls through to the
  // plain hex dump at the end.
  if (local != nullptr && data.size() >= 4) {
    out.Print(".\n    The local extra field has %lu %s.\n",
              static_cast<unsigned long>(LoadLe32(data)), local);
    if (id == 0x0009) out.Write("    (May not match OS/2 \"dir\" amount due to storage method).\n");
    return;
  }
  // The five bytes are one for the version and four for the CRC. A block of exactly five passes
  // and shows an empty text, as substr(5) is still valid there.
  if ((id == AbZipUnicodePathId || id == kUnicodeCommentId) && data.size() >= 5) {
    // A version, the CRC of the name (or comment) as stored, then it in UTF-8.
    out.Print(
        ".\n    The UTF8 data of the extra field (V%u, ASCII name CRC `%08lx') are:\n"
        "    %s.\n",
        static_cast<unsigned>(static_cast<unsigned char>(data[0])),
        static_cast<unsigned long>(LoadLe32(data.substr(1))), HexBytes(data.substr(5)).c_str());
    return;
  }
  if (id == kQdosId && data.size() >= 4) {
    out.Print(".\n    The QDOS extra field subtype is `%s'.\n",
              ShownName(std::string(data.substr(0, 4))).c_str());
    return;
  }
  if (data.empty()) {
    out.Write(".\n");
  } else if (data.size() > 24) {
    // Up to 24 bytes fit the line; of more, the first 20 are shown.
    out.Print(".  The first\n    20 are:   %s.\n", HexBytes(data.substr(0, 20)).c_str());
  } else {
    out.Print(":\n    %s.\n", HexBytes(data).c_str());
  }
}

// Calls visit(id, data) for each block of an extra field, in order; a block that claims more
// than is left gets what is left, and ends the field (after cut(id, claimed, left)).
template <class Visit, class Cut>
void ForEachExtraBlock(std::string_view extra, Visit visit, Cut cut) {
  // Each block starts with four bytes, the id and the data size, both little-endian. Fewer than
  // four bytes left at the end are passed over without a call. Every round moves on by at least
  // four, so blocks without data cannot stall the loop.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto byte = [&](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(extra[at + i]));
    };
    const uint16_t id = static_cast<uint16_t>(byte(0) | byte(1) << 8);
    const std::size_t claimed = byte(2) | byte(3) << 8;
    // The loop's condition guarantees the four header bytes, so the subtraction cannot wrap. A
    // block claiming 10 bytes with 6 left calls cut(id, 10, 6), then visit with those 6, and the
    // next position is the end of the field.
    const std::size_t size = std::min(claimed, extra.size() - at - 4);
    if (size < claimed) cut(id, claimed, size);
    visit(id, extra.substr(at + 4, size));
    at += 4 + size;
  }
}

// PKWARE's Win32 times block: zipinfo takes an entry that has it, and 7-Zip's mark of POSIX
// attributes (0x8000 beside the DOS ones), to carry the old Info-ZIP Unix times block (0x5855)
// in its local header as well.
constexpr uint16_t kWin32TimesId = 0x000a;
constexpr uint32_t kPosixAttributesMark = 0x8000;

bool ExpectsOldUnixTimes(const TAbZipItem& item) {
  return (static_cast<uint32_t>(item.GetExternalFileAttributes()) & kPosixAttributesMark) != 0 &&
         AbFindExtraFieldBlock(item.ExtraFieldBytes(), kWin32TimesId).has_value();
}

// How many bytes more than the central extra field zipinfo expects the local one to hold:
// the extended timestamp's access and creation times, the old Unix fields' owner, and the
// old Unix times beside Win32 times.
int64_t LocalExtraGrowth(const TAbZipItem& item) {
  int64_t growth = ExpectsOldUnixTimes(item) ? 8 : 0;
  // The cut callback does nothing here, because Entry has already reported cut blocks while
  // describing the same field.
  ForEachExtraBlock(
      item.ExtraFieldBytes(),
      [&](uint16_t id, std::string_view data) {
        // The mask 6 keeps the access and creation bits; the modification time is already in the
        // central block and is not growth. Each time takes four bytes, so flags of 7 add 8 and
        // flags of 1 add nothing.
        if (id == AbZipExtendedTimestampId && !data.empty())
          growth += 4 * std::popcount(static_cast<unsigned char>(data[0]) & 6u);
        if (id == 0x5855 || id == 0x7855) growth += 4;
      },
      [](uint16_t, std::size_t, std::size_t) {});
  return growth;
}

// Writes one entry's block. `index` counts from zero but is shown from one. A caller that has no
// expectation passes the entry's own offset as `expectedOffset`, which keeps the line about extra
// bytes out.
void Entry(TPager& out, TSession& session, int32_t index, int64_t expectedOffset) {
  const TAbZipItem& item = session.Item(index);
  const std::string heading = Format("Central directory entry #%d:", index + 1);
  // The underline is as long as the heading of entries 1 to 9, whatever the number.
  out.Print("\n%s\n---------------------------\n\n", heading.c_str());
  const int64_t offset = item.GetRelativeOffset();
  // With 1000 expected and the header at 1012, the line says 12. The difference is signed, so a
  // header lying earlier than expected gives a negative number.
  if (offset != expectedOffset)
    out.Print("  There are an extra %lld bytes preceding this file.\n\n",
              static_cast<long long>(offset - expectedOffset));
  const std::string stored = item.GetFileName();
  std::string shown;
  out.Print("  %s\n\n", ShownName(stored, shown).c_str());
  Field(out, "offset of local header from start of archive:",
        Format("%lld", static_cast<long long>(offset)));
  // The empty label puts the hexadecimal form in the value column, right under the decimal one.
  Field(out, "", Format("(%016llXh) bytes", static_cast<unsigned long long>(offset)));
  Field(out, "file system or operating system of origin:", HostName(item.GetVersionMadeBy() >> 8));
  Field(out, "version of encoding software:", Version(item.GetVersionMadeBy() & 0xFF));
  Field(out, "minimum file system compatibility required:",
        HostName(item.GetVersionNeededToExtract() >> 8));
  Field(out, "minimum software version required to extract:",
        Version(item.GetVersionNeededToExtract() & 0xFF));
  const unsigned method = item.GetMethodNumber();
  const uint16_t flags = item.GetGeneralPurposeBitFlag();
  Field(out, "compression method:", MethodName(method));
  if (method == 8 || method == 9) {
    static constexpr const char* kLevels[] = {"normal", "maximum", "fast", "superfast"};
    // For deflate, flag bits 1 and 2 together tell the level: flags of 2 give "maximum", 4 "fast"
    // and 6 "superfast". Other bits are masked off, so the index stays within the four words.
    Field(out, "compression sub-type (deflation):", kLevels[(flags >> 1) & 3]);
  } else if (method == 6) {
    // For imploded data the same two flag bits are separate switches, one for the dictionary and
    // one for the number of trees.
    Field(out, "size of sliding dictionary (implosion):", (flags & 2) != 0 ? "8K" : "4K");
    Field(out, "number of Shannon-Fano trees (implosion):", (flags & 4) != 0 ? "3" : "2");
  }
  Field(out,
        "file security status:", (flags & AbZipFlagEncrypted) != 0 ? "encrypted" : "not encrypted");
  Field(out, "extended local header:", (flags & AbZipFlagDataDescriptor) != 0 ? "yes" : "no");
  Field(out, "file last modified on (DOS date/time):", LongTime(DosTime(item)));
  // The label names the UT field, but the time may also come from one of the older Unix blocks
  // that ExtraModificationTime falls back on. The local and UTC lines are tried separately, and
  // one that cannot be broken down is left out.
  if (const std::optional<int64_t> exact = ExtraModificationTime(item)) {
    TEntryTime when{};
    if (BreakDownTime(*exact, true, when))
      Field(out, "file last modified on (UT extra field modtime):", LongTime(when) + " local");
    if (BreakDownTime(*exact, false, when))
      Field(out, "file last modified on (UT extra field modtime):", LongTime(when) + " UTC");
  }
  Field(out, "32-bit CRC value (hex):", Format("%08x", static_cast<uint32_t>(item.GetCRC32())));
  Field(out,
        "compressed size:", Format("%lld bytes", static_cast<long long>(item.GetCompressedSize())));
  Field(out, "uncompressed size:",
        Format("%lld bytes", static_cast<long long>(item.GetUncompressedSize())));
  const std::string_view extra = item.ExtraFieldBytes();
  const TAbZipDirectoryFileHeader entry = item.GetDirectoryEntry();
  // Both lengths come from the directory entry, so they count stored bytes, not the characters of
  // the name or comment as shown.
  Field(out,
        "length of filename:", Format("%u characters", static_cast<unsigned>(entry.NameLength)));
  Field(out, "length of extra field:", Format("%zu bytes", extra.size()));
  Field(out, "length of file comment:",
        Format("%u characters", static_cast<unsigned>(entry.CommentLength)));
  // Disks are stored counting from zero and shown counting from one.
  Field(out, "disk number on which file begins:",
        Format("disk %u", static_cast<unsigned>(item.GetDiskNumberStart()) + 1));
  Field(out,
        "apparent file type:", (item.GetInternalFileAttributes() & 1) != 0 ? "text" : "binary");
  HostAttributes(out, item);
  out.Write("\n");
  if (!extra.empty()) {
    out.Write("  The central-directory extra field contains:\n");
    ForEachExtraBlock(
        extra, [&](uint16_t id, std::string_view data) { ExtraBlock(out, id, data); },
        [](uint16_t id, std::size_t claimed, std::size_t left) {
          // The error goes to the other stream; without the flush it could appear ahead of page
          // text still held for standard output. ForEachExtraBlock calls this before it visits the
          // block, so the error precedes the block's description.
          ConsoleFlush(TConsoleStream::Output);
          ConsolePrint(
              TConsoleStream::Error,
              "\n\n  error: EF data block (type 0x%04x) size %zu exceeds remaining extra field\n"
              "         space %zu; block length has been truncated.\n",
              static_cast<unsigned>(id), claimed, left);
        });
    out.Write("\n");
  }
  // Inferred from the attributes and the Win32 times block in the central directory; the local
  // header is not read to confirm it.
  if (ExpectsOldUnixTimes(item))
    out.Write(
        "  There is a local extra field with ID 0x5855 (old Info-ZIP Unix/OS2/NT) and\n"
        "  8 data bytes (GMT modification/access times only).\n\n");
  const std::string comment = item.GetFileComment();
  if (comment.empty()) {
    out.Write("  There is no file comment.\n");
    return;
  }
  std::string shownComment;
  out.Print(
      "------------------------- file comment begins ----------------------------\n"
      "%s\n"
      "-------------------------- file comment ends -----------------------------\n",
      Printable(comment, shownComment, TPrintableKind::Comment, SystemTextIsUtf8()).c_str());
}

void EndRecord(TPager& out, TSession& session) {
  TAbZipArchive& archive = session.Archive();
  const TAbZipDirectoryFileFooter& end = archive.GetEndRecord();
  // Positions are counted back from the end of the stream: the record's fixed part, its comment
  // and, for ZIP64, the locator and the larger record. A plain archive of 1000 bytes without a
  // comment has its record at 1000 - 22 = 978.
  const int64_t size = archive.GetStream()->GetSize();
  // Where the end records start: the ZIP64 one (with its locator) where the archive has one.
  const int64_t actual =
      size - AbZipDirectoryFileFooterSize - end.CommentLength -
      (archive.GetIsZip64() ? AbZip64LocatorSize + AbZip64DirectoryFileFooterSize : 0);
  // Where the directory ends by the record's own account: offset 900 and size 78 give 978. It is
  // shown beside the actual position for the reader to compare; nothing here acts on a difference.
  const int64_t expected = end.CentralDirectoryOffset + end.CentralDirectorySize;
  // The number is right-aligned to end where the value column starts. A 22-character label such as
  // the file size's leaves a width of 26. The cast is needed because printf takes a "*" width as
  // an int.
  const auto line = [&out](const char* label, int64_t value) {
    out.Print("  %s%*lld (%016llXh)\n", label,
              static_cast<int>(kValueColumn - std::string_view(label).size()),
              static_cast<long long>(value), static_cast<unsigned long long>(value));
  };
  out.Write("\nEnd-of-central-directory record:\n-------------------------------\n\n");
  line("Zip archive file size:", size);
  line("Actual end-cent-dir record offset:", actual);
  line("Expected end-cent-dir record offset:", expected);
  const long long entries = static_cast<long long>(end.EntryCount);
  out.Print(
      "  (based on the length of the central directory and its expected offset)\n\n"
      "  This zipfile constitutes the sole disk of a single-part archive; its\n"
      "  central directory contains %lld %s.\n"
      "  The central directory is %lld (%016llXh) bytes long,\n"
      "  and its (expected) offset in bytes from the beginning of the zipfile\n"
      "  is %lld (%016llXh).\n\n",
      entries, entries == 1 ? "entry" : "entries", static_cast<long long>(end.CentralDirectorySize),
      static_cast<unsigned long long>(end.CentralDirectorySize),
      static_cast<long long>(end.CentralDirectoryOffset),
      static_cast<unsigned long long>(end.CentralDirectoryOffset));
}

}  // namespace

// `selected` must hold item indexes in ascending order without repeats: the loop below only moves
// forward, and would never reach an index smaller than the one before it.
int ListZipinfoVerbose(TSession& session, TPager& out, const std::vector<int32_t>& selected) {
  out.Print("Archive:  %s\n", session.ShownArchive());
  const std::string comment = ArchiveCommentText(session.Archive());
  if (comment.empty()) {
    out.Write("There is no zipfile comment.\n");
  } else {
    // The length given is that of the stored comment; the text printed after it has gone through
    // Printable and may differ in length.
    std::string shown;
    out.Print(
        "The zipfile comment is %u bytes long and contains the following text:\n"
        "======================== zipfile comment begins ==========================\n"
        "%s\n"
        "========================= zipfile comment ends ===========================\n",
        static_cast<unsigned>(session.Archive().GetEndRecord().CommentLength),
        Printable(comment, shown, TPrintableKind::Comment, SystemTextIsUtf8()).c_str());
  }
  EndRecord(out, session);
  // Tested only after the end record is written, so an empty archive still gets that part of the
  // page.
  if (session.Unzipper().GetCount() == 0) {
    out.Write("\n  Empty zipfile.\n");
    return kWarning;
  }
  // Where zipinfo expects each entry's local header: right after the one before it, as far
  // as the directory tells; it looks only where it listed that one too (not at the first
  // entry, which may follow a self-extractor's program).
  int64_t expected = 0;
  bool previousListed = false;
  std::size_t next = 0;
  // Goes over every entry, not just the selected ones, so that a gap in the selection is noticed.
  // With 0, 2 and 3 selected, entry 1 clears previousListed; entry 2 is then given its own offset,
  // and only entry 3 is held against an expected one.
  for (int32_t i = 0; i < session.Unzipper().GetCount() && next < selected.size(); ++i) {
    const TAbZipItem& item = session.Item(i);
    previousListed = previousListed && selected[next] == i;
    if (selected[next] != i) continue;
    WarnOfStaleUnicodePath(item, TConsoleStream::Error);
    Entry(out, session, i, previousListed ? expected : item.GetRelativeOffset());
    // Once the pager reports its end the remaining entries are skipped, and the result is still
    // kOk.
    if (out.Ended()) break;
    ++next;
    // For an entry at 0 with a 5-byte name, a 9-byte extra field holding one timestamp block with
    // flags of 3, and 100 bytes of data, this is 30 + 5 + 9 + 4 + 100 = 148. A data descriptor is
    // not in the sum, so its bytes count as extra ones before the next entry.
    expected = item.GetRelativeOffset() + AbZipLocalFileHeaderSize +
               item.GetDirectoryEntry().NameLength +
               static_cast<int64_t>(item.ExtraFieldBytes().size()) + LocalExtraGrowth(item) +
               item.GetCompressedSize();
    previousListed = true;
  }
  return kOk;
}

}  // namespace tav
