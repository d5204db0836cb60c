#include "tools/tavunzip/Extraction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "archive/AbExcept.h"
#include "archive/AbLocalNames.h"
#include "archive/AbMethodTable.h"
#include "archive/AbUnZPrc.h"
#include "archive/AbUtils.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/EngineCalls.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/ItemLines.h"
#include "tools/tavunzip/ParallelExtraction.h"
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
  session_.Unzipper().OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t, bool& abort) {
    abort = ConsoleInterrupted();
  };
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

// Before an item's data are read on the one-thread road: its password question, where it is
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
  } catch (const Exception& e) {
    TAbErrorClass errorClass;
    int32_t errorCode;
    AbConvertException(e, errorClass, errorCode);
    report_.Failed(item, errorClass, errorCode, e.what());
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
  const unsigned threads = Threads(files, false);
  const auto testFolder = [quiet](const TAbZipItem& item) {
    if (quiet == 0) ShowTested(item.GetFileName());
  };
  int code =
      threads > 1
          ? TestOnThreads(session_, report_, selected, files, threads)
          : EachFile(
                selected,
                [this, quiet](int32_t i, const TAbZipItem& item) { TestItem(i, item, quiet); },
                testFolder);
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

// One item of -t on the one-thread road, with its line: a bad CRC is reported there, as
// unzip reports it, and counted; another failure ends the line and goes on to EachFile.
void TExtraction::TestItem(int32_t i, const TAbZipItem& item, int quiet) {
  try {
    TakeUp(item);
    session_.Archive().TestItemAt(i);
  } catch (const EAbZipBadCRC& e) {
    ShowBadCrc(item.GetFileName(), quiet != 0, e.Found, static_cast<uint32_t>(item.GetCRC32()));
    report_.Counted(ecEngine, AbZipBadCRC);
    return;
  } catch (const EAbUserAbort&) {
    throw;
  } catch (const Exception& e) {
    TAbErrorClass errorClass;
    int32_t errorCode;
    AbConvertException(e, errorClass, errorCode);
    if (RefusedBeforeData(errorClass, errorCode)) {
      if (quiet == 0)
        ShowSkipped(item.GetFileName(), report_.SkipReason(item, errorClass, errorCode, e.what()));
      report_.Counted(errorClass, errorCode);
      return;
    }
    if (quiet == 0) ShowTestFailed(item.GetFileName());
    throw;
  }
  if (quiet == 0) ShowTested(item.GetFileName());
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
            UnzipToStream(session_.Archive(), item, output);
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
  TAbUnZipper& unzipper = session_.Unzipper();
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
    unzipper.SetBaseDirectory(folder);
  }
  // Files get the permissions of entries made on Unix and exact times as they are written.
  unzipper.SetExtractOptions(
      options.junkPaths ? TAbExtractOptions{eoCreateDirs, eoRestorePermissions, eoRestoreExactTimes}
                        : TAbExtractOptions{eoCreateDirs, eoRestorePath, eoRestorePermissions,
                                            eoRestoreExactTimes});
  questions_.SetPassword();
  // unzip's line for each file, in the archive's order, once it is written: where no file is
  // in the way, the one the engine takes up; otherwise once the rules or the user let it
  // replace the file (under the name the user may have given). The engine takes the files up
  // in their order on the one-thread road; the parallel road shows the folders' lines itself.
  const bool lines = options.quiet == 0;
  TExtractionLines itemLines;
  bool oneThread = true;
  unzipper.OnConfirmOverwrite = [&](std::string& name, bool& confirm) {
    questions_.ConfirmOverwrite(name, confirm);
    if (confirm && lines)
      itemLines.Pending(*static_cast<const TAbZipItem*>(session_.Archive().GetCurrentItem()),
                        session_.ShownOutput(name));
  };
  unzipper.OnConfirmProcessItem = [&](void*, TAbArchiveItem* item, TAbProcessType, bool& confirm) {
    auto& zipItem = *static_cast<TAbZipItem*>(item);
    if (lines) itemLines.TakenUp(oneThread);
    if (!questions_.TakeUp(zipItem)) {
      confirm = false;
      report_.Failed(zipItem, ecEngine, AbInvalidPassword, EAbZipInvalidPassword().what());
      return;
    }
    if (lines) {
      const std::string name = EnginePath(item->GetFileName());
      // A stored name the engine refuses gets its message alone.
      try {
        AbCheckStoredName(name, !options.junkPaths);
      } catch (const Exception&) {
        return;
      }
      const std::string path = session_.OutputPath(name);
      if (!FileExists(path) && !AbDirectoryExists(path))
        itemLines.Pending(zipItem, session_.ShownOutput(path));
    }
  };
  unzipper.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType,
                                      TAbErrorClass errorClass, int32_t errorCode,
                                      const std::string& message) {
    // An interruption ends the run; the item it stopped is not a failure of its own.
    if (ConsoleInterrupted()) return;
    itemLines.Failed(errorClass, errorCode);
    report_.Failed(*static_cast<TAbZipItem*>(item), errorClass, errorCode,
                   FailureText(errorClass, errorCode, message));
  };

  ReportLocalNames(selected);
  // Folder entries name no file: their folders are made here (empty folders included),
  // under the same rule for stored names as files. -f makes no new folders.
  int folders = 0;
  std::unordered_set<std::string> madeFolders;  // below the target, as MakeFoldersBelow names them
  std::size_t filesTagged = 0;  // of the loop over the files: links are made after it
  unzipper.ClearTags();
  TArchiveLinks links;
  std::vector<std::pair<int32_t, std::string>> linkTargets;
  for (const int32_t i : selected) {
    TAbZipItem& item = session_.Item(i);
    const std::string name = EnginePath(item.GetFileName());
    if (!options.junkPaths && links.Below(name)) {
      folders += item.GetIsFolder() ? 1 : 0;
      report_.Failed(item, ecEngine, AbPathThroughLink, EAbPathThroughLink().what());
      continue;
    }
    links.Note(item, name);
    if (!item.GetIsFolder()) {
      // -f: only files that exist already.
      item.Tagged =
          options.freshness != Freshness::Freshen || FileExists(session_.OutputPath(name));
      if (!item.Tagged || !MadeAsLink(item)) {
        filesTagged += item.Tagged ? 1 : 0;
        continue;
      }
      // A link is made after every file (SymbolicLinks.h); its target is read now, for its
      // line among the files' lines, in the archive's order, as unzip shows it.
      item.Tagged = false;
      if (!EachFileItem(i, item, [&](int32_t, TAbZipItem& link) {
            TakeUp(link);
            std::string target = ReadLinkTarget(session_, link);
            if (lines)
              itemLines.Folders().AddLink(filesTagged,
                                          session_.ShownOutput(session_.OutputPath(name)), target);
            linkTargets.emplace_back(i, std::move(target));
          }))
        return kInterrupted;
      continue;
    }
    ++folders;
    if (options.junkPaths || options.freshness == Freshness::Freshen) continue;
    try {
      AbCheckStoredName(name, true);
      std::string local = AbLocalFileName(name);
      // (A folder marked by its DOS attribute alone has no separator at its end.)
      if (!local.empty() && (local.back() == '\\' || local.back() == '/')) local.pop_back();
      const std::string folder = session_.FolderPath(name);
      const bool existed = AbDirectoryExists(folder);
      // Not through a link below the target folder, as for files (SymbolicLinks.h).
      std::vector<std::string> made;
      const int32_t code = MakeFoldersBelow(unzipper.GetBaseDirectory(), local, true, &made);
      madeFolders.insert(made.begin(), made.end());
      if (IsLinkOnPathError(code)) throw EAbPathThroughLink();
      if (code != 0) throw EInOutError(SysErrorMessage(code), code);
      // As unzip, a folder that exists already gets no line.
      if (!existed && lines)
        itemLines.Folders().Add(filesTagged, session_.ShownOutput(folder + "\\"));
    } catch (const Exception& e) {
      report_.Failed(item, ecOther, 0, e.what());
    }
  }

  ProgressBar& bar = terminal_.StartBar(unzipper.GetCount());
  itemLines.SetBar(&bar);
  // An interruption aborts the item being written through the engine's abort path, which
  // removes its temporary file and leaves an existing file of that name as it was; the
  // request then ends at the next item.
  unzipper.OnArchiveProgress = [&](void*, uint8_t progress, bool& abort) {
    abort = ConsoleInterrupted();
    if (!abort) bar.ArchiveProgress(progress);
  };
  unzipper.OnArchiveItemProgress = [&](void*, TAbArchiveItem*, uint8_t progress, bool& abort) {
    abort = ConsoleInterrupted();
    if (abort) return;
    itemLines.Written();
    bar.ItemProgress(progress);
  };
  const int32_t files = static_cast<int32_t>(selected.size()) - folders;
  std::vector<int32_t> tagged = session_.FileItems(selected);
  std::erase_if(tagged, [this](int32_t i) { return !session_.Item(i).Tagged; });
  const unsigned threads = Threads(tagged, true);
  oneThread = threads < 2;
  try {
    if (threads > 1 && !ConsoleInterrupted())
      ExtractOnThreads(session_, report_, questions_, tagged, threads, bar,
                       lines ? &itemLines : nullptr);
    else if (!tagged.empty() && !ConsoleInterrupted())
      unzipper.ExtractTaggedItems();
  } catch (const Exception&) {
    if (!ConsoleInterrupted()) throw;
  }
  // The bar goes, and the events that fed it with it.
  unzipper.OnArchiveProgress = {};
  unzipper.OnArchiveItemProgress = {};
  unzipper.OnConfirmProcessItem = {};
  unzipper.OnConfirmOverwrite = {};
  itemLines.SetBar(nullptr);
  terminal_.EndBar();

  if (ConsoleInterrupted()) return kInterrupted;
  itemLines.End();
  // Links come last, on either road: no item is written after a link of the archive exists.
  if (lines && !linkTargets.empty())
    ConsoleWrite(TConsoleStream::Output, "finishing deferred symbolic links:\n");
  for (const auto& linkTarget : linkTargets) {
    if (ConsoleInterrupted()) return kInterrupted;
    const int32_t i = linkTarget.first;
    const std::string& target = linkTarget.second;
    TAbZipItem& item = session_.Item(i);
    if (!EachFileItem(i, item, [&](int32_t, TAbZipItem& link) {
          const std::string path = session_.OutputPath(EnginePath(link.GetFileName()));
          if (lines) ShowLinkMade(session_.ShownOutput(path), target);
          MakeLink(session_, questions_, link, target);
        }))
      return kInterrupted;
  }
  RestoreMetadata(selected, madeFolders);
  session_.ShowUnmatched(TConsoleStream::Error);
  return session_.MatchCode(report_.Result(files), selected.empty());
}

