// tavunzip: lists, tests and extracts ZIP archives through TAbUnZipper, with the options and
// exit codes of Info-ZIP's unzip.
//
//   tavunzip [-l | -t] [-o | -n] [-j] [-P password] [-d dir] archive [masks...] [-x masks...]
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbSrMgr.h"
#include "archive/AbUnZPrc.h"
#include "archive/AbUnZper.h"
#include "archive/AbUtils.h"
#include "platform/Console.h"

namespace {

// unzip's exit codes.
enum ExitCode : int {
  kOk = 0,
  kWarning = 1,     // some items failed or were skipped
  kBadArchive = 2,  // the archive cannot be read
  kNoArchive = 9,   // no such archive
  kBadOptions = 10,
  kNoMatch = 11,      // no item matched
  kInterrupted = 80,  // Ctrl-C or a termination request
  kBadPassword = 82,  // no item could be decrypted
};

const char kUsage[] =
    "usage: tavunzip [-l | -t] [-o | -n] [-j] [-P password] [-d dir] archive [masks...] "
    "[-x masks...]\n"
    "  -l  list the items (size, method, ratio, date, time, CRC-32, name)\n"
    "  -t  test the items\n"
    "  -o  replace existing files without asking    -n  never replace existing files\n"
    "  -j  drop the items' folders                   -P  password of encrypted items\n"
    "  -d  extract into this folder (created if missing)\n"
    "  -x  items matching the masks that follow are left out\n";

enum class Mode { Extract, List, Test };
enum class Overwrite { Ask, Always, Never };

struct Options {
  Mode mode = Mode::Extract;
  Overwrite overwrite = Overwrite::Ask;
  bool junkPaths = false;
  std::optional<std::string> password;
  std::string folder;
  std::string archive;
  std::vector<std::string> masks;
  std::vector<std::string> exclusions;
};

// The engine's path form: "\" between folders (the POSIX runtime turns it back into "/").
std::string EnginePath(std::string path) {
  AbUnfixName(path);
  return path;
}

// A path as the user writes it on this system.
std::string DisplayPath(std::string path) {
#ifndef _WIN32
  for (char& c : path)
    if (c == '\\') c = '/';
#endif
  return path;
}

// Parses the command line into options; false (after a message) on a bad option.
bool ParseOptions(int argc, char** argv, Options& options) {
  bool exclusions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-x") {
      exclusions = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && (options.archive.empty() || arg != "-")) {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char flag = arg[k];
        if (flag == 'P' || flag == 'd') {
          std::string value = arg.substr(k + 1);
          if (value.empty()) {
            if (++i >= argc) {
              std::fprintf(stderr, "tavunzip: option -%c needs a value\n", flag);
              return false;
            }
            value = argv[i];
          }
          if (flag == 'P')
            options.password = value;
          else
            options.folder = value;
          break;
        }
        switch (flag) {
          case 'l':
            options.mode = Mode::List;
            break;
          case 't':
            options.mode = Mode::Test;
            break;
          case 'o':
            options.overwrite = Overwrite::Always;
            break;
          case 'n':
            options.overwrite = Overwrite::Never;
            break;
          case 'j':
            options.junkPaths = true;
            break;
          default:
            std::fprintf(stderr, "tavunzip: unknown option -%c\n", flag);
            return false;
        }
      }
      continue;
    }
    if (options.archive.empty())
      options.archive = arg;
    else if (exclusions)
      options.exclusions.push_back(arg);
    else
      options.masks.push_back(arg);
  }
  if (options.archive.empty()) {
    std::fputs("tavunzip: no archive named\n", stderr);
    return false;
  }
  return true;
}

// The system's reason in the message of the exception being handled, for a file that could
// not be created or opened: the platform words it as 'Cannot create file "<path>". <reason>'.
std::string CurrentFileFailureReason() {
  try {
    if (const std::exception_ptr current = std::current_exception())
      std::rethrow_exception(current);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    const std::size_t end = message.rfind("\". ");
    if (end != std::string::npos) return message.substr(end + 3);
  } catch (...) {
  }
  return std::string();
}

