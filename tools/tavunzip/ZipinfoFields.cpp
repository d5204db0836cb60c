/*
 * Turns one entry's stored metadata into the pieces a zipinfo line is built from.
 * ListedPermissions picks a formatter by the host in the high byte of the version made by, and
 * hands it either the low DOS bits or the high 16 bits of the external attributes. Times take two
 * paths: seconds from an extra field, which BreakDownTime splits into calendar fields, or the
 * packed MS-DOS fields through DosTime. Apart from the stale-path check, which writes its warning
 * directly, the functions only return values.
 */
#include "tools/tavunzip/ZipinfoFields.h"

#include <ctime>
#include <iterator>

#include "archive/AbCrc32.h"
#include "archive/AbStoredMetadata.h"
#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"

namespace tav {

namespace {

constexpr uint32_t kDosReadOnly = 0x01, kDosHidden = 0x02, kDosSystem = 0x04, kDosDirectory = 0x10,
                   kDosArchive = 0x20;

// DOS attributes as seven letters: folder, read (always), write unless read-only, execute
// for folders and the names DOS runs, then archive, hidden, system.
std::string DosPermissions(uint32_t attributes, std::string_view name) {
  bool runs = (attributes & kDosDirectory) != 0;
  // The last dot of the whole path counts, so "a.exe/b" yields "exe/b", which matches nothing.
  // Only A-Z are lowered, independent of the locale. "SETUP.EXE" with attributes 0x21 ends as
  // "-r-xa--".
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    runs = runs || extension == "exe" || extension == "com" || extension == "bat" ||
           extension == "cmd" || extension == "btm";
  }
  std::string text = "-r-----";
  if ((attributes & kDosDirectory) != 0) text[0] = 'd';
  if ((attributes & kDosReadOnly) == 0) text[2] = 'w';
  if (runs) text[3] = 'x';
  if ((attributes & kDosArchive) != 0) text[4] = 'a';
  if ((attributes & kDosHidden) != 0) text[5] = 'h';
  if ((attributes & kDosSystem) != 0) text[6] = 's';
  return text;
}

}  // namespace

bool HostKeepsDosAttributes(unsigned host) {
  return host == kHostFat || host == kHostVmCms || host == kHostHpfs || host == kHostNtfs ||
         host == kHostAcorn || host == kHostVfat || host == kHostMvs;
}

std::string UnixPermissions(uint32_t mode, bool lockMark) {
  // The file types of the mode's top bits that ls names; the others are "?".
  constexpr struct {
    uint32_t type;
    char letter;
  } kTypes[] = {{0100000, '-'}, {0040000, 'd'}, {0120000, 'l'}, {0010000, 'p'},
                {0020000, 'c'}, {0060000, 'b'}, {0140000, 's'}};
  std::string text = "?rwxrwxrwx";
  for (const auto& type : kTypes)
    if ((mode & 0170000) == type.type) text[0] = type.letter;
  // Bit 0 tests 0400, the owner's read, and lands in text[1]; bit 8 tests 0001 and lands in
  // text[9].
  for (int bit = 0; bit < 9; ++bit)
    if ((mode & (0400u >> bit)) == 0) text[1 + bit] = '-';
  // Must run after the loop above, since it reads whether the execute place was dashed: the
  // capital marks a flag without execute, the small letter one with it. 0104755 gives
  // "-rwsr-xr-x", 0104644 gives "-rwSr--r--". The 'l' is small already and stays so either way.
  const auto special = [&](std::size_t at, uint32_t flag, char letter) {
    if ((mode & flag) != 0) text[at] = text[at] == '-' ? letter : static_cast<char>(letter | 0x20);
  };
  special(3, 04000, 'S');
  special(6, 02000, lockMark ? 'l' : 'S');
  special(9, 01000, 'T');
  return text;
}

std::string AmigaPermissions(uint32_t bits) {
  std::string text = (bits & 0x800) != 0 ? "d" : (bits & 0x400) != 0 ? "-" : "?";
  constexpr std::string_view kLetters = "hsparwed";
  for (int at = 0; at < 8; ++at) text += (bits & (0x80u >> at)) != 0 ? kLetters[at] : '-';
  return text;
}

// Only the low three bits are read, so callers may shift without masking. Write also grants D: 7
// gives "RWED", 5 gives "RE", and 0 an empty text.
std::string VmsGroup(uint32_t bits) {
  std::string text;
  if ((bits & 4) != 0) text += 'R';
  if ((bits & 2) != 0) text += 'W';
  if ((bits & 1) != 0) text += 'E';
  if ((bits & 2) != 0) text += 'D';
  return text;
}

std::string TheosRights(uint32_t bits) {
  constexpr struct {
    int bit;
    char letter;
  } kRights[] = {{10, 'H'}, {11, 'M'}, {1, 'W'}, {2, 'R'}, {9, 'E'}, {6, 'X'}, {7, 'W'}, {8, 'R'}};
  std::string text;
  // Here a set bit hides its letter behind a dot, the reverse of the other formatters. The table's
  // order is the order of the columns.
  for (const auto& right : kRights) text += (bits >> right.bit & 1) != 0 ? '.' : right.letter;
  return text;
}

