#include "tools/tavunzip/Extraction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "archive/AbExcept.h"
#include "archive/AbExtractor.h"
#include "archive/AbFileWriter.h"
#include "archive/AbLocalNames.h"
#include "archive/AbMethodTable.h"
#include "archive/AbStoredMetadata.h"
#include "archive/AbUnZPrc.h"
#include "archive/AbUtils.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/ItemLines.h"
#include "tools/tavunzip/ItemRuns.h"
#include "tools/tavunzip/ParallelPlan.h"
#include "tools/tavunzip/Questions.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/StandardOutput.h"
#include "tools/tavunzip/SymbolicLinks.h"
#include "tools/tavunzip/Terminal.h"

namespace tav {

// Runs the action on every selected item that holds data, and onFolder on each folder entry
// (which holds none), item by item (not through tags, which would scan the whole list for
// every item), reporting each failure and going on. Returns the run's exit code.
template <class Action, class OnFolder>
int TExtraction::EachFile(const std::vector<int32_t>& selected, Action action, OnFolder onFolder) {
  questions_.SetPassword();
  int files = 0;
  for (const int32_t i : selected) {
    if (ConsoleInterrupted()) return kInterrupted;
    TAbZipItem& item = session_.Item(i);
    if (item.GetIsFolder()) {
      onFolder(item);
      continue;
    }
    ++files;
    if (!EachFileItem(i, item, action)) return kInterrupted;
  }
  return report_.Result(files);
}

// Before an item's data are read on the main thread (-p, links): its password question, where it is
// asked before any password is tried (TQuestions::TakeUp); without an answer the item fails
// as one with a wrong password.
void TExtraction::TakeUp(const TAbZipItem& item) {
  if (!questions_.TakeUp(item)) throw EAbZipInvalidPassword();
}

// One item of EachFile; false when an interruption stopped it.
template <class Action>
bool TExtraction::EachFileItem(int32_t i, TAbZipItem& item, Action action) {
  try {
    session_.Archive().SetCurrentItem(&item);
    action(i, item);
  } catch (const EAbUserAbort&) {
    if (ConsoleInterrupted()) return false;
    throw;
  } catch (const Exception&) {
    const TAbFailure failure = AbCurrentFailure();
    const bool badCrc = failure.ErrorClass == ecEngine && failure.ErrorCode == AbZipBadCRC;
    report_.Failed(item, failure.ErrorClass, failure.ErrorCode,
                   badCrc ? FailureText(failure.ErrorClass, failure.ErrorCode, failure.Message,
                                        failure.FoundCrc)
                          : failure.Message);
  }
  return true;
}

// How many threads decode the files (see ThreadCount). A run that may put a question at the
// terminal (a password; without -o or -n, whether to replace a file that exists) stays on one
// thread: while the user thinks, and at a Ctrl-C in answer, no later item has been written
// that one thread would not have written.
unsigned TExtraction::Threads(const std::vector<int32_t>& files, bool extracting) {
  const Options& options = session_.GetOptions();
  const unsigned threads =
      ThreadCount(options.threads, std::thread::hardware_concurrency(), extracting, files.size(),
                  [&](std::size_t k) { return session_.Item(files[k]).GetUncompressedSize(); });
  if (threads < 2) return 1;
  if (ConsoleIsTerminal(TConsoleStream::Input)) {
    const bool mayReplace = extracting && options.overwrite == Overwrite::Ask;
    for (const int32_t i : files) {
      const TAbZipItem& item = session_.Item(i);
      if ((item.GetIsEncrypted() && !options.password) ||
          (mayReplace && FileExists(session_.OutputPath(EnginePath(item.GetFileName())))))
        return 1;
    }
  }
  return threads;
}

// The order of -t's lines: unzip takes the items up in blocks of 64 and skips an item of a
// method it does not read as it takes up the block, before testing any item of it; so the
// lines of such items come first in their block.
std::vector<int32_t> TExtraction::TestOrder(const std::vector<int32_t>& selected) {
  constexpr std::size_t kBlock = 64;
  const auto readable = [this](int32_t i) {
    const TAbZipItem& item = session_.Item(i);
    return item.GetIsFolder() || AbMethodIsRead(item.GetMethodNumber());
  };
  std::vector<int32_t> order(selected);
  for (auto block = order.begin(); block != order.end();) {
    const auto end =
        block + static_cast<std::ptrdiff_t>(std::min<std::size_t>(kBlock, order.end() - block));
    std::stable_partition(block, end, [&](int32_t i) { return !readable(i); });
    block = end;
  }
  return order;
}

int TExtraction::Test(const std::vector<int32_t>& chosen) {
  const Options& options = session_.GetOptions();
  const int quiet = options.quiet;
  if (quiet == 0) session_.Header();
  const std::vector<int32_t> selected = TestOrder(chosen);
  const std::vector<int32_t> files = session_.FileItems(selected);
  questions_.SetPassword();
  int code = TestItems(session_, report_, questions_, selected, files, Threads(files, false));
  if (code == kInterrupted) return code;
  // As unzip: the cautions, on standard output here, and an error summary for them too.
  session_.ShowUnmatched(TConsoleStream::Output);
  code = session_.MatchCode(code, selected.empty());
  if (quiet >= 2) return code;
  // Items refused before their data (unzip's skipped ones) are not tested: they are counted
  // apart, after the verdict on the rest.
  const int unsupported = report_.Unsupported();
  const int badPasswords = report_.BadPasswords();
  const std::size_t tested = selected.size() - static_cast<std::size_t>(unsupported + badPasswords);
  if (report_.AnyDataFailed() || session_.AnyMaskUnmatched())
    ConsolePrint(TConsoleStream::Output, "At least one error was detected in %s.\n",
                 session_.ShownArchive());
  else if (tested == 0)
    ConsolePrint(TConsoleStream::Output, "Caution:  zero files tested in %s.\n",
                 session_.ShownArchive());
  else if (options.masks.empty() && options.exclusions.empty() && tested == selected.size())
    ConsolePrint(TConsoleStream::Output, "No errors detected in compressed data of %s.\n",
                 session_.ShownArchive());
  else
    ConsolePrint(TConsoleStream::Output, "No errors detected in %s for the %zu file%s tested.\n",
                 session_.ShownArchive(), tested, tested == 1 ? "" : "s");
  if (unsupported > 0)
    ConsolePrint(TConsoleStream::Output,
                 "%d file%s skipped because of unsupported compression or encoding.\n", unsupported,
                 unsupported == 1 ? "" : "s");
  if (badPasswords > 0)
    ConsolePrint(TConsoleStream::Output, "%d file%s skipped because of incorrect password.\n",
                 badPasswords, badPasswords == 1 ? "" : "s");
  return code;
}

// A standard output that cannot be written ends the run at once (see main): every later item
// would fail the same way. -c (`named`) puts unzip's line before each item and a line end
// after it, as unzip does without -q.
int TExtraction::Pipe(const std::vector<int32_t>& selected, bool named) {
  const bool lines = named && session_.GetOptions().quiet == 0;
  if (lines) session_.Header();
  ConsoleSetBinary(TConsoleStream::Output);
  StandardOutputStream output;
  // The lines and the items' bytes reach standard output by two roads (the console's writer,
  // and the C library's stream); each is emptied before the other writes.
  const auto nameLine = [&](const TAbZipItem& item) {
    if (!lines) return;
    std::fflush(stdout);
    ShowExtracting(item, ShownName(item.GetFileName()));
    ConsoleFlush(TConsoleStream::Output);
  };
  struct StandardOutputLost {};
  int code;
  try {
    code = EachFile(
        selected,
        [&](int32_t, TAbZipItem& item) {
          TakeUp(item);
          nameLine(item);
          try {
            const TAbItemOutcome piped = session_.Extractor().ToStream(item, output);
            if (piped.Kind != TAbOutcomeKind::Done) std::rethrow_exception(piped.Failure.Error);
            if (lines) output.Write("\n", 1);
          } catch (const EWriteError&) {
            if (StandardOutputError() != 0) throw StandardOutputLost{};
            throw;
          }
        },
        [&](const TAbZipItem& item) {
          nameLine(item);
          if (lines) output.Write("\n", 1);
        });
  } catch (const StandardOutputLost&) {
    return kDiskFull;
  }
  if (code == kInterrupted) return code;
  std::fflush(stdout);
  session_.ShowUnmatched(TConsoleStream::Error);
  return session_.MatchCode(code, selected.empty());
}

int TExtraction::Extract(const std::vector<int32_t>& selected) {
  const Options& options = session_.GetOptions();
  if (options.quiet == 0) session_.Header();
  if (!options.folder.empty()) {
    // As unzip: the folder itself is made, not its parents, and a folder that cannot be made
    // ends the run with unzip's words and code.
    const std::string folder = EnginePath(options.folder);
    const int32_t error = AbDirectoryExists(folder) || CreateDir(folder) ? 0 : GetLastOSError();
    if (error != 0 && !AbDirectoryExists(folder)) {
      ConsoleFlush(TConsoleStream::Output);
      ConsolePrint(TConsoleStream::Error,
                   "checkdir:  cannot create extraction directory: %s\n           %s\n",
                   DisplayPath(options.folder).c_str(), SysErrorMessage(error).c_str());
      return kNoFolder;
    }
    session_.SetTargetFolder(folder);
  }
  questions_.SetPassword();
  // unzip's line for each file, in the archive's order, once it is written (ItemRuns.h).
  const bool lines = options.quiet == 0;
  TExtractionLines itemLines;
  ReportLocalNames(selected);
  TItemsTakenUp taken;
  if (!TakeUpItems(selected, lines ? &itemLines : nullptr, taken)) return kInterrupted;

  ProgressBar& bar = terminal_.StartBar(session_.Unzipper().GetCount());
  itemLines.SetBar(&bar);
  const unsigned threads = Threads(taken.files, true);
  // An interruption aborts the item being written, which removes its temporary file and
  // leaves an existing file of that name as it was; the run then ends.
  try {
    if (!taken.files.empty() && !ConsoleInterrupted())
      ExtractItems(session_, report_, questions_, taken.files, threads, bar,
                   lines ? &itemLines : nullptr);
  } catch (const Exception&) {
    if (!ConsoleInterrupted()) throw;
  }
  itemLines.SetBar(nullptr);
  terminal_.EndBar();
  if (ConsoleInterrupted()) return kInterrupted;
  itemLines.End();
  if (!MakeLinks(taken.links, lines)) return kInterrupted;
  RestoreMetadata(selected, taken.madeFolders);
  session_.ShowUnmatched(TConsoleStream::Error);
  const auto fileCount = static_cast<int32_t>(selected.size()) - taken.folders;
  return session_.MatchCode(report_.Result(fileCount), selected.empty());
}

// Before the files: folder entries name no file, so their folders are made here (empty
// folders included), under the same rule for stored names as files; -f makes no new folders.
// A link is made after every file (SymbolicLinks.h); its target is read now, for its line
// among the files' lines, in the archive's order, as unzip shows it. False at an interruption.
bool TExtraction::TakeUpItems(const std::vector<int32_t>& selected, TExtractionLines* lines,
                              TItemsTakenUp& taken) {
  const Options& options = session_.GetOptions();
  const std::string& base = session_.Settings().BaseDirectory;
  TArchiveLinks links;
  for (const int32_t i : selected) {
    TAbZipItem& item = session_.Item(i);
    const std::string name = EnginePath(item.GetFileName());
    if (!options.junkPaths && links.Below(name)) {
      taken.folders += item.GetIsFolder() ? 1 : 0;
      report_.Failed(item, ecEngine, AbPathThroughLink, EAbPathThroughLink().what());
      continue;
    }
    links.Note(item, name);
    if (!item.GetIsFolder()) {
      // -f: only files that exist already.
      if (options.freshness == Freshness::Freshen && !FileExists(session_.OutputPath(name)))
        continue;
      if (!MadeAsLink(item)) {
        taken.files.push_back(i);
        continue;
      }
      if (!EachFileItem(i, item, [&](int32_t, TAbZipItem& link) {
            TakeUp(link);
            std::string target = ReadLinkTarget(session_, link);
            if (lines)
              lines->Folders().AddLink(taken.files.size(),
                                       session_.ShownOutput(session_.OutputPath(name)), target);
            taken.links.emplace_back(i, std::move(target));
          }))
        return false;
      continue;
    }
    ++taken.folders;
    if (options.junkPaths || options.freshness == Freshness::Freshen) continue;
    try {
      AbCheckStoredName(name, true, options.parentFolders);
      std::string local = AbStoredLocalName(session_.Settings(), name);
      // (A folder marked by its DOS attribute alone has no separator at its end.)
      if (!local.empty() && (local.back() == '\\' || local.back() == '/')) local.pop_back();
      const std::string folder = session_.FolderPath(name);
      const bool existed = AbDirectoryExists(folder);
      // Not through a link below the target folder, as for files (SymbolicLinks.h).
      std::vector<std::string> made;
      const int32_t code = MakeFoldersBelow(base, local, true, &made);
      taken.madeFolders.insert(made.begin(), made.end());
      if (IsLinkOnPathError(code)) throw EAbPathThroughLink();
      if (code != 0) throw EInOutError(SysErrorMessage(code), code);
      // As unzip, a folder that exists already gets no line.
      if (!existed && lines)
        lines->Folders().Add(taken.files.size(), session_.ShownOutput(folder + "\\"));
    } catch (const Exception& e) {
      report_.Failed(item, ecOther, 0, e.what());
    }
  }
  return true;
}

// Links come last: no item is written after a link of the archive exists. False at an
// interruption.
bool TExtraction::MakeLinks(const std::vector<std::pair<int32_t, std::string>>& links,
                            bool lines) {
  if (lines && !links.empty())
    ConsoleWrite(TConsoleStream::Output, "finishing deferred symbolic links:\n");
  // (Not a structured binding: Clang before 16 lets no lambda capture one.)
  for (const auto& link : links) {
    const int32_t i = link.first;
    const std::string& target = link.second;
    if (ConsoleInterrupted()) return false;
    if (!EachFileItem(i, session_.Item(i), [&](int32_t, TAbZipItem& link) {
          const std::string path = session_.OutputPath(EnginePath(link.GetFileName()));
          if (lines) ShowLinkMade(session_.ShownOutput(path), target);
          MakeLink(session_, questions_, link, target);
        }))
      return false;
  }
  return true;
}

// One line for each selected item that is written under another name than it is stored
// under (on Windows: a device name such as NUL, a character or a trailing dot or blank that
// Windows cannot hold), before the extraction, so that the user finds the file.
void TExtraction::ReportLocalNames(const std::vector<int32_t>& selected) {
  const Options& options = session_.GetOptions();
  if (options.quiet != 0) return;
  for (const int32_t i : selected) {
    const std::string& stored = session_.Item(i).GetFileName();
    std::string name =
        options.junkPaths ? ExtractFileName(EnginePath(stored)) : EnginePath(stored);
    // Control characters dropped are no mapping of this system's, as in unzip.
    if (!options.keepControlCharacters) name = AbWithoutControlCharacters(name);
    std::string local = AbLocalFileName(name);
    if (local == name) continue;
    std::replace(local.begin(), local.end(), '\\', '/');
    ConsolePrint(TConsoleStream::Output, "    mapping: %s -> %s\n", ShownName(stored).c_str(),
                 ShownName(local).c_str());
  }
}

// The folders of folder entries that this run made, given after the extraction what the
// engine gives files as it writes them: the permissions of entries made on Unix, and the
// modification time, to the second from the extended timestamp field where there is one. A
// folder that was there before (the target folder above all, named by a "./" entry) keeps its
// own: an archive must not open a user's folder to the world. The deepest first, since writing
// into a folder changes its time.
void TExtraction::RestoreMetadata(const std::vector<int32_t>& selected,
                                  const std::unordered_set<std::string>& madeFolders) {
  if (session_.GetOptions().junkPaths || madeFolders.empty()) return;
  // Each folder as the walk that made it names it, below the target folder.
  std::vector<std::pair<std::string, const TAbZipItem*>> folders;
  for (const int32_t i : selected) {
    const TAbZipItem& item = session_.Item(i);
    if (!item.GetIsFolder()) continue;
    std::string walked =
        WalkedFolders(AbStoredLocalName(session_.Settings(), EnginePath(item.GetFileName())));
    if (madeFolders.count(walked) != 0) folders.emplace_back(std::move(walked), &item);
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::count(a.first.begin(), a.first.end(), '\\') >
           std::count(b.first.begin(), b.first.end(), '\\');
  });
  const std::string& base = session_.Settings().BaseDirectory;
  const bool folderTimes = session_.GetOptions().leaveTimes == 0;
  for (const auto& [folder, item] : folders)
    AbRestoreFolderMetadata(base, folder, AbStoredPermissions(*item),
                            folderTimes ? std::optional(AbModificationTime(*item)) : std::nullopt);
}

}  // namespace tav