// One line for each selected item that is written under another name than it is stored
// under (on Windows: a device name such as NUL, a character or a trailing dot or blank that
// Windows cannot hold), before the extraction, so that the user finds the file.
void TExtraction::ReportLocalNames(const std::vector<int32_t>& selected) {
  const Options& options = session_.GetOptions();
  if (options.quiet != 0) return;
  for (const int32_t i : selected) {
    const std::string& stored = session_.Item(i).GetFileName();
    const std::string name =
        options.junkPaths ? ExtractFileName(EnginePath(stored)) : EnginePath(stored);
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
  std::vector<std::pair<std::string, const TAbZipItem*>> folders;
  for (const int32_t i : selected) {
    const TAbZipItem& item = session_.Item(i);
    if (!item.GetIsFolder()) continue;
    const std::string name = EnginePath(item.GetFileName());
    if (madeFolders.count(WalkedFolders(AbLocalFileName(name))) == 0) continue;
    const std::string folder = session_.FolderPath(name);
    // A link in a folder's place is not the folder: its target keeps what it has.
    if (AbDirectoryExists(folder) && !IsSymbolicLink(folder)) folders.emplace_back(folder, &item);
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::count(a.first.begin(), a.first.end(), '\\') >
           std::count(b.first.begin(), b.first.end(), '\\');
  });
  for (const auto& [folder, item] : folders) {
    if (const auto permissions = AbStoredPermissions(*item))
      FileSetPermissions(folder, *permissions);
    FileSetModified(folder, AbModificationTime(*item));
  }
}

}  // namespace tav
