#include "tools/tavunzip/Listing.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/AbCodec.h"
#include "archive/AbMethodTable.h"
#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Options.h"
#include "tools/tavunzip/Printable.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/ZipinfoFields.h"

namespace tav {

namespace {

// The name of a method that has no case of its own below: the method table's, whether or not
// its decoder is registered; a method a program registered that the table does not know under
// the codec's own name.
std::string MethodNameOfNumber(uint16_t method) {
  if (const TAbMethodInfo* info = AbFindMethodInfo(method)) return info->ListName;
  if (const TAbCodec* codec = AbFindCodec(method); codec && codec->Name) return codec->Name;
  return Format("Unk:%03u", static_cast<unsigned>(method));
}

std::string MethodName(const TAbZipItem& item) {
  switch (item.GetCompressionMethod()) {
    case cmImploded:
      return item.GetDictionarySize() == ds8K ? "Impl:8K" : "Impl:4K";
    case cmDeflated:
      switch (item.GetDeflationOption()) {
        case doMaximum:
          return "Defl:X";
        case doFast:
          return "Defl:F";
        case doSuperFast:
          return "Defl:S";
        default:
          return "Defl:N";
      }
    case cmEnhancedDeflated:
      // As unzip: the deflation option's letter from flag bits 1 and 2.
      return std::string("Def64") + "NXFS"[(item.GetGeneralPurposeBitFlag() >> 1) & 3];
    default:
      return MethodNameOfNumber(item.GetMethodNumber());
  }
}

// Percentage saved by compression, as unzip shows it ("%3s%%"): the per mille rounded to the
// nearest, then rounded again to a percentage (4983 bytes packed into 1472 save 70.46 %: 705
// per mille, shown as 71 %), and a "-" where the item grew by a per mille or more, even by
// less than a half per cent ("-0%"). Past 2,000,000 bytes unzip divides by the size's
// thousandth instead, so that the product stays within 32 bits; the result differs, and is kept.
std::string Ratio(int64_t size, int64_t packed) {
  int64_t perMille = 0;
  if (size > 0) {
    const int64_t saved = size >= packed ? size - packed : packed - size;
    const int64_t denominator = size > 2'000'000 ? size / 1000 : size;
    perMille = ((size > 2'000'000 ? saved : 1000 * saved) + denominator / 2) / denominator;
  }
  std::string percent = std::to_string((perMille + 5) / 10);
  if (size < packed && perMille > 0) percent.insert(0, 1, '-');
  return Format("%3s", percent.c_str());
}

// The time unzip lists: the modification time of the extra fields (the extended timestamp, or
// a Unix block) in the local zone, where the entry has one; else the MS-DOS fields as stored.
std::string ListedTime(const TAbZipItem& item) {
  TEntryTime when = DosTime(item);
  if (const std::optional<int64_t> seconds = ExtraModificationTime(item)) {
    TEntryTime local{};
    if (BreakDownTime(*seconds, true, local)) when = local;
  }
  return Format("%04u-%02u-%02u %02u:%02u", when.year, when.month, when.day, when.hour,
                when.minute);
}

}  // namespace

int ListItems(TSession& session, const std::vector<int32_t>& selected) {
  const Options& options = session.GetOptions();
  const bool verbose = options.mode == Mode::Verbose;
  if (options.quiet < 2) {
    if (options.quiet == 0) session.Header();
    ConsoleWrite(TConsoleStream::Output,
                 verbose ? " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                           "--------  ------  ------- ---- ---------- ----- --------  ----\n"
                         : "  Length      Date    Time    Name\n"
                           "---------  ---------- -----   ----\n");
  }
  int64_t totalSize = 0, totalPacked = 0;
  std::string shown;
  for (const int32_t i : selected) {
    const TAbZipItem& item = session.Item(i);
    const int64_t size = item.GetUncompressedSize();
    int64_t packed = item.GetCompressedSize();
    if (item.GetIsEncrypted()) packed = packed >= 12 ? packed - 12 : 0;
    totalSize += size;
    totalPacked += packed;
    const std::string when = ListedTime(item);
    const std::string stored = item.GetFileName();
    const char* const name = ShownName(stored, shown).c_str();
    if (verbose)
      ConsolePrint(TConsoleStream::Output, "%8lld  %-7s%8lld %s%% %s %08x  %s\n",
                   static_cast<long long>(size), MethodName(item).c_str(),
                   static_cast<long long>(packed), Ratio(size, packed).c_str(), when.c_str(),
                   static_cast<uint32_t>(item.GetCRC32()), name);
    else
      ConsolePrint(TConsoleStream::Output, "%9lld  %s   %s\n", static_cast<long long>(size),
                   when.c_str(), name);
    // An entry's comment follows its line, ended by a line end of its own, as unzip shows it
    // (not under -q).
    if (const std::string comment = item.GetFileComment(); !comment.empty() && options.quiet == 0) {
      const std::string& text =
          Printable(comment, shown, TPrintableKind::Comment, SystemTextIsUtf8());
      ConsolePrint(TConsoleStream::Output, text.back() == '\n' ? "%s" : "%s\n", text.c_str());
    }
  }
  if (options.quiet >= 2) return kOk;
  const char* files = selected.size() == 1 ? "file" : "files";
  if (verbose) {
    ConsoleWrite(TConsoleStream::Output,
                 "--------          -------  ---                            -------\n");
    ConsolePrint(TConsoleStream::Output,
                 "%8lld         %8lld %s%%                            %zu %s\n",
                 static_cast<long long>(totalSize), static_cast<long long>(totalPacked),
                 Ratio(totalSize, totalPacked).c_str(), selected.size(), files);
  } else {
    ConsoleWrite(TConsoleStream::Output, "---------                     -------\n");
    ConsolePrint(TConsoleStream::Output, "%9lld                     %zu %s\n",
                 static_cast<long long>(totalSize), selected.size(), files);
  }
  return kOk;
}

int ListNames(TSession& session, const std::vector<int32_t>& selected) {
  std::string shown;
  for (const int32_t i : selected) {
    WarnOfStaleUnicodePath(session.Item(i), TConsoleStream::Error);
    ConsoleWrite(TConsoleStream::Output, ShownName(session.Item(i).GetFileName(), shown));
    ConsoleWrite(TConsoleStream::Output, "\n");
  }
  return kOk;
}

int ShowVersion() {
  // The methods this build decodes, as the registries have them (a build without the libraries
  // of today's archivers lacks some), named as -v names them; a run of numbered names (the
  // four reduce factors) as one.
  std::string methods;
  std::string ciphers;
  const std::span<const TAbMethodInfo> known = AbKnownMethods();
  for (std::size_t i = 0; i < known.size(); ++i) {
    const TAbMethodInfo& info = known[i];
    if (info.Alias || !AbMethodIsRead(info.Method)) continue;
    if (info.CipherLayer) {
      ciphers.append(" and WinZip ").append(info.Description);
      continue;
    }
    const std::string_view name = info.ListName;
    const std::string_view stem = name.substr(0, name.find_first_of("0123456789"));
    std::size_t last = i;
    while (stem != name && last + 1 < known.size() &&
           known[last + 1].Method == known[last].Method + 1 &&
           std::string_view(known[last + 1].ListName).starts_with(stem) &&
           AbMethodIsRead(known[last + 1].Method))
      ++last;
    methods.append(methods.empty() ? "" : ", ").append(name);
    if (last == i) {
      methods += Format(" (%u)", static_cast<unsigned>(info.Method));
      continue;
    }
    methods +=
        Format("-%s (%u-%u)", known[last].ListName + stem.size(),
               static_cast<unsigned>(info.Method), static_cast<unsigned>(known[last].Method));
    i = last;
  }
  ConsoleWrite(TConsoleStream::Output, kVersion);
  ConsolePrint(TConsoleStream::Output,
               "\n"
               "tavunzip reads:\n"
               "        compression methods: %s\n"
               "        traditional PKWARE encryption%s\n"
               "        ZIP64 (archives and items over 4 GiB, more than 65,535 items)\n"
               "        names in UTF-8 (flag or Unicode Path field) or in an OEM code page\n"
               "\n"
               "tavunzip refuses:\n"
               "        split (spanned) archives, strong encryption, patched data\n"
               "        names that reach outside the target folder (\"..\", absolute paths)\n",
               methods.c_str(), ciphers.c_str());
  return kOk;
}

int ShowComment(TSession& session) {
  session.Header(session.GetOptions().quiet == 0 && !session.GetOptions().commentAlone);
  return kOk;
}

}  // namespace tav
