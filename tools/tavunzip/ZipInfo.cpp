#include "tools/tavunzip/ZipInfo.h"

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "archive/AbStoredMetadata.h"
#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Options.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"

namespace tav {

namespace {

// Hosts of "version made by" (its high byte) by number.
enum : unsigned {
  kHostFat = 0,
  kHostAmiga = 1,
  kHostVms = 2,
  kHostUnix = 3,
  kHostVmCms = 4,
  kHostHpfs = 6,
  kHostNtfs = 11,
  kHostAcorn = 13,
  kHostVfat = 14,
  kHostMvs = 15,
  kHostTheos = 18,
};

constexpr uint32_t kDosReadOnly = 0x01, kDosHidden = 0x02, kDosSystem = 0x04, kDosDirectory = 0x10,
                   kDosArchive = 0x20;

// The three letters of each host in the listing's column; hosts past the table are "???".
constexpr std::string_view kHostAbbreviations[] = {
    "fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac", "zzz", "cpm", "t20",
    "ntf", "qds", "aco", "vft", "mvs", "be",  "nsk", "ths", "osx", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???", "ath"};

std::string_view HostAbbreviation(unsigned host) {
  return host < std::size(kHostAbbreviations) ? kHostAbbreviations[host] : "???";
}

// ls's letters for a POSIX mode: the type, then rwx three times with the set-id and sticky
// bits in the execute places (s/S, t/T).
std::string UnixPermissions(uint32_t mode) {
  // The file types of the mode's top bits that ls names; the others are "?".
  constexpr struct {
    uint32_t type;
    char letter;
  } kTypes[] = {{0100000, '-'}, {0040000, 'd'}, {0120000, 'l'}, {0010000, 'p'},
                {0020000, 'c'}, {0060000, 'b'}, {0140000, 's'}};
  std::string text = "?rwxrwxrwx";
  for (const auto& type : kTypes)
    if ((mode & 0170000) == type.type) text[0] = type.letter;
  for (int bit = 0; bit < 9; ++bit)
    if ((mode & (0400u >> bit)) == 0) text[1 + bit] = '-';
  const auto special = [&](std::size_t at, uint32_t flag, char letter) {
    if ((mode & flag) != 0) text[at] = text[at] == '-' ? letter : static_cast<char>(letter + 32);
  };
  special(3, 04000, 'S');
  special(6, 02000, 'S');
  special(9, 01000, 'T');
  return text;
}

// DOS attributes as seven letters: folder, read (always), write unless read-only, execute
// for folders and the names DOS runs, then archive, hidden, system.
std::string DosPermissions(uint32_t attributes, std::string_view name) {
  bool runs = (attributes & kDosDirectory) != 0;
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

// Amiga's protection bits: the type (0x800 a folder, 0x400 a file), then hold, script, pure,
// archived, read, write, execute, delete, each shown where its bit is set.
std::string AmigaPermissions(uint32_t bits) {
  std::string text = (bits & 0x800) != 0 ? "d" : (bits & 0x400) != 0 ? "-" : "?";
  constexpr std::string_view kLetters = "hsparwed";
  for (int at = 0; at < 8; ++at) text += (bits & (0x80u >> at)) != 0 ? kLetters[at] : '-';
  return text;
}

// VMS's protection groups (owner, group, world) from the POSIX bits: read R, execute E,
// write both W and D (delete).
std::string VmsPermissions(uint32_t mode) {
  std::string text;
  for (int shift = 6; shift >= 0; shift -= 3) {
    const uint32_t group = mode >> shift;
    if (shift != 6) text += ',';
    if ((group & 4) != 0) text += 'R';
    if ((group & 2) != 0) text += 'W';
    if ((group & 1) != 0) text += 'E';
    if ((group & 2) != 0) text += 'D';
  }
  return text;
}

// THEOS: the file type from the top four bits, then eight rights shown where their bit is
// clear.
std::string TheosPermissions(uint32_t bits) {
  constexpr std::string_view kTypes = "??C?DL??SRKI?P23";
  std::string text(1, kTypes[(bits >> 12) & 0xF]);
  constexpr struct {
    int bit;
    char letter;
  } kRights[] = {{10, 'H'}, {11, 'M'}, {1, 'W'}, {2, 'R'}, {9, 'E'}, {6, 'X'}, {7, 'W'}, {8, 'R'}};
  for (const auto& right : kRights) text += (bits >> right.bit & 1) != 0 ? '.' : right.letter;
  return text;
}

// The attributes column as zipinfo writes it for the entry's host. A FAT entry shows the
// POSIX mode that a Unix zip stored beside its DOS attributes only where the two agree on
// the owner's rights (read always, write unless read-only, execute for a folder).
std::string Permissions(const TAbZipItem& item, std::string_view name) {
  const uint32_t attributes = static_cast<uint32_t>(item.GetExternalFileAttributes());
  const uint32_t high = attributes >> 16;
  switch (item.GetVersionMadeBy() >> 8) {
    case kHostFat: {
      const uint32_t dosOwner = 4 | ((attributes & kDosReadOnly) == 0 ? 2 : 0) |
                                ((attributes & kDosDirectory) != 0 ? 1 : 0);
      if (high != 0 && ((high >> 6) & 7) == dosOwner) return UnixPermissions(high);
      return DosPermissions(attributes, name);
    }
    case kHostVmCms:
    case kHostHpfs:
    case kHostNtfs:
    case kHostAcorn:
    case kHostVfat:
    case kHostMvs:
      return DosPermissions(attributes, name);
    case kHostAmiga:
      return AmigaPermissions(high);
    case kHostVms:
      return VmsPermissions(high);
    case kHostTheos:
      return TheosPermissions(high);
    default:
      return UnixPermissions(high);
  }
}

// The attributes and the version that made the entry: a column of ten, and " 6.3" after it.
// VMS's protection groups may be wider: one letter more takes the blank between them, more
// than that takes the version's place.
std::string AttributesAndVersion(const TAbZipItem& item, const std::string& permissions) {
  const unsigned version = item.GetVersionMadeBy() & 0xFF;
  const std::string made = Format("%2u.%u", version / 10, version % 10);
  if (permissions.size() <= 10) return Format("%-10s ", permissions.c_str()) + made;
  if (permissions.size() == 11) return permissions + made;
  return Format("%-15s", permissions.c_str());
}

// The method in four letters, with deflate's and implode's options from the flag bits.
std::string MethodAbbreviation(const TAbZipItem& item) {
  const unsigned method = item.GetMethodNumber();
  const unsigned options = (item.GetGeneralPurposeBitFlag() >> 1) & 3;
  if (method >= 2 && method <= 5) return Format("re:%u", method - 1);
  if (method == 6)
    return Format("i%c:%c", (options & 1) != 0 ? '8' : '4', (options & 2) != 0 ? '3' : '2');
  if (method == 8 || method == 9) return std::string(method == 8 ? "def" : "d64") + "NXFS"[options];
  constexpr struct {
    unsigned method;
    const char* name;
  } kNames[] = {{0, "stor"},  {1, "shrk"},  {7, "tokn"},  {10, "dcli"}, {12, "bzp2"},
                {14, "lzma"}, {18, "ters"}, {19, "lz77"}, {97, "wavp"}, {98, "ppmd"}};
  for (const auto& known : kNames)
    if (known.method == method) return known.name;
  return method < 1000 ? Format("u%03u", method) : Format("%04X", method);
}

// An entry's time: the extended timestamp's, in the local zone, where the entry has one
// that this system can break down; the MS-DOS fields as stored otherwise (a month out of
// range included).
struct TEntryTime {
  unsigned year, month, day, hour, minute, second;
};

TEntryTime EntryTime(const TAbZipItem& item) {
  if (const std::optional<int64_t> exact = AbExtendedModificationTime(item)) {
    const std::time_t seconds = static_cast<std::time_t>(*exact);
    if (const std::tm* local = std::localtime(&seconds))
      return {
          static_cast<unsigned>(local->tm_year + 1900), static_cast<unsigned>(local->tm_mon + 1),
          static_cast<unsigned>(local->tm_mday),        static_cast<unsigned>(local->tm_hour),
          static_cast<unsigned>(local->tm_min),         static_cast<unsigned>(local->tm_sec)};
  }
  const unsigned date = item.GetLastModFileDate(), time = item.GetLastModFileTime();
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
          time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

// "yy-Mon-dd hh:mm", or with -T "yyyymmdd.hhmmss".
std::string ShownTime(const TEntryTime& when, bool decimal) {
  if (decimal)
    return Format("%04u%02u%02u.%02u%02u%02u", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string month =
      when.month >= 1 && when.month <= 12 ? kMonths[when.month - 1] : Format("%03u", when.month);
  return Format("%02u-%s-%02u %02u:%02u", when.year % 100, month.c_str(), when.day, when.hour,
                when.minute);
}

// The data's size without the 12 bytes of traditional encryption in front of it.
int64_t DataSize(const TAbZipItem& item) {
  const int64_t packed = item.GetCompressedSize();
  if (!item.GetIsEncrypted()) return packed;
  return packed >= AbZipEncryptionHeaderSize ? packed - AbZipEncryptionHeaderSize : 0;
}

// The space saved, in tenths of a per cent, negative where the data grew: its size rounded to
// the nearest, as unzip's listing rounds it (past 2,000,000 bytes divided by the size's
// thousandth, so that the product fits 32 bits).
int64_t PerMilleSaved(int64_t size, int64_t packed) {
  if (size <= 0) return 0;
  const int64_t saved = size >= packed ? size - packed : packed - size;
  const int64_t denominator = size > 2'000'000 ? size / 1000 : size;
  const int64_t perMille =
      ((size > 2'000'000 ? saved : 1000 * saved) + denominator / 2) / denominator;
  return size >= packed ? perMille : -perMille;
}

std::string EntryLine(const TAbZipItem& item, const std::string& name, ZipinfoFormat format,
                      bool decimalTimes) {
  const uint16_t flags = item.GetGeneralPurposeBitFlag();
  const bool encrypted = (flags & AbZipFlagEncrypted) != 0;
  const bool descriptor = (flags & AbZipFlagDataDescriptor) != 0;
  const bool extra = !item.ExtraFieldBytes().empty();
  char kind = (item.GetInternalFileAttributes() & 1) != 0 ? 't' : 'b';
  if (encrypted) kind = static_cast<char>(kind - 32);
  const char extras = descriptor ? (extra ? 'X' : 'l') : (extra ? 'x' : '-');
  std::string compression;
  if (format == ZipinfoFormat::Medium)
    // Whole per cents rounded half up, toward zero below it (a growth of 0.4 % shows 0 %).
    compression = Format("%3lld%%",
                         static_cast<long long>(
                             (PerMilleSaved(item.GetUncompressedSize(), DataSize(item)) + 5) / 10));
  else if (format == ZipinfoFormat::Long)
    compression = Format(" %8lld", static_cast<long long>(item.GetCompressedSize()));
  const std::string host(HostAbbreviation(item.GetVersionMadeBy() >> 8));
  return Format("%s %-3s %8lld %c%c%s %s %s %s\n",
                AttributesAndVersion(item, Permissions(item, name)).c_str(), host.c_str(),
                static_cast<long long>(item.GetUncompressedSize()), kind, extras,
                compression.c_str(), MethodAbbreviation(item).c_str(),
                ShownTime(EntryTime(item), decimalTimes).c_str(), name.c_str());
}

void Header(TSession& session, const ZipinfoListing& listing) {
  if (listing.header)
    ConsolePrint(TConsoleStream::Output, "Archive:  %s\n", session.ShownArchive());
  if (listing.comment) session.Header(false);
  if (listing.header)
    ConsolePrint(TConsoleStream::Output, "Zip file size: %lld bytes, number of entries: %d\n",
                 static_cast<long long>(session.Archive().GetStream()->GetSize()),
                 static_cast<int>(session.Unzipper().GetCount()));
}

}  // namespace

int ListZipinfo(TSession& session, const std::vector<int32_t>& selected) {
  const Options& options = session.GetOptions();
  const ZipinfoListing listing =
      ResolveZipinfo(options.zipinfo, !options.masks.empty() || !options.exclusions.empty());
  if (listing.format == ZipinfoFormat::Verbose) {
    ConsolePrint(TConsoleStream::Error, "tavunzip: zipinfo's verbose page (-v) is not made\n");
    return kBadOptions;
  }
  Header(session, listing);
  if (session.Unzipper().GetCount() == 0) {
    ConsoleWrite(TConsoleStream::Output, "Empty zipfile.\n");
    return kWarning;
  }
  int64_t totalSize = 0, totalPacked = 0;
  std::string shown;
  for (const int32_t i : selected) {
    const TAbZipItem& item = session.Item(i);
    totalSize += item.GetUncompressedSize();
    totalPacked += DataSize(item);
    if (!listing.entries) continue;
    const std::string stored = item.GetFileName();
    const std::string& name = ShownName(stored, shown);
    if (listing.format == ZipinfoFormat::NamesPlus)
      ConsolePrint(TConsoleStream::Output, "%s\n", name.c_str());
    else
      ConsoleWrite(TConsoleStream::Output,
                   EntryLine(item, name, listing.format, listing.decimalTimes));
  }
  if (listing.totals) {
    const int64_t perMille = PerMilleSaved(totalSize, totalPacked);
    const int64_t magnitude = perMille < 0 ? -perMille : perMille;
    ConsolePrint(TConsoleStream::Output,
                 "%zu file%s, %lld bytes uncompressed, %lld bytes compressed:  %s%lld.%lld%%\n",
                 selected.size(), selected.size() == 1 ? "" : "s",
                 static_cast<long long>(totalSize), static_cast<long long>(totalPacked),
                 perMille < 0 ? "-" : "", static_cast<long long>(magnitude / 10),
                 static_cast<long long>(magnitude % 10));
  }
  // zipinfo's cautions follow its totals line where it shows one, on standard error otherwise.
  session.ShowUnmatched(listing.totals ? TConsoleStream::Output : TConsoleStream::Error);
  return selected.empty() && (!options.masks.empty() || !options.exclusions.empty()) ? kNoMatch
                                                                                     : kOk;
}

}  // namespace tav
