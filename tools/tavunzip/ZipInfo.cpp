#include "tools/tavunzip/ZipInfo.h"

#include <optional>
#include <string>
#include <string_view>

#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ArchiveComment.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Options.h"
#include "tools/tavunzip/Pager.h"
#include "tools/tavunzip/Printable.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/ZipinfoFields.h"
#include "tools/tavunzip/ZipinfoVerbose.h"

namespace tav {

namespace {

// The three letters of each host in the listing's column; hosts past the table are "???".
constexpr std::string_view kHostAbbreviations[] = {
    "fat", "ami", "vms", "unx", "cms", "atr", "hpf", "mac", "zzz", "cpm", "t20",
    "ntf", "qds", "aco", "vft", "mvs", "be",  "nsk", "ths", "osx", "???", "???",
    "???", "???", "???", "???", "???", "???", "???", "???", "ath"};

std::string_view HostAbbreviation(unsigned host) {
  return host < std::size(kHostAbbreviations) ? kHostAbbreviations[host] : "???";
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
// that this system can break down; the MS-DOS fields as stored otherwise.
TEntryTime EntryTime(const TAbZipItem& item) {
  TEntryTime when{};
  if (const std::optional<int64_t> exact = ExtraModificationTime(item))
    if (BreakDownTime(*exact, true, when)) return when;
  return DosTime(item);
}

// "yy-Mon-dd hh:mm", or with -T "yyyymmdd.hhmmss".
std::string ShownTime(const TEntryTime& when, bool decimal) {
  if (decimal)
    return Format("%04u%02u%02u.%02u%02u%02u", when.year, when.month, when.day, when.hour,
                  when.minute, when.second);
  const std::string month = MonthName(when.month);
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
                AttributesAndVersion(item, ListedPermissions(item, name)).c_str(), host.c_str(),
                static_cast<long long>(item.GetUncompressedSize()), kind, extras,
                compression.c_str(), MethodAbbreviation(item).c_str(),
                ShownTime(EntryTime(item), decimalTimes).c_str(), name.c_str());
}

void Header(TPager& out, TSession& session, const ZipinfoListing& listing) {
  if (listing.header) out.Print("Archive:  %s\n", session.ShownArchive());
  if (const std::string comment = ArchiveCommentText(session.Archive());
      listing.comment && !comment.empty()) {
    std::string shown;
    out.Print("%s\n",
              Printable(comment, shown, TPrintableKind::Comment, SystemTextIsUtf8()).c_str());
  }
  if (listing.header)
    out.Print("Zip file size: %lld bytes, number of entries: %d\n",
              static_cast<long long>(session.Archive().GetStream()->GetSize()),
              static_cast<int>(session.Unzipper().GetCount()));
}

}  // namespace

int ListZipinfo(TSession& session, TTerminal& terminal, const std::vector<int32_t>& selected) {
  const Options& options = session.GetOptions();
  const bool membersNamed = !options.masks.empty() || !options.exclusions.empty();
  const ZipinfoListing listing = ResolveZipinfo(options.zipinfo, membersNamed);
  // zipinfo's 11 is for named members of which none was listed.
  const bool noneListed = membersNamed && selected.empty();
  TPager out(terminal, options.zipinfo.pager);
  if (listing.format == ZipinfoFormat::Verbose) {
    const int code = ListZipinfoVerbose(session, out, selected);
    session.ShowUnmatched(TConsoleStream::Error);
    if (code == kOk) out.Write("\n");
    return code == kOk && noneListed ? kNoMatch : code;
  }
  Header(out, session, listing);
  if (session.Unzipper().GetCount() == 0) {
    out.Write("Empty zipfile.\n");
    return kWarning;
  }
  int64_t totalSize = 0, totalPacked = 0;
  std::string shown;
  for (const int32_t i : selected) {
    const TAbZipItem& item = session.Item(i);
    totalSize += item.GetUncompressedSize();
    totalPacked += DataSize(item);
    WarnOfStaleUnicodePath(item, listing.totals ? TConsoleStream::Output : TConsoleStream::Error);
    if (!listing.entries) continue;
    const std::string stored = item.GetFileName();
    const std::string& name = ShownName(stored, shown);
    if (listing.format == ZipinfoFormat::NamesPlus)
      out.Print("%s\n", name.c_str());
    else
      out.Write(EntryLine(item, name, listing.format, listing.decimalTimes));
    if (out.Ended()) return kOk;
  }
  if (listing.totals) {
    const int64_t perMille = PerMilleSaved(totalSize, totalPacked);
    const int64_t magnitude = perMille < 0 ? -perMille : perMille;
    out.Print("%zu file%s, %lld bytes uncompressed, %lld bytes compressed:  %s%lld.%lld%%\n",
              selected.size(), selected.size() == 1 ? "" : "s", static_cast<long long>(totalSize),
              static_cast<long long>(totalPacked), perMille < 0 ? "-" : "",
              static_cast<long long>(magnitude / 10), static_cast<long long>(magnitude % 10));
  }
  // zipinfo's cautions follow its totals line where it shows one, on standard error otherwise.
  session.ShowUnmatched(listing.totals ? TConsoleStream::Output : TConsoleStream::Error);
  return noneListed ? kNoMatch : kOk;
}

}  // namespace tav