// The engine's text for a failure report.
std::string FailureText(TAbErrorClass errorClass, int32_t errorCode) {
  switch (errorClass) {
    case ecEngine:
      return AbStrRes().GetString(errorCode);
    case ecInOutError:
      return SysErrorMessage(errorCode);
    case ecFilerError:
      return "read or write error";
    case ecFileCreateError:
    case ecFileOpenError: {
      const std::string reason = CurrentFileFailureReason();
      const char* what = errorClass == ecFileCreateError ? "cannot create file" : "cannot open file";
      return reason.empty() ? what : std::string(what) + ": " + reason;
    }
    default:
      return "failed";
  }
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
      return Format("Unk:%03u", static_cast<unsigned>(item.GetDirectoryEntry().CompressionMethod));
  }
}

// Percentage saved by compression, as unzip shows it.
int Ratio(int64_t size, int64_t packed) {
  if (size <= 0) return 0;
  return static_cast<int>((1000 * (size - packed) / size + (size >= packed ? 5 : -5)) / 10);
}

// A progress bar on standard error, shown only on a terminal and only once the work has run
// long enough to be noticed; cleared when the work ends. Progress over the items comes from
// the archive's progress events, progress within an item from the item progress events. Time
// spent waiting for the user's answers is left out of "long enough".
class ProgressBar {
 public:
  explicit ProgressBar(int32_t items)
      : items_(items),
        enabled_(ConsoleIsTerminal(TConsoleStream::Error)),
        escapes_(enabled_ && ConsoleEnableEscapes(TConsoleStream::Error)) {}
  ~ProgressBar() { Clear(); }

  void ArchiveProgress(uint8_t percent) {
    archivePercent_ = percent;
    Show(percent);
  }
  void ItemProgress(uint8_t percent) {
    if (items_ > 0) Show(archivePercent_ + percent / items_);
  }
  // Before anything else is written to standard error.
  void Clear() {
    if (!shown_) return;
    // Without escape sequences (older Windows consoles) the bar is overwritten with blanks.
    if (escapes_)
      std::fputs("\r\x1b[K", stderr);
    else
      std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
    std::fflush(stderr);
    shown_ = false;
  }
  void Waited(std::chrono::steady_clock::duration spent) { start_ += spent; }

 private:
  static constexpr int kBarWidth = 40;
  static constexpr int kLineWidth = kBarWidth + 7;  // "[", the bar, "] ", "100%"

  void Show(int percent) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(500)) return;
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    percent = percent > 100 ? 100 : percent;
    const auto filled = static_cast<std::size_t>(percent * kBarWidth / 100);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(static_cast<std::size_t>(kBarWidth) - filled, '.').c_str(), percent);
    std::fflush(stderr);
    shown_ = true;
  }

  int32_t items_;
  bool enabled_;
  bool escapes_;
  bool shown_ = false;
  int archivePercent_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_;
};

class Tool {
 public:
  explicit Tool(Options options) : options_(std::move(options)) {}