// The attributes column as zipinfo writes it for the entry's host. A FAT entry shows the
// POSIX mode that a Unix zip stored beside its DOS attributes only where the two agree on
// the owner's rights (read always, write unless read-only, execute for a folder).
std::string ListedPermissions(const TAbZipItem& item, std::string_view name) {
  const uint32_t attributes = static_cast<uint32_t>(item.GetExternalFileAttributes());
  const uint32_t high = attributes >> 16;
  switch (item.GetVersionMadeBy() >> 8) {
    case kHostFat: {
      // Builds the owner's digit that the DOS bits imply. Attributes 0x20 give 6, so a stored mode
      // 0100644 is shown as "-rw-r--r--", while 0100755 (owner 7) falls back to the DOS letters.
      const uint32_t dosOwner = 4 | ((attributes & kDosReadOnly) == 0 ? 2 : 0) |
                                ((attributes & kDosDirectory) != 0 ? 1 : 0);
      if (high != 0 && ((high >> 6) & 7) == dosOwner) return UnixPermissions(high);
      return DosPermissions(attributes, name);
    }
    case kHostAmiga:
      return AmigaPermissions(high);
    case kHostVms:
      // Owner, group, world.
      return VmsGroup(high >> 6) + "," + VmsGroup(high >> 3) + "," + VmsGroup(high);
    case kHostTheos: {
      // The file type from the top four bits, then the rights.
      constexpr std::string_view kTypes = "??C?DL??SRKI?P23";
      // The table has 16 letters, one for each value of the four bits, so the index cannot run
      // past it.
      return kTypes[(high >> 12) & 0xF] + TheosRights(high);
    }
    default:
      return HostKeepsDosAttributes(item.GetVersionMadeBy() >> 8) ? DosPermissions(attributes, name)
                                                                  : UnixPermissions(high);
  }
}

std::optional<int64_t> ExtraModificationTime(const TAbZipItem& item) {
  if (const std::optional<int64_t> exact = AbExtendedModificationTime(item)) return exact;
  for (const uint16_t id : {uint16_t{0x5855}, uint16_t{0x000d}}) {
    const std::optional<std::string_view> block = AbFindExtraFieldBlock(item.ExtraFieldBytes(), id);
    // A block too short to hold bytes 4 to 7 is passed over, and the next id still gets its turn.
    if (!block || block->size() < 8) continue;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value |= static_cast<uint32_t>(static_cast<unsigned char>((*block)[4 + i])) << (8 * i);
    // Through the signed type, values from 0x80000000 up become times before 1970: 0xFFFFFFFF is
    // -1.
    return static_cast<int32_t>(value);
  }
  return std::nullopt;
}

void WarnOfStaleUnicodePath(const TAbZipItem& item, TConsoleStream stream) {
  if ((item.GetGeneralPurposeBitFlag() & AbZipFlagUtf8Name) != 0) return;
  const std::optional<std::string_view> block =
      AbFindExtraFieldBlock(item.ExtraFieldBytes(), AbZipUnicodePathId);
  // One version byte, then the four-byte little-endian checksum of the stored name; another
  // version is ignored silently.
  if (!block || block->size() < 5 || (*block)[0] != 1) return;
  // The base class answers the stored bytes, not the name converted from them.
  const std::string stored = item.TAbArchiveItem::GetFileName();
  uint32_t crc = 0xFFFFFFFF;
  AbUpdateCRC(crc, stored.data(), static_cast<uint32_t>(stored.size()));
  uint32_t expected = 0;
  for (int i = 0; i < 4; ++i)
    expected |= static_cast<uint32_t>(static_cast<unsigned char>((*block)[1 + i])) << (8 * i);
  if (~crc == expected) return;
  // Pushes out the listing's buffered lines first, so that the warning appears after them where
  // both streams share a terminal.
  if (stream == TConsoleStream::Error) ConsoleFlush(TConsoleStream::Output);
  ConsoleWrite(stream, "\nwarning:  Unicode Path checksum invalid\n");
}

// Date 0x5A21 unpacks to 45, 1 and 1: 1 January 2025. Seconds are stored halved, so they come out
// even. Nothing is range-checked: the month may be 0 or 13 to 15.
TEntryTime DosTime(const TAbZipItem& item) {
  const unsigned date = item.GetLastModFileDate(), time = item.GetLastModFileTime();
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
          time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

bool BreakDownTime(int64_t seconds, bool local, TEntryTime& when) {
  const std::time_t value = static_cast<std::time_t>(seconds);
  const std::tm* parts = local ? std::localtime(&value) : std::gmtime(&value);
  // On failure `when` is left untouched, and the caller can fall back to the DOS fields.
  if (parts == nullptr) return false;
  when = {static_cast<unsigned>(parts->tm_year + 1900), static_cast<unsigned>(parts->tm_mon + 1),
          static_cast<unsigned>(parts->tm_mday),        static_cast<unsigned>(parts->tm_hour),
          static_cast<unsigned>(parts->tm_min),         static_cast<unsigned>(parts->tm_sec)};
  return true;
}

std::string MonthName(unsigned month) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An impossible month from DosTime stays three characters wide, as "013", which keeps the
  // columns aligned.
  return month >= 1 && month <= 12 ? kMonths[month - 1] : Format("%03u", month);
}

}  // namespace tav
