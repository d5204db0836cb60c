#include "tools/tavunzip/Session.h"

#include <cstdlib>
#include <utility>

#include "archive/AbExcept.h"
#include "archive/AbLocalNames.h"
#include "archive/AbSegmentedStream.h"
#include "archive/AbSrMgr.h"
#include "archive/AbUtils.h"
#include "platform/CodePages.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ArchiveComment.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/Masks.h"
#include "tools/tavunzip/Printable.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/Terminal.h"

namespace tav {

std::string EnginePath(std::string path) {
  AbUnfixName(path);
  return path;
}

TSession::TSession(Options options)
    : options_(std::move(options)), shownArchive_(DisplayPath(options_.archive)) {
  // Files get the permissions of entries made on Unix and exact times as they are written.
  extractor_.Context().Options =
      options_.junkPaths
          ? TAbExtractOptions{eoCreateDirs, eoRestorePermissions, eoRestoreExactTimes}
          : TAbExtractOptions{eoCreateDirs, eoRestorePath, eoRestorePermissions,
                              eoRestoreExactTimes};
  if (options_.leaveTimes > 1) extractor_.Context().Options.Include(eoLeaveTimes);
  if (options_.parentFolders) extractor_.Context().Options.Include(eoAllowParentFolders);
  if (!options_.keepControlCharacters)
    extractor_.Context().Options.Include(eoDropControlCharacters);
  interruptible_ = [](uint8_t, bool& abort) { abort = ConsoleInterrupted(); };
  extractor_.Context().OnProgress = &interruptible_;
}

void TSession::SetTargetFolder(const std::string& folder) {
  std::string base = folder;
  // "x\" is the folder x; a root ("\", "C:\") keeps its separator.
  if (base.size() > 1 && base.back() == '\\' && base[base.size() - 2] != ':') base.pop_back();
  extractor_.Context().BaseDirectory = std::move(base);
}

std::optional<int> TSession::Open(TTerminal& terminal) {
  std::string path = EnginePath(options_.archive);
  if (!FileExists(path) && FileExists(path + ".zip")) path += ".zip";
  if (!FileExists(path)) {
    terminal.Complain("cannot find or open %s", ShownArchive());
    return kNoArchive;
  }
  std::string failure;
  bool empty = false;
  archivePath_ = path;
  // Names marked as UTF-8 need no code page. The others are read from the code pages the
  // options name; names from DOS and Windows otherwise from the OEM code page of the user's
  // system (on POSIX: of the user's locale), as the programs that made them wrote them.
  unzipper_.SetNameCodePages(
      {options_.oemCodePage.value_or(UserOemCodePage()), options_.otherCodePage});
  // Any part of a split set or byte-split names the whole of it.
  unzipper_.SetReadsSplitSets(true);
  // The switch that the unzip of Ubuntu and other distributions gives for its overlap check,
  // for an archive the user trusts that a writer laid out so.
  if (const char* disable = std::getenv("UNZIP_DISABLE_ZIPBOMB_DETECTION");
      disable && SameTextAscii(disable, "TRUE"))
    unzipper_.SetRefusesOverlaps(false);
  try {
    unzipper_.OpenArchive(path);
    extractor_.Context().Source = Archive().GetStream();
    // An empty file opens as an archive without items, but it is no ZIP archive: every
    // archive, even one without items, has an end record.
    if (unzipper_.GetStatus() != asIdle ||
        (unzipper_.GetCount() == 0 && Archive().GetStream()->GetSize() == 0))
      failure = "not a ZIP archive";
    // The last part of a split set holds the central directory of every part: it opens,
    // and then no item can be read from it.
    else if (Archive().GetCurrentDisk() != 0)
      failure = "one part of a split (spanned) archive, which is not read";
  } catch (const EAbZipOverlapped& e) {
    ArchiveLineAlone();
    terminal.Complain("cannot read %s: %s", ShownArchive(), e.what());
    return kOverlapped;
  } catch (const EAbZipSplitSet& e) {
    // The engine does not read sets split over several files; calling one part "no ZIP
    // archive" would mislead, as would calling a damaged archive so.
    failure = AbStrRes().GetString(e.ErrorCode);
  } catch (const EAbZipInvalid& e) {
    failure = e.Reason != 0 ? AbStrRes().GetString(e.Reason) : LowerFirst(e.what());
    // unzip warns about an empty archive and ends with 1.
    empty = e.Reason == AbZipEmpty;
  } catch (const Exception& e) {
    failure = LowerFirst(DisplayPath(e.what()));
  }
  if (!failure.empty()) {
    ArchiveLineAlone();
    terminal.Complain("cannot read %s: %s", ShownArchive(), failure.c_str());
    return empty ? kWarning : kNoArchive;
  }
  if (const TAbSegmentedStream* parts = Archive().GetParts()) {
    // What lies in a missing part cannot be read; the rest can. Each item that needs it
    // fails on its own, and the run ends at least with a warning. An end record may claim
    // thousands of disks: a few are named, the others counted.
    constexpr std::size_t kMissingNamed = 8;
    const std::vector<std::string> missing = parts->MissingParts();
    for (std::size_t i = 0; i < missing.size() && i < kMissingNamed; ++i)
      ConsolePrint(TConsoleStream::Error, "tavunzip: warning [%s]:  missing part %s\n",
                   ShownArchive(), ShownName(DisplayPath(ExtractFileName(missing[i]))).c_str());
    if (missing.size() > kMissingNamed)
      ConsolePrint(TConsoleStream::Error, "tavunzip: warning [%s]:  %lld more parts missing\n",
                   ShownArchive(), static_cast<long long>(missing.size() - kMissingNamed));
    warned_ = warned_ || !missing.empty();
  }
  if (const int64_t prepended = Archive().GetPrependedBytes(); prepended > 0) {
    // Read with its offsets moved, as unzip reads it; the run ends with a warning.
    ConsolePrint(TConsoleStream::Error,
                 "tavunzip: warning [%s]:  %lld extra bytes at beginning or within zipfile\n"
                 "  (attempting to process anyway)\n",
                 ShownArchive(), static_cast<long long>(prepended));
    warned_ = true;
  }
  if (unzipper_.GetCount() == 0) {
    // As unzip: an archive of no entries is a warning. -z shows its comment all the same, and
    // zipinfo says so in its own words (its listings, after their header).
    if (options_.mode == Mode::Comment || options_.mode == Mode::Zipinfo) return std::nullopt;
    if (options_.mode == Mode::Names) {
      ConsoleWrite(TConsoleStream::Output, "Empty zipfile.\n");
      return kWarning;
    }
    ArchiveLineAlone();
    ConsolePrint(TConsoleStream::Error, "tavunzip: warning [%s]:  zipfile is empty\n",
                 ShownArchive());
    return kWarning;
  }
  return std::nullopt;
}

// By unzip's wildcards over the whole stored name.
std::vector<int32_t> TSession::Select() {
  std::vector<int32_t> selected;
  selected.reserve(static_cast<std::size_t>(unzipper_.GetCount()));
  // Names and masks are both in the system's 8-bit text, UTF-8 where it can be.
  const bool utf8 = SystemTextIsUtf8();
  const bool stopAtSlash = options_.starsStopAtSlash;
  for (int32_t i = 0; i < unzipper_.GetCount(); ++i)
    if (MasksSelect(options_.masks, options_.exclusions, Item(i).GetFileName(), options_.ignoreCase,
                    utf8, stopAtSlash))
      selected.push_back(i);
  // The cautions ask again, mask by mask, only of a run that gave masks.
  const auto matchesAny = [&](const std::string& mask, const std::vector<std::string>& masks) {
    for (int32_t i = 0; i < unzipper_.GetCount(); ++i) {
      const std::string& name = Item(i).GetFileName();
      if (MasksSelect(masks, {}, name, options_.ignoreCase, utf8, stopAtSlash) &&
          UnzipMatch(mask, name, options_.ignoreCase, utf8, stopAtSlash))
        return true;
    }
    return false;
  };
  unmatchedMasks_.clear();
  unmatchedExclusions_.clear();
  for (const std::string& mask : options_.masks)
    if (!matchesAny(mask, {})) unmatchedMasks_.push_back(mask);
  for (const std::string& mask : options_.exclusions)
    if (!matchesAny(mask, options_.masks)) unmatchedExclusions_.push_back(mask);
  return selected;
}

void TSession::ShowUnmatched(TConsoleStream stream) const {
  if (stream == TConsoleStream::Error) ConsoleFlush(TConsoleStream::Output);
  for (const std::string& mask : unmatchedMasks_)
    ConsolePrint(stream, "caution: filename not matched:  %s\n", mask.c_str());
  for (const std::string& mask : unmatchedExclusions_)
    ConsolePrint(stream, "caution: excluded filename not matched:  %s\n", mask.c_str());
}

int TSession::MatchCode(int code, bool noneSelected) const {
  return (noneSelected || AnyMaskUnmatched()) && code <= kWarning ? kNoMatch : code;
}

std::vector<int32_t> TSession::FileItems(const std::vector<int32_t>& selected) {
  std::vector<int32_t> files;
  files.reserve(selected.size());
  for (const int32_t i : selected)
    if (!Item(i).GetIsFolder()) files.push_back(i);
  return files;
}

// unzip names the archive as soon as it has opened the file, whatever it then finds there: in
// every run that shows the line before its output.
void TSession::ArchiveLineAlone() {
  if (options_.quiet != 0 || options_.mode == Mode::Pipe || options_.mode == Mode::Names) return;
  ConsolePrint(TConsoleStream::Output, "Archive:  %s\n", ShownArchive());
  ConsoleFlush(TConsoleStream::Output);
}

// zip stores the comment's lines with CR LF; they are written as lines of this system, with
// the comment's other control characters shown (TAB kept), as Printable.h tells.
void TSession::Header(bool archiveLine) {
  if (archiveLine) ConsolePrint(TConsoleStream::Output, "Archive:  %s\n", ShownArchive());
  const std::string comment = ArchiveCommentText(Archive());
  std::string shown;
  if (!comment.empty())
    ConsolePrint(TConsoleStream::Output, "%s\n",
                 Printable(comment, shown, TPrintableKind::Comment, SystemTextIsUtf8()).c_str());
}

std::string TSession::OutputPath(const std::string& name) const {
  return AbStoredOutputPath(Settings(), name);
}

std::string TSession::FolderPath(const std::string& name) const {
  std::string path = OutputPath(name);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::string TSession::ShownOutput(const std::string& path) const {
  const std::string& base = Settings().BaseDirectory;
  const std::size_t kept = path.compare(0, base.size(), base) == 0 ? base.size() : 0;
  const std::string shown = DisplayPath(path);
  return shown.substr(0, kept) + ShownName(shown.substr(kept));
}

}  // namespace tav