  int Run() {
    std::string path = EnginePath(options_.archive);
    if (!FileExists(path) && FileExists(path + ".zip")) path += ".zip";
    if (!FileExists(path)) {
      Complain("cannot find or open %s", Shown(options_.archive));
      return kNoArchive;
    }
    try {
      unzipper_.OpenArchive(path);
    } catch (const Exception& e) {
      Complain("cannot read %s: %s", Shown(options_.archive), e.what());
      return kBadArchive;
    }
    // An empty file opens as an archive without items, but it is no ZIP archive: every
    // archive, even one without items, has an end record.
    if (unzipper_.GetStatus() != asIdle ||
        (unzipper_.GetCount() == 0 && Archive().GetStream()->GetSize() == 0)) {
      Complain("cannot read %s: not a ZIP archive", Shown(options_.archive));
      return kBadArchive;
    }
    if (unzipper_.GetCount() == 0) {
      // As unzip: an archive of no entries is a warning.
      std::printf("Archive:  %s\n", options_.archive.c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "tavunzip: warning [%s]:  zipfile is empty\n", options_.archive.c_str());
      return kWarning;
    }
    const std::vector<int32_t> selected = Select();
    if (selected.empty() && (!options_.masks.empty() || unzipper_.GetCount() > 0)) {
      Complain("no item of %s matched", Shown(options_.archive));
      return kNoMatch;
    }
    switch (options_.mode) {
      case Mode::List:
        return List(selected);
      case Mode::Test:
        ConsoleCatchInterrupts();
        return Test(selected);
      default:
        ConsoleCatchInterrupts();
        return Extract(selected);
    }
  }

 private:
  TAbZipArchive& Archive() { return *static_cast<TAbZipArchive*>(unzipper_.GetZipArchive()); }

  // The archive's name as the user gave it, with "/" on POSIX.
  const char* Shown(const std::string& path) {
    shownPath_ = DisplayPath(path);
    return shownPath_.c_str();
  }

  // One line on standard error, starting on a line of its own: the progress bar is cleared
  // and what is waiting on standard output goes first.
  void Complain(const char* pattern, ...) {
    if (bar_) bar_->Clear();
    std::fflush(stdout);
    std::va_list arguments;
    va_start(arguments, pattern);
    std::fputs("tavunzip: ", stderr);
    std::vfprintf(stderr, pattern, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
  }

  // Asks on standard error and reads the answer; false at the end of input or on an
  // interruption. The time the user takes does not count toward showing the progress bar.
  bool Ask(const std::string& question, std::string& answer, bool secret = false) {
    if (bar_) bar_->Clear();
    std::fflush(stdout);
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    const auto asked = std::chrono::steady_clock::now();
    const bool read = secret ? ConsoleReadSecret(answer) : ConsoleReadLine(answer);
    if (bar_) bar_->Waited(std::chrono::steady_clock::now() - asked);
    // The abort path of the engine removes what the current item has written so far.
    if (ConsoleInterrupted()) throw EAbUserAbort();
    return read;
  }

  static bool IsFolderEntry(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
  }

  // Indexes of the items that match a mask (none: every item) and no exclusion.
  std::vector<int32_t> Select() {
    std::vector<int32_t> selected;
    for (int32_t i = 0; i < unzipper_.GetCount(); ++i) {
      const TAbZipItem& item = *unzipper_.GetItem(i);
      bool match = options_.masks.empty();
      for (const std::string& mask : options_.masks) match = match || item.MatchesStoredName(mask);
      for (const std::string& mask : options_.exclusions)
        match = match && !item.MatchesStoredName(mask);
      if (match) selected.push_back(i);
    }
    return selected;
  }

  int List(const std::vector<int32_t>& selected) {
    std::printf("Archive:  %s\n", Shown(options_.archive));
    std::puts(" Length   Method    Size  Cmpr    Date    Time   CRC-32   Name");
    std::puts("--------  ------  ------- ---- ---------- ----- --------  ----");
    int64_t totalSize = 0, totalPacked = 0;
    for (const int32_t i : selected) {
      const TAbZipItem& item = *unzipper_.GetItem(i);
      const int64_t size = item.GetUncompressedSize();
      int64_t packed = item.GetCompressedSize();
      if (item.GetIsEncrypted()) packed = packed >= 12 ? packed - 12 : 0;
      totalSize += size;
      totalPacked += packed;
      const unsigned date = item.GetLastModFileDate();
      const unsigned time = item.GetLastModFileTime();
      std::printf("%8lld  %-7s%8lld %3d%% %04u-%02u-%02u %02u:%02u %08x  %s\n",
                  static_cast<long long>(size), MethodName(item).c_str(),
                  static_cast<long long>(packed), Ratio(size, packed), 1980u + (date >> 9),
                  (date >> 5) & 0x0Fu, date & 0x1Fu, time >> 11, (time >> 5) & 0x3Fu,
                  static_cast<uint32_t>(item.GetCRC32()), item.GetFileName().c_str());
    }
    std::puts("--------          -------  ---                            -------");
    std::printf("%8lld         %8lld %3d%%                            %zu file%s\n",
                static_cast<long long>(totalSize), static_cast<long long>(totalPacked),
                Ratio(totalSize, totalPacked), selected.size(), selected.size() == 1 ? "" : "s");
    return kOk;
  }

  int Test(const std::vector<int32_t>& selected) {
    SetPassword();
    unzipper_.OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t, bool& abort) {
      abort = ConsoleInterrupted();
    };
    int failed = 0, badPassword = 0;
    std::printf("Archive:  %s\n", Shown(options_.archive));
    for (const int32_t i : selected) {
      if (ConsoleInterrupted()) return kInterrupted;
      TAbZipItem& item = *unzipper_.GetItem(i);
      if (IsFolderEntry(item.GetFileName())) continue;
      try {
        // Item by item (not through tags, which would scan the whole list for every item), so
        // that each failure is reported and testing goes on.
        Archive().SetCurrentItem(&item);
        Archive().TestItemAt(i);
        std::printf("    testing: %-40s OK\n", item.GetFileName().c_str());
      } catch (const EAbUserAbort&) {
        if (ConsoleInterrupted()) return kInterrupted;
        throw;
      } catch (const Exception& e) {
        TAbErrorClass errorClass;
        int32_t errorCode;
        AbConvertException(e, errorClass, errorCode);
        if (errorClass == ecEngine && errorCode == AbInvalidPassword) ++badPassword;
        ++failed;
        Complain("%s: %s", item.GetFileName().c_str(), e.what());
      }
    }
    if (failed == 0) {
      std::printf("No errors detected in compressed data of %s.\n", Shown(options_.archive));
      return kOk;
    }
    std::printf("At least one error was detected in %s.\n", Shown(options_.archive));
    return badPassword == failed && badPassword == static_cast<int>(selected.size()) ? kBadPassword
                                                                                     : kWarning;
  }

