#include "tools/tavunzip/Listing.h"

#include <string>
#include <utility>

#include "archive/AbCodec.h"
#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Options.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"

namespace tav {

namespace {

// The names of the methods that have no case of their own below, by number: unzip 6.0's
// names where it has one, short names of ours for the methods it lists as "Unk:" (Zstandard,
// XZ, and 99, the method number of WinZip's AES encryption, whose real method is in its extra
// field). By number, so that a method is named whether or not its decoder is registered.
constexpr std::pair<uint16_t, const char*> kMethodNames[] = {
    {7, "Token"}, {10, "ImplDCL"}, {12, "BZip2"},   {14, "LZMA"}, {18, "Terse"}, {19, "IBMLZ77"},
    {93, "Zstd"}, {95, "XZ"},      {97, "WavPack"}, {98, "PPMd"}, {99, "AES"}};

std::string MethodNameOfNumber(uint16_t method) {
  for (const auto& [number, name] : kMethodNames)
    if (number == method) return name;
  // A method a program registered that the table does not know, under the codec's own name.
  if (const TAbCodec* codec = AbFindCodec(method); codec && codec->Name) return codec->Name;
  return Format("Unk:%03u", static_cast<unsigned>(method));
}

std::string MethodName(const TAbZipItem& item) {
  switch (item.GetCompressionMethod()) {
    case cmStored:
      return "Stored";
    case cmShrunk:
      return "Shrunk";
    case cmReduced1:
      return "Reduce1";
    case cmReduced2:
      return "Reduce2";
    case cmReduced3:
      return "Reduce3";
    case cmReduced4:
      return "Reduce4";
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
// less than a half per cent ("-0%"). Past 2,000,000 bytes unzip divides by the size's thousandth instead, so that the
// product stays within 32 bits; the result differs, and is kept.
std::string Ratio(int64_t size, int64_t packed) {
  int64_t perMille = 0;
  if (size > 0) {
    const int64_t saved = size >= packed ? size - packed : packed - size;
    const int64_t denominator = size > 2'000'000 ? size / 1000 : size;
    perMille = ((size > 2'000'000 ? saved : 1000 * saved) + denominator / 2) / denominator;
  }
  const char* sign = size < packed && perMille > 0 ? "-" : "";
  return Format("%3s", (sign + std::to_string((perMille + 5) / 10)).c_str());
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
    const unsigned date = item.GetLastModFileDate();
    const unsigned time = item.GetLastModFileTime();
    const std::string when =
        Format("%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu,
               time >> 11, (time >> 5) & 0x3Fu);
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
    ConsoleWrite(TConsoleStream::Output, ShownName(session.Item(i).GetFileName(), shown));
    ConsoleWrite(TConsoleStream::Output, "\n");
  }
  return kOk;
}

int ShowVersion() {
  // The methods this build decodes, as the codec table has them (a build without the
  // libraries of today's archivers lacks some), named as -v names them.
  constexpr std::pair<uint16_t, const char*> kReadable[] = {
      {0, "Stored (0)"}, {1, "Shrunk (1)"}, {2, "Reduce1-4 (2-5)"}, {6, "Implode (6)"},
      {8, "Defl (8)"},   {9, "Def64 (9)"},  {12, "BZip2 (12)"},     {14, "LZMA (14)"},
      {93, "Zstd (93)"}, {95, "XZ (95)"},   {98, "PPMd (98)"}};
  std::string methods;
  for (const auto& [number, name] : kReadable)
    if (number == 0 || AbFindCodec(number)) methods.append(methods.empty() ? "" : ", ") += name;
  // WinZip's AES encryption takes a place in the codec table under its method number, 99.
  const char* const aes = AbFindCodec(99) ? " and WinZip AES encryption" : "";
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
               methods.c_str(), aes);
  return kOk;
}

int ShowComment(TSession& session) {
  session.Header(session.GetOptions().quiet == 0);
  return kOk;
}

}  // namespace tav