  void SetPassword() {
    if (options_.password) {
      unzipper_.SetPassword(*options_.password);
    } else if (ConsoleIsTerminal(TConsoleStream::Input)) {
      unzipper_.OnNeedPassword = [this](void*, std::string& newPassword) {
        const TAbArchiveItem* item = Archive().GetCurrentItem();
        if (!Ask((item ? item->GetFileName() : std::string()) + " password: ", newPassword, true))
          newPassword.clear();
      };
    }
  }

  void Skipped(const std::string& name) {
    ++skipped_;
    Complain("%s: skipped, file exists", Shown(name));
  }

  // Asked when the output file exists and neither -o nor -n was given.
  void ConfirmOverwrite(std::string& name, bool& confirm) {
    if (answerAll_) {
      confirm = *answerAll_;
    } else if (!ConsoleIsTerminal(TConsoleStream::Input)) {
      confirm = false;
    } else {
      for (;;) {
        std::string answer;
        if (!Ask("replace " + DisplayPath(name) + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ",
                 answer))
          answer.assign(1, 'N');
        if (answer == "y" || answer == "Y") {
          confirm = true;
        } else if (answer == "n") {
          confirm = false;
        } else if (answer == "A") {
          answerAll_ = confirm = true;
        } else if (answer == "N") {
          answerAll_ = confirm = false;
        } else if (answer == "r") {
          std::string newName;
          if (!Ask("new name: ", newName) || newName.empty()) continue;
          name = EnginePath(newName);
          confirm = true;
        } else {
          continue;
        }
        break;
      }
    }
    if (!confirm) Skipped(name);
  }

  int Extract(const std::vector<int32_t>& selected) {
    if (!options_.folder.empty()) {
      const std::string folder = EnginePath(options_.folder);
      try {
        if (!AbDirectoryExists(folder)) AbCreateDirectory(folder);
        unzipper_.SetBaseDirectory(folder);
      } catch (const Exception& e) {
        Complain("cannot use folder %s: %s", Shown(options_.folder), e.what());
        return kBadOptions;
      }
    }
    unzipper_.SetExtractOptions(options_.junkPaths
                                    ? TAbExtractOptions{eoCreateDirs}
                                    : TAbExtractOptions{eoCreateDirs, eoRestorePath});
    SetPassword();
    if (options_.overwrite == Overwrite::Never)
      unzipper_.OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
        confirm = false;
        Skipped(name);
      };
    else if (options_.overwrite == Overwrite::Ask)
      unzipper_.OnConfirmOverwrite = TAbConfirmOverwriteEvent(this, &Tool::ConfirmOverwrite);

    int failed = 0, badPassword = 0;
    unzipper_.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType,
                                         TAbErrorClass errorClass, int32_t errorCode) {
      // An interruption ends the run; the item it stopped is not a failure of its own.
      if (ConsoleInterrupted()) return;
      ++failed;
      if (errorClass == ecEngine && errorCode == AbInvalidPassword) ++badPassword;
      Complain("%s: %s", item->GetFileName().c_str(), FailureText(errorClass, errorCode).c_str());
    };

    // Folder entries name no file: their folders are made here (empty folders included),
    // under the same rule for stored names as files.
    int folders = 0;
    unzipper_.ClearTags();
    for (const int32_t i : selected) {
      TAbZipItem& item = *unzipper_.GetItem(i);
      if (!IsFolderEntry(item.GetFileName())) {
        item.Tagged = true;
        continue;
      }
      ++folders;
      if (options_.junkPaths) continue;
      const std::string name = EnginePath(item.GetFileName());
      try {
        AbCheckStoredName(name, true);
        const std::string& base = unzipper_.GetBaseDirectory();
        std::string folder =
            base.empty() ? name : (base.back() == '\\' ? base : base + "\\") + name;
        folder.pop_back();
        if (!AbDirectoryExists(folder)) AbCreateDirectory(folder);
      } catch (const Exception& e) {
        ++failed;
        Complain("%s: %s", item.GetFileName().c_str(), e.what());
      }
    }

    ProgressBar bar(unzipper_.GetCount());
    bar_ = &bar;
    // An interruption aborts the item being written through the engine's abort path, which
    // removes its temporary file and leaves an existing file of that name as it was; the
    // request then ends at the next item.
    unzipper_.OnArchiveProgress = [&](void*, uint8_t progress, bool& abort) {
      abort = ConsoleInterrupted();
      if (!abort) bar.ArchiveProgress(progress);
    };
    unzipper_.OnArchiveItemProgress = [&](void*, TAbArchiveItem*, uint8_t progress, bool& abort) {
      abort = ConsoleInterrupted();
      if (!abort) bar.ItemProgress(progress);
    };
    const int32_t files = static_cast<int32_t>(selected.size()) - folders;
    try {
      if (files > 0 && !ConsoleInterrupted()) unzipper_.ExtractTaggedItems();
    } catch (const Exception&) {
      if (!ConsoleInterrupted()) throw;
    }
    bar.Clear();
    bar_ = nullptr;

    if (ConsoleInterrupted()) return kInterrupted;
    if (failed == 0 && skipped_ == 0) return kOk;
    if (badPassword > 0 && badPassword == files && skipped_ == 0) return kBadPassword;
    return kWarning;
  }

  Options options_;
  TAbUnZipper unzipper_{nullptr};
  ProgressBar* bar_ = nullptr;
  std::optional<bool> answerAll_;
  int skipped_ = 0;
  std::string shownPath_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kBadOptions;
  }
  try {
    return Tool(std::move(options)).Run();
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tavunzip: %s\n", e.what());
    return kBadArchive;
  }
}
