// tavunzip: lists, tests and extracts ZIP archives through TAbUnZipper, with the options,
// output and exit codes of Info-ZIP's unzip.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbLocalNames.h"
#include "archive/AbSrMgr.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUnZPrc.h"
#include "archive/AbUnZper.h"
#include "archive/AbUtils.h"
#include "platform/Console.h"
#include "platform/Memory.h"
#include "tools/tavunzip/ArchiveComment.h"
#include "tools/tavunzip/ItemWorkers.h"
#include "tools/tavunzip/Printable.h"
#include "tools/tavunzip/Wildcards.h"

namespace {

// unzip's exit codes.
enum ExitCode : int {
  kOk = 0,
  kWarning = 1,     // some items failed or were skipped
  kBadData = 2,     // an item failed its check (bad data, wrong CRC)
  kNoPassword = 5,  // an item needs a password and there is no way to ask for one
  kNoArchive = 9,   // no such archive, no ZIP archive, or one that is cut short
  kBadOptions = 10,
  kNoMatch = 11,      // no item matched
  kOverlapped = 12,   // entries that share bytes (a zip bomb): nothing is read
  kDiskFull = 50,     // a file or standard output could not be written (a full disk...)
  kInterrupted = 80,  // Ctrl-C or a termination request
  kUnsupported = 81,  // an item's method or version is not supported
  kBadPassword = 82,  // no item could be decrypted
};

const char kVersion[] = "tavunzip 2.0 (the TAV archive engine), in the manner of UnZip 6.00\n";

const char kUsage[] =
    "usage: tavunzip [-Z1] [-opts[modifiers]] archive[.zip] [masks...] [-x masks...] [-d dir]\n"
    "  -l  list the items (length, date, time, name)   -v  list verbosely (method, size, CRC)\n"
    "  -t  test the items                              -z  show the archive comment\n"
    "  -p  extract to standard output                  -Z1 the items' names, one a line\n"
    "  -u  update: newer and missing files only        -f  freshen: newer existing files only\n"
    "  -d  extract into this folder (created if missing)\n"
    "  -x  leave out the items that match the masks that follow\n"
    "modifiers:\n"
    "  -o  replace existing files without asking       -n  never replace existing files\n"
    "  -j  drop the items' folders                     -C  masks match without regard to case\n"
    "  -q  quieter (-qq: quiet)                        -P  password of encrypted items\n"
    "masks: * any characters (\"/\" too), ? one character, [a-z] one of a set, [!a-z] none of it\n"
    "  --threads N  test and extract N items at once (default: one per core, fewer to test\n"
    "               little data; 1: one by one)\n"
    "  -h, --help  this text                           --version  the version\n";

enum class Mode { Extract, List, Verbose, Comment, Names, Test, Pipe, Help, Version };
enum class Overwrite { Ask, Always, Never };
enum class Freshness { All, Update, Freshen };

struct Options {
  Mode mode = Mode::Extract;
  Overwrite overwrite = Overwrite::Ask;
  Freshness freshness = Freshness::All;
  bool junkPaths = false;
  bool ignoreCase = false;
  int quiet = 0;
  std::optional<std::string> password;
  unsigned threads = 0;  // 0: one per core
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

// A path as the user writes it on this system: "/" between folders on POSIX, "\\" on Windows
// (where the user may have written either).
std::string DisplayPath(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#else
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// The engine's or the system's text where the tool's message goes on with it: with its first
// letter in lower case, as every message of the tool begins, unless its first word is in
// capitals ("CRC").
std::string LowerFirst(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Whether the system's 8-bit text, in which names reach us and are printed, is UTF-8: always
// on POSIX; on Windows where the manifest makes UTF-8 the program's code page (Windows 10 1903
// and later). Before that, names are in the ANSI code page, whose letters may lie in 0x80-0x9F.
bool SystemTextIsUtf8() {
  static const bool utf8 = Utf8ToAnsi("\xC3\xA9") == "\xC3\xA9";
  return utf8;
}

// Text from the archive (a name, or a message that may quote one) as it is printed: on one
// line, its control characters shown and not obeyed (see Printable.h). `shown` is room for
// the work; the usual name is returned as it is.
const std::string& ShownName(const std::string& name, std::string& shown) {
  return Printable(name, shown, TPrintableKind::Name, SystemTextIsUtf8());
}
std::string ShownName(const std::string& name) {
  std::string shown;
  return ShownName(name, shown);
}

// The options that choose what is done; the last one given counts.
constexpr std::pair<char, Mode> kModeFlags[] = {{'l', Mode::List},
                                                {'v', Mode::Verbose},
                                                {'z', Mode::Comment},
                                                {'t', Mode::Test},
                                                {'p', Mode::Pipe}};

// Parses the command line into options; false (after a message) on a bad option.
bool ParseOptions(int argc, char** argv, Options& options) {
  bool exclusions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
#ifdef _WIN32
    // Windows programs show their usage for "/?"; elsewhere it is a name, as unzip takes it.
    if (arg == "/?") {
      options.mode = Mode::Help;
      return true;
    }
#endif
    if (arg == "-h" || arg == "--help") {
      options.mode = Mode::Help;
      return true;
    }
    if (arg == "--version") {
      options.mode = Mode::Version;
      return true;
    }
    if (arg == "-x") {
      exclusions = true;
      continue;
    }
    if (arg == "--threads" || arg.rfind("--threads=", 0) == 0) {
      std::string value = arg.size() > 9 ? arg.substr(10) : ++i < argc ? argv[i] : "";
      constexpr unsigned kMostThreads = 256;
      unsigned threads = 0;
      for (const char c : value)
        threads = c >= '0' && c <= '9' && threads <= kMostThreads ? threads * 10 + (c - '0')
                                                                  : kMostThreads + 1;
      if (threads < 1 || threads > kMostThreads) {
        ConsolePrint(TConsoleStream::Error,
                     "tavunzip: option --threads needs a number from 1 to %u\n", kMostThreads);
        return false;
      }
      options.threads = threads;
      continue;
    }
    if (arg == "-Z1") {
      options.mode = Mode::Names;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && (options.archive.empty() || arg != "-")) {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char flag = arg[k];
        if (flag == 'P' || flag == 'd') {
          std::string value = arg.substr(k + 1);
          if (value.empty()) {
            if (++i >= argc) {
              ConsolePrint(TConsoleStream::Error, "tavunzip: option -%c needs a value\n", flag);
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
        const auto mode = std::find_if(std::begin(kModeFlags), std::end(kModeFlags),
                                       [flag](const auto& entry) { return entry.first == flag; });
        if (mode != std::end(kModeFlags)) {
          options.mode = mode->second;
          continue;
        }
        switch (flag) {
          case 'u':
            options.freshness = Freshness::Update;
            break;
          case 'f':
            options.freshness = Freshness::Freshen;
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
          case 'C':
            options.ignoreCase = true;
            break;
          case 'q':
            ++options.quiet;
            break;
          default:
            // A long option is named whole, as is one whose letter is no ASCII character.
            if (arg.rfind("--", 0) == 0 || static_cast<unsigned char>(flag) >= 0x80 ||
                static_cast<unsigned char>(flag) < 0x20)
              ConsolePrint(TConsoleStream::Error, "tavunzip: unknown option %s\n",
                           ShownName(arg).c_str());
            else
              ConsolePrint(TConsoleStream::Error, "tavunzip: unknown option -%c\n", flag);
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
  if (options.archive.empty() && options.mode != Mode::Help) {
    // unzip without an archive shows its usage and succeeds.
    options.mode = Mode::Help;
  }
  return true;
}

// What a file the engine cannot open as an archive is, where that can be told from its end
// record or its first bytes: the engine does not read sets split over several files, and
// calling one part "no ZIP archive" would mislead, as would calling a damaged archive so.
std::string DescribeUnreadable(const std::string& path) {
  constexpr uint32_t kEndSignature = 0x06054B50;
  constexpr uint32_t kLocalSignature = 0x04034B50, kSpannedSignature = 0x08074B50;
  constexpr int64_t kEndSize = 22, kZip64LocatorSize = 20, kLongestComment = 0xFFFF;
  const auto le16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); };
  const auto le32 = [&le16](const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); };
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    const int64_t size = file.GetSize();
    const int64_t start =
        std::max<int64_t>(0, size - kEndSize - kLongestComment - kZip64LocatorSize);
    std::vector<uint8_t> tail(static_cast<std::size_t>(size - start));
    file.Seek(start, soFromBeginning);
    file.ReadBuffer(tail.data(), static_cast<int32_t>(tail.size()));
    uint8_t head[4] = {};
    file.Seek(0, soFromBeginning);
    const uint32_t first = file.Read(head, 4) == 4 ? le32(head) : 0;
    if (first == kSpannedSignature)
      return "the first part of a split (spanned) archive, which is not read";
    for (int64_t at = static_cast<int64_t>(tail.size()) - kEndSize; at >= 0; --at) {
      const uint8_t* end = tail.data() + at;
      if (le32(end) != kEndSignature) continue;
      if (le16(end + 4) != 0 || le16(end + 8) != le16(end + 10))
        return "one part of a split (spanned) archive, which is not read";
      if (le16(end + 10) == 0) return "an empty ZIP archive";
      if (static_cast<int64_t>(le32(end + 16)) + le32(end + 12) > start + at)
        return "a ZIP archive cut short or damaged: its central directory is missing";
      return std::string();
    }
    if (first == kLocalSignature)
      return "a ZIP archive cut short: its end record is missing (or one part of a split set)";
  } catch (const Exception&) {
  }
  return "not a ZIP archive";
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
      // unzip's words for a failed write, and the system's reason.
      if (errorCode != 0)
        return "write error (disk full?): " + LowerFirst(SysErrorMessage(errorCode));
      return "read or write error";
    case ecFileCreateError:
    case ecFileOpenError: {
      const std::string reason = CurrentFileFailureReason();
      const char* what =
          errorClass == ecFileCreateError ? "cannot create file" : "cannot open file";
      return reason.empty() ? what : std::string(what) + ": " + LowerFirst(reason);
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
      ConsoleWrite(TConsoleStream::Error, "\r\x1b[K");
    else
      ConsolePrint(TConsoleStream::Error, "\r%*s\r", kLineWidth, "");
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
    ConsolePrint(TConsoleStream::Error, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(static_cast<std::size_t>(kBarWidth) - filled, '.').c_str(), percent);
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

// Why standard output could not be written (the C library's errno), 0 while it could; and
// whether its reader has gone (a closed pipe), which ends the run without a word.
int standardOutputError = 0;
bool standardOutputClosed = false;

// Notes a failure of standard output, with the C library's reason as it stands. The system's
// own code tells a closed pipe where the C library does not (Wine's gives EINVAL for it).
void NoteStandardOutputError() {
  if (standardOutputError != 0) return;
  standardOutputError = errno != 0 ? errno : EIO;
  standardOutputClosed = standardOutputError == EPIPE || IsBrokenPipeError(GetLastOSError());
}

// Standard output as a stream, for -p: bytes pass unchanged. A write that fails (a full disk,
// a closed pipe) is noted for the end of the run.
class StandardOutputStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    errno = 0;
    const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(count), stdout);
    if (written != static_cast<std::size_t>(count)) NoteStandardOutputError();
    position_ += static_cast<int64_t>(written);
    return static_cast<int32_t>(written);
  }
  [[noreturn]] void RaiseWriteError() const override {
    throw EWriteError(std::string("Cannot write standard output. ") +
                      std::strerror(standardOutputError));
  }
  int64_t Seek(int64_t offset, int origin) override {
    if (offset != 0 || origin == soFromBeginning) throw EStreamError("standard output cannot seek");
    return position_;
  }

 private:
  int64_t position_ = 0;
};

// Stored, shrunk, reduced 1 to 4, imploded, deflated and Deflate64.
bool EngineReadsMethod(const TAbZipItem& item) {
  const unsigned method = item.GetDirectoryEntry().CompressionMethod;
  return method <= 6 || method == 8 || method == 9;
}

// The message for an item whose method the engine does not read, naming the method.
std::string UnsupportedMethodText(const TAbZipItem& item) {
  const unsigned method = item.GetDirectoryEntry().CompressionMethod;
  const char* known = method == 12   ? " (bzip2)"
                      : method == 14 ? " (LZMA)"
                      : method == 93 ? " (Zstandard)"
                      : method == 95 ? " (XZ)"
                      : method == 98 ? " (PPMd)"
                      : method == 99 ? " (AES encryption)"
                                     : "";
  return Format("unsupported compression method %u%s", method, known);
}

// What the engine's failure means as unzip's exit code.
int ExitCodeOfFailure(TAbErrorClass errorClass, int32_t errorCode) {
  // A filer error with a system code is a failed write; without, the data end before the item.
  if (errorClass == ecFilerError) return errorCode != 0 ? kDiskFull : kBadData;
  if ((errorClass == ecFileCreateError || errorClass == ecInOutError) &&
      IsDiskFullError(errorCode))
    return kDiskFull;
  if (errorClass != ecEngine) return kWarning;
  switch (errorCode) {
    case AbZipBadCRC:
    case AbInflateBlockError:
    case AbReadError:
    case AbInvalidLFH:
    case AbInvalidFactor:
      return kBadData;
    case AbUnknownCompressionMethod:
    case AbUnsupportedMethod:
    case AbZipVersionNeeded:
      return kUnsupported;
    case AbInvalidPassword:
      return kBadPassword;
    default:
      return kWarning;
  }
}

// Whether the item is newer than the file at the path (true when the file's time cannot be
// read). DOS date and time, the date in the high word, order as unsigned numbers.
bool ItemIsNewer(const TAbZipItem& item, const std::string& path) {
  const int32_t fileTime = FileAge(path);
  const uint32_t itemTime =
      (static_cast<uint32_t>(item.GetLastModFileDate()) << 16) | item.GetLastModFileTime();
  return fileTime == -1 || itemTime > static_cast<uint32_t>(fileTime);
}

// The item's DOS date and time, read as local time, in seconds since 1970 UTC.
int64_t DosModificationTime(const TAbZipItem& item) {
  const unsigned date = item.GetLastModFileDate(), time = item.GetLastModFileTime();
  std::tm local{};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

// What a worker thread found out about one item, for the main thread to report in the
// archive's order.
struct ItemOutcome {
  struct Failure {
    TAbErrorClass errorClass;
    int32_t errorCode;
    std::string text;
  };
  bool deferred = false;     // the item waits for the main thread (it may need the user)
  bool interrupted = false;  // Ctrl-C stopped it; its temporary file is gone
  std::optional<Failure> failure;
  std::exception_ptr escaped;  // what a run on one thread would have let out of the run
};

// One worker thread's archive: its own handle of the archive file, with its own position,
// read buffer, settings and events, and no items of its own. The items it decodes are the main
// thread's, read from the central directory once: the helpers only read an item, except for an
// encrypted one's decoder, and each item is in the hands of one thread at a time (a worker's
// until the main thread takes its outcome under the workers' lock).
struct Worker {
  explicit Worker(const std::string& path) : archive(path, fmOpenRead | fmShareDenyNone) {}

  TAbZipArchive archive;
  ItemOutcome* outcome = nullptr;
  int64_t weightShown = 0;  // of the item in hand, already added to the shared progress
};

// An item's share of the progress bar: its bytes, and a fixed cost per item, so that a run
// over many small (or empty) files moves too.
int64_t ProgressWeight(const TAbZipItem& item) {
  constexpr int64_t kPerItem = 4096;
  return std::max<int64_t>(0, item.GetUncompressedSize()) + kPerItem;
}

// The key under which two output paths (engine form) name the same file: empty and "."
// components dropped, trailing dots and blanks cut (Windows drops them), ASCII letters in one
// case (Windows and some POSIX file systems ignore case). Two keys may be equal for paths
// that differ on this system; the reverse must not happen.
std::string SameFileKey(const std::string& path) {
  std::string key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    std::string component = path.substr(start, end - start);
    while (!component.empty() && (component.back() == '.' || component.back() == ' '))
      component.pop_back();
    if (!component.empty()) {
      if (!key.empty()) key += '\\';
      key += AnsiUpperCase(component);
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return key;
}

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
    std::string failure;
    archivePath_ = path;
    try {
      unzipper_.OpenArchive(path);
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
      Complain("cannot read %s: %s", Shown(options_.archive), e.what());
      return kOverlapped;
    } catch (const Exception& e) {
      failure = LowerFirst(DisplayPath(e.what()));
    }
    if (!failure.empty()) {
      const std::string found = DescribeUnreadable(path);
      Complain("cannot read %s: %s", Shown(options_.archive),
               (found.empty() ? failure : found).c_str());
      // unzip warns about an empty archive and ends with 1.
      return found == "an empty ZIP archive" ? kWarning : kNoArchive;
    }
    if (unzipper_.GetCount() == 0) {
      // As unzip: an archive of no entries is a warning.
      ConsolePrint(TConsoleStream::Output, "Archive:  %s\n", Shown(options_.archive));
      ConsoleFlush(TConsoleStream::Output);
      ConsolePrint(TConsoleStream::Error, "tavunzip: warning [%s]:  zipfile is empty\n",
                   Shown(options_.archive));
      return kWarning;
    }
    if (options_.mode == Mode::Comment) return Comment();
    const std::vector<int32_t> selected = Select();
    if (selected.empty() && (!options_.masks.empty() || unzipper_.GetCount() > 0)) {
      Complain("no item of %s matched", Shown(options_.archive));
      return kNoMatch;
    }
    switch (options_.mode) {
      case Mode::List:
      case Mode::Verbose:
        return List(selected);
      case Mode::Names: {
        std::string shown;
        for (const int32_t i : selected) {
          ConsoleWrite(TConsoleStream::Output,
                       ShownName(unzipper_.GetItem(i)->GetFileName(), shown));
          ConsoleWrite(TConsoleStream::Output, "\n");
        }
        return kOk;
      }
      case Mode::Test:
        ConsoleCatchInterrupts();
        return Test(selected);
      case Mode::Pipe:
        ConsoleCatchInterrupts();
        return Pipe(selected);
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
  // and what is waiting on standard output goes first. The line is written in one piece.
  void Complain(const char* pattern, ...) {
    if (bar_) bar_->Clear();
    ConsoleFlush(TConsoleStream::Output);
    std::va_list arguments;
    va_start(arguments, pattern);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    std::string line = "tavunzip: ";
    const std::size_t start = line.size();
    if (length > 0) {
      line.resize(start + static_cast<std::size_t>(length) + 1);
      std::vsnprintf(line.data() + start, line.size() - start, pattern, again);
      line.back() = '\n';
    } else {
      line += '\n';
    }
    va_end(again);
    va_end(arguments);
    ConsoleWrite(TConsoleStream::Error, line);
  }

  // Asks on standard error and reads the answer; false at the end of input or on an
  // interruption. The time the user takes does not count toward showing the progress bar.
  bool Ask(const std::string& question, std::string& answer, bool secret = false) {
    if (bar_) bar_->Clear();
    ConsoleFlush(TConsoleStream::Output);
    ConsoleWrite(TConsoleStream::Error, question);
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

  // The "Archive:" line and the archive comment that unzip shows before its output. zip
  // stores the comment's lines with CR LF; they are written as lines of this system, with the
  // comment's other control characters shown (TAB kept), as Printable.h tells.
  void Header() {
    ConsolePrint(TConsoleStream::Output, "Archive:  %s\n", Shown(options_.archive));
    const std::string comment = ArchiveCommentText(Archive());
    std::string shown;
    if (!comment.empty())
      ConsolePrint(
          TConsoleStream::Output, "%s\n",
          Printable(comment, shown, TPrintableKind::Comment, SystemTextIsUtf8()).c_str());
  }

  int Comment() {
    Header();
    return kOk;
  }

  // Indexes of the items that match a mask (none: every item) and no exclusion, by unzip's
  // wildcards over the whole stored name.
  std::vector<int32_t> Select() {
    std::vector<int32_t> selected;
    selected.reserve(static_cast<std::size_t>(unzipper_.GetCount()));
    // Names and masks are both in the system's 8-bit text, UTF-8 where it can be.
    const bool utf8 = SystemTextIsUtf8();
    for (int32_t i = 0; i < unzipper_.GetCount(); ++i) {
      const std::string& name = unzipper_.GetItem(i)->GetFileName();
      bool match = options_.masks.empty();
      for (const std::string& mask : options_.masks)
        match = match || UnzipMatch(mask, name, options_.ignoreCase, utf8);
      for (const std::string& mask : options_.exclusions)
        match = match && !UnzipMatch(mask, name, options_.ignoreCase, utf8);
      if (match) selected.push_back(i);
    }
    return selected;
  }

  // unzip -l (length, date, time, name) and unzip -v (with method, size, ratio and CRC-32).
  int List(const std::vector<int32_t>& selected) {
    const bool verbose = options_.mode == Mode::Verbose;
    if (options_.quiet < 2) {
      if (options_.quiet == 0) Header();
      ConsoleWrite(TConsoleStream::Output,
                   verbose ? " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                             "--------  ------  ------- ---- ---------- ----- --------  ----\n"
                           : "  Length      Date    Time    Name\n"
                             "---------  ---------- -----   ----\n");
    }
    int64_t totalSize = 0, totalPacked = 0;
    std::string shown;
    for (const int32_t i : selected) {
      const TAbZipItem& item = *unzipper_.GetItem(i);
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
      const char* const name = ShownName(item.GetFileName(), shown).c_str();
      if (verbose)
        ConsolePrint(TConsoleStream::Output, "%8lld  %-7s%8lld %3d%% %s %08x  %s\n",
                     static_cast<long long>(size), MethodName(item).c_str(),
                     static_cast<long long>(packed), Ratio(size, packed), when.c_str(),
                     static_cast<uint32_t>(item.GetCRC32()), name);
      else
        ConsolePrint(TConsoleStream::Output, "%9lld  %s   %s\n", static_cast<long long>(size),
                     when.c_str(), name);
    }
    if (options_.quiet >= 2) return kOk;
    const char* files = selected.size() == 1 ? "file" : "files";
    if (verbose) {
      ConsoleWrite(TConsoleStream::Output,
                   "--------          -------  ---                            -------\n");
      ConsolePrint(TConsoleStream::Output,
                   "%8lld         %8lld %3d%%                            %zu %s\n",
                  static_cast<long long>(totalSize), static_cast<long long>(totalPacked),
                  Ratio(totalSize, totalPacked), selected.size(), files);
    } else {
      ConsoleWrite(TConsoleStream::Output, "---------                     -------\n");
      ConsolePrint(TConsoleStream::Output, "%9lld                     %zu %s\n",
                   static_cast<long long>(totalSize),
                  selected.size(), files);
    }
    return kOk;
  }

  // A failed item: named on standard error, and counted toward the exit code.
  void Failed(const TAbZipItem& item, TAbErrorClass errorClass, int32_t errorCode,
              std::string text) {
    ++failed_;
    const std::string name = ShownName(item.GetFileName());
    int code = ExitCodeOfFailure(errorClass, errorCode);
    // An entry of a method the engine lacks often needs a higher version too: name the method.
    if (code == kUnsupported && !EngineReadsMethod(item)) text = UnsupportedMethodText(item);
    text = LowerFirst(std::move(text));
    if (code == kBadPassword) {
      ++badPassword_;
      if (!CanGetPassword()) {
        code = kNoPassword;
        Complain("%s: unable to get password", name.c_str());
        return;
      }
    }
    if (code != kBadPassword && code > worstFailure_) worstFailure_ = code;
    // The text may quote the name, or a path made of it.
    Complain("%s: %s", name.c_str(), ShownName(text).c_str());
  }

  // The exit code at the end of a run over `files` items: the gravest failure; a password
  // that opened none of the items is unzip's 82 (5 when there was no way to ask for one).
  int Result(int files) const {
    if (failed_ == 0 && skipped_ == 0) return kOk;
    if (badPassword_ > 0 && badPassword_ == files && skipped_ == 0)
      return CanGetPassword() ? kBadPassword : kNoPassword;
    return worstFailure_ > kWarning ? worstFailure_ : kWarning;
  }

  bool CanGetPassword() const {
    return options_.password.has_value() || ConsoleIsTerminal(TConsoleStream::Input);
  }

  // Runs the action on every selected item that holds data (folder entries hold none), item
  // by item (not through tags, which would scan the whole list for every item), reporting
  // each failure and going on. Returns the run's exit code.
  template <class Action>
  int EachFile(const std::vector<int32_t>& selected, Action action) {
    SetPassword();
    unzipper_.OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t, bool& abort) {
      abort = ConsoleInterrupted();
    };
    int files = 0;
    for (const int32_t i : selected) {
      if (ConsoleInterrupted()) return kInterrupted;
      TAbZipItem& item = *unzipper_.GetItem(i);
      if (IsFolderEntry(item.GetFileName())) continue;
      ++files;
      if (!EachFileItem(i, item, action)) return kInterrupted;
    }
    return Result(files);
  }

  // One item of EachFile; false when an interruption stopped it.
  template <class Action>
  bool EachFileItem(int32_t i, TAbZipItem& item, Action action) {
    try {
      Archive().SetCurrentItem(&item);
      action(i, item);
    } catch (const EAbUserAbort&) {
      if (ConsoleInterrupted()) return false;
      throw;
    } catch (const Exception& e) {
      TAbErrorClass errorClass;
      int32_t errorCode;
      AbConvertException(e, errorClass, errorCode);
      Failed(item, errorClass, errorCode, e.what());
    }
    return true;
  }

  // How many threads decode the files: --threads, or one per core (fewer to test little data);
  // no more than the files.
  // A run that may put a question at the terminal (a password; without -o or -n, whether to
  // replace a file that exists) stays on one thread: while the user thinks, and at a Ctrl-C
  // in answer, no later item has been written that one thread would not have written.
  unsigned ThreadCount(const std::vector<int32_t>& files, bool extracting) {
    unsigned threads = options_.threads != 0
                           ? options_.threads
                           : std::max(1u, std::thread::hardware_concurrency());
    if (!extracting && options_.threads == 0) {
      // Testing: a worker's start, its own handle of the archive and its buffers cost about as
      // much as decoding a few MiB, so by default one thread more only for each 4 MiB of data
      // (an archive of tiny files is tested faster on one). Extraction's work per item is on
      // the file system, and is shared out however small the items are.
      constexpr int64_t kBytesPerExtraThread = int64_t{4} << 20;
      // The sizes are the archive's word: each counts up to what all threads would need.
      const int64_t enough = kBytesPerExtraThread * (threads - 1);
      int64_t bytes = 0;
      for (const int32_t i : files) {
        if (bytes >= enough) break;
        bytes += std::clamp<int64_t>(unzipper_.GetItem(i)->GetUncompressedSize(), 0, enough);
      }
      threads = static_cast<unsigned>(
          std::min<int64_t>(threads, 1 + bytes / kBytesPerExtraThread));
    }
    if (threads < 2 || files.size() < 2) return 1;
    if (ConsoleIsTerminal(TConsoleStream::Input)) {
      const bool mayReplace = extracting && options_.overwrite == Overwrite::Ask;
      for (const int32_t i : files) {
        const TAbZipItem& item = *unzipper_.GetItem(i);
        if ((item.GetIsEncrypted() && !options_.password) ||
            (mayReplace && FileExists(OutputPath(EnginePath(item.GetFileName())))))
          return 1;
      }
    }
    return static_cast<unsigned>(std::min<std::size_t>(threads, files.size()));
  }

  // The selected items that hold data, in the archive's order.
  std::vector<int32_t> FileItems(const std::vector<int32_t>& selected) {
    std::vector<int32_t> files;
    files.reserve(selected.size());
    for (const int32_t i : selected)
      if (!IsFolderEntry(unzipper_.GetItem(i)->GetFileName())) files.push_back(i);
    return files;
  }

  // A worker's archive, with the password given (none is ever asked for on a worker) and
  // progress events that abort at an interruption. Made on the worker's thread, from nothing
  // that the main thread changes meanwhile.
  std::unique_ptr<Worker> OpenWorker() const {
    auto worker = std::make_unique<Worker>(archivePath_);
    if (options_.password) worker->archive.SetPassword(*options_.password);
    worker->archive.OnArchiveItemProgress = [](void*, TAbArchiveItem*, uint8_t, bool& abort) {
      abort = ConsoleInterrupted();
    };
    return worker;
  }

  // Runs the action, an item's work on a worker, keeping what a run on one thread would
  // report: for -t the exception's text; for extraction what the engine's item request
  // reports (the failure event's class, code and text, running out of memory included).
  template <class Action>
  static void CaptureItem(ItemOutcome& outcome, bool extracting, Action action) {
    const auto failed = [&](TAbErrorClass errorClass, int32_t errorCode, std::string text) {
      outcome.failure = ItemOutcome::Failure{
          errorClass, errorCode, extracting ? FailureText(errorClass, errorCode) : text};
    };
    try {
      action();
    } catch (const Exception& e) {
      if (ConsoleInterrupted() && dynamic_cast<const EAbUserAbort*>(&e)) {
        outcome.interrupted = true;
        return;
      }
      if (!extracting && dynamic_cast<const EAbUserAbort*>(&e)) {
        outcome.escaped = std::current_exception();
        return;
      }
      TAbErrorClass errorClass;
      int32_t errorCode;
      AbConvertException(e, errorClass, errorCode);
      failed(errorClass, errorCode, e.what());
    } catch (const std::bad_alloc&) {
      if (extracting)
        failed(ecOther, 0, std::string());
      else
        outcome.escaped = std::current_exception();
    } catch (...) {
      outcome.escaped = std::current_exception();
    }
  }

  void TestItem(int32_t i, const TAbZipItem& item) {
    Archive().TestItemAt(i);
    TestedOk(item);
  }

  void TestedOk(const TAbZipItem& item) const {
    if (options_.quiet != 0) return;
    // The line of printf("    testing: %-40s OK\n", name), put together without parsing the
    // format: an archive of tiny files spends a tenth of its testing time on this line.
    std::string shown;
    const char* const name = ShownName(item.GetFileName(), shown).c_str();
    const std::size_t length = std::strlen(name);
    constexpr std::string_view kFront = "    testing: ", kBack = " OK\n";
    constexpr std::size_t kWidth = 40;
    char line[256];
    if (kFront.size() + std::max(length, kWidth) + kBack.size() > sizeof line) {
      ConsolePrint(TConsoleStream::Output, "    testing: %-40s OK\n", name);
      return;
    }
    char* end = std::copy(kFront.begin(), kFront.end(), line);
    end = std::copy(name, name + length, end);
    if (length < kWidth) end = std::fill_n(end, kWidth - length, ' ');
    end = std::copy(kBack.begin(), kBack.end(), end);
    ConsoleWrite(TConsoleStream::Output,
                 std::string_view(line, static_cast<std::size_t>(end - line)));
  }

  // -t on several threads.
  int TestOnThreads(const std::vector<int32_t>& files, unsigned threads) {
    std::vector<TAbZipItem*> items;
    items.reserve(files.size());
    for (const int32_t i : files) items.push_back(unzipper_.GetItem(i));
    TItemWorkers<ItemOutcome> workers(files.size(), threads);
    const bool completed =
        workers.Run([this] { return OpenWorker(); },
                    [&items](std::unique_ptr<Worker>& worker, std::size_t k, ItemOutcome& outcome) {
                      TAbZipItem& item = *items[k];
                      CaptureItem(outcome, false, [&] {
                        worker->archive.SetCurrentItem(&item);
                        AbTestZipItem(&worker->archive, &item);
                      });
                    },
                    [this, &files](std::size_t k, ItemOutcome& outcome) {
                      TAbZipItem& item = *unzipper_.GetItem(files[k]);
                      if (outcome.escaped) std::rethrow_exception(outcome.escaped);
                      if (outcome.interrupted) return false;
                      if (outcome.failure)
                        Failed(item, outcome.failure->errorClass, outcome.failure->errorCode,
                               outcome.failure->text);
                      else
                        TestedOk(item);
                      return true;
                    },
                    [] {}, ConsoleInterrupted);
    return completed ? Result(static_cast<int>(files.size())) : kInterrupted;
  }

  int Test(const std::vector<int32_t>& selected) {
    if (options_.quiet == 0) Header();
    const std::vector<int32_t> files = FileItems(selected);
    const unsigned threads = ThreadCount(files, false);
    const int code =
        threads > 1
            ? TestOnThreads(files, threads)
            : EachFile(selected, [this](int32_t i, const TAbZipItem& item) { TestItem(i, item); });
    if (code == kInterrupted || options_.quiet >= 2) return code;
    if (failed_ == 0)
      ConsolePrint(TConsoleStream::Output, "No errors detected in compressed data of %s.\n",
                   Shown(options_.archive));
    else
      ConsolePrint(TConsoleStream::Output, "At least one error was detected in %s.\n",
                   Shown(options_.archive));
    return code;
  }

  // -p: the items' bytes one after the other on standard output, and nothing else there. A
  // standard output that cannot be written ends the run at once (see main): every later item
  // would fail the same way.
  int Pipe(const std::vector<int32_t>& selected) {
    ConsoleSetBinary(TConsoleStream::Output);
    StandardOutputStream output;
    struct StandardOutputLost {};
    try {
      return EachFile(selected, [this, &output](int32_t, TAbZipItem& item) {
        try {
          AbUnzipToStream(&Archive(), &item, &output);
        } catch (const EWriteError&) {
          if (standardOutputError != 0) throw StandardOutputLost{};
          throw;
        }
      });
    } catch (const StandardOutputLost&) {
      return kDiskFull;
    }
  }

  void SetPassword() {
    if (options_.password) {
      unzipper_.SetPassword(*options_.password);
    } else if (ConsoleIsTerminal(TConsoleStream::Input)) {
      unzipper_.OnNeedPassword = [this](void*, std::string& newPassword) {
        const TAbArchiveItem* item = Archive().GetCurrentItem();
        if (!Ask((item ? ShownName(item->GetFileName()) : std::string()) + " password: ",
                 newPassword, true))
          newPassword.clear();
      };
    }
  }

  // An existing file: with -u or -f only a newer item replaces it (an older or equal one is
  // passed over without a word); then -o replaces, -n keeps, and otherwise the user is asked.
  // A file kept by the user's choice is no failure; one kept because nobody could be asked is.
  void ConfirmOverwrite(std::string& name, bool& confirm) {
    const auto* item = static_cast<const TAbZipItem*>(Archive().GetCurrentItem());
    Decide(name, confirm, item);
  }

  // The answer of the rules that need nobody: -u, -f, -o and -n; nothing when they leave it
  // open. Safe on any thread.
  std::optional<bool> DecideByRules(const std::string& name, const TAbZipItem* item) const {
    if (options_.freshness != Freshness::All && item && !ItemIsNewer(*item, name)) return false;
    if (options_.overwrite != Overwrite::Ask) return options_.overwrite == Overwrite::Always;
    return std::nullopt;
  }

  void Decide(std::string& name, bool& confirm, const TAbZipItem* item) {
    if (const std::optional<bool> rule = DecideByRules(name, item)) {
      confirm = *rule;
      return;
    }
    if (answerAll_) {
      confirm = *answerAll_;
      return;
    }
    if (!ConsoleIsTerminal(TConsoleStream::Input)) {
      confirm = false;
      ++skipped_;
      Complain("%s: skipped, file exists", ShownOutput(name).c_str());
      return;
    }
    for (;;) {
      std::string answer;
      if (!Ask("replace " + ShownOutput(name) + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", answer))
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

  // The output path of a stored name (engine form), as the extract helper builds it: under the
  // name this system can hold (see AbLocalFileName).
  std::string OutputPath(const std::string& name) {
    const std::string& base = unzipper_.GetBaseDirectory();
    const std::string prefix = base.empty() ? base : base.back() == '\\' ? base : base + "\\";
    return prefix + AbLocalFileName(options_.junkPaths ? ExtractFileName(name) : name);
  }

  // One line for each selected item that is written under another name than it is stored
  // under (on Windows: a device name such as NUL, a character or a trailing dot or blank that
  // Windows cannot hold), before the extraction, so that the user finds the file.
  void ReportLocalNames(const std::vector<int32_t>& selected) {
    if (options_.quiet != 0) return;
    for (const int32_t i : selected) {
      const std::string& stored = unzipper_.GetItem(i)->GetFileName();
      const std::string name = options_.junkPaths ? ExtractFileName(EnginePath(stored))
                                                  : EnginePath(stored);
      std::string local = AbLocalFileName(name);
      if (local == name) continue;
      std::replace(local.begin(), local.end(), '\\', '/');
      ConsolePrint(TConsoleStream::Output, "    mapping: %s -> %s\n", ShownName(stored).c_str(),
                   ShownName(local).c_str());
    }
  }

  // An output path as shown: the folder given with -d as the user wrote it, the rest, which
  // came from the archive, with its control characters shown.
  std::string ShownOutput(const std::string& path) {
    const std::string& base = unzipper_.GetBaseDirectory();
    const std::size_t kept = path.compare(0, base.size(), base) == 0 ? base.size() : 0;
    const std::string shown = DisplayPath(path);
    return shown.substr(0, kept) + ShownName(shown.substr(kept));
  }

  int Extract(const std::vector<int32_t>& selected) {
    if (!options_.folder.empty()) {
      const std::string folder = EnginePath(options_.folder);
      try {
        if (!AbDirectoryExists(folder)) AbCreateDirectory(folder);
        unzipper_.SetBaseDirectory(folder);
      } catch (const Exception& e) {
        Complain("cannot use folder %s: %s", Shown(options_.folder), LowerFirst(e.what()).c_str());
        return kBadOptions;
      }
    }
    // Files get the permissions of entries made on Unix and exact times as they are written.
    unzipper_.SetExtractOptions(
        options_.junkPaths
            ? TAbExtractOptions{eoCreateDirs, eoRestorePermissions, eoRestoreExactTimes}
            : TAbExtractOptions{eoCreateDirs, eoRestorePath, eoRestorePermissions,
                                eoRestoreExactTimes});
    SetPassword();
    unzipper_.OnConfirmOverwrite = TAbConfirmOverwriteEvent(this, &Tool::ConfirmOverwrite);
    unzipper_.OnProcessItemFailure = [&](void*, TAbArchiveItem* item, TAbProcessType,
                                         TAbErrorClass errorClass, int32_t errorCode) {
      // An interruption ends the run; the item it stopped is not a failure of its own.
      if (ConsoleInterrupted()) return;
      Failed(*static_cast<TAbZipItem*>(item), errorClass, errorCode,
             FailureText(errorClass, errorCode));
    };

    ReportLocalNames(selected);
    // Folder entries name no file: their folders are made here (empty folders included),
    // under the same rule for stored names as files. -f makes no new folders.
    int folders = 0;
    unzipper_.ClearTags();
    for (const int32_t i : selected) {
      TAbZipItem& item = *unzipper_.GetItem(i);
      const std::string name = EnginePath(item.GetFileName());
      if (!IsFolderEntry(name)) {
        // -f: only files that exist already.
        item.Tagged = options_.freshness != Freshness::Freshen || FileExists(OutputPath(name));
        continue;
      }
      ++folders;
      if (options_.junkPaths || options_.freshness == Freshness::Freshen) continue;
      try {
        AbCheckStoredName(name, true);
        std::string folder = OutputPath(name);
        folder.pop_back();
        if (!AbDirectoryExists(folder)) AbCreateDirectory(folder);
      } catch (const Exception& e) {
        Failed(item, ecOther, 0, e.what());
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
    std::vector<int32_t> tagged = FileItems(selected);
    std::erase_if(tagged, [this](int32_t i) { return !unzipper_.GetItem(i)->Tagged; });
    const unsigned threads = ThreadCount(tagged, true);
    try {
      if (threads > 1 && !ConsoleInterrupted())
        ExtractOnThreads(tagged, threads, bar);
      else if (files > 0 && !ConsoleInterrupted())
        unzipper_.ExtractTaggedItems();
    } catch (const Exception&) {
      if (!ConsoleInterrupted()) throw;
    }
    bar.Clear();
    bar_ = nullptr;

    if (ConsoleInterrupted()) return kInterrupted;
    RestoreMetadata(selected);
    return Result(files);
  }

  // For each item, whether its output meets an earlier item's: the same file, a file where the
  // earlier one needs a folder, or a folder where the earlier one is a file. Such an item is
  // extracted by the main thread after the earlier ones, as one thread would.
  std::vector<bool> ItemsInTurn(const std::vector<int32_t>& files) {
    std::vector<bool> inTurn(files.size(), false);
    // The sets hold views of the keys, which stay where they are: the list is sized once.
    std::vector<std::string> keys;
    keys.reserve(files.size());
    std::unordered_set<std::string_view> outputs, folders;
    outputs.reserve(files.size());
    // Every folder of a key is in `folders` with the folders it lies in. Until a key is both
    // an output and a folder, a known folder's own folders are known too and none of them is
    // an output, so the look at an item's folders stops at the first one known: for the items
    // of one folder, that is its own.
    bool crossed = false;
    for (std::size_t k = 0; k < files.size(); ++k) {
      const std::string_view key = keys.emplace_back(
          SameFileKey(OutputPath(EnginePath(unzipper_.GetItem(files[k])->GetFileName()))));
      const bool isFolder = folders.count(key) != 0;
      bool meets = isFolder || outputs.count(key) != 0;
      for (std::size_t at = key.rfind('\\'); at != std::string_view::npos;
           at = at == 0 ? std::string_view::npos : key.rfind('\\', at - 1)) {
        const std::string_view folder = key.substr(0, at);
        if (folders.insert(folder).second || crossed) {
          if (outputs.count(folder) != 0) meets = crossed = true;
        } else {
          break;
        }
      }
      outputs.insert(key);
      crossed = crossed || isFolder;
      inTurn[k] = meets;
    }
    return inTurn;
  }

  // Extraction of the tagged files on several threads. The rules that need nobody (-o, -n,
  // -u, -f) are applied by the workers. An item the rules leave open (an existing file where
  // nobody can be asked, or one that appeared since the run began) or whose output meets an
  // earlier item's waits for the main thread, which extracts it in its turn with the user's
  // rules and messages, as one thread would. Returns at the end, or at an interruption once
  // every worker has let go of its item.
  void ExtractOnThreads(const std::vector<int32_t>& files, unsigned threads, ProgressBar& bar) {
    const std::vector<bool> inTurn = ItemsInTurn(files);
    const std::string base = unzipper_.GetBaseDirectory();
    const TAbExtractOptions extractOptions = unzipper_.GetExtractOptions();
    int64_t totalWeight = 0;
    for (const int32_t i : files) totalWeight += ProgressWeight(*unzipper_.GetItem(i));
    std::atomic<int64_t> weightDone{0};

    std::vector<TAbZipItem*> items;
    items.reserve(files.size());
    for (const int32_t i : files) items.push_back(unzipper_.GetItem(i));

    const auto openWorker = [&] {
      std::unique_ptr<Worker> worker = OpenWorker();
      Worker* const w = worker.get();
      w->archive.SetBaseDirectory(base);
      w->archive.SetExtractOptions(extractOptions);
      w->archive.OnConfirmOverwrite = [this, w](std::string& name, bool& confirm) {
        const auto* item = static_cast<const TAbZipItem*>(w->archive.GetCurrentItem());
        const std::optional<bool> rule = DecideByRules(name, item);
        confirm = rule.value_or(false);
        if (!rule) w->outcome->deferred = true;
      };
      w->archive.OnArchiveItemProgress = [w, &weightDone](void*, TAbArchiveItem* item,
                                                          uint8_t progress, bool& abort) {
        abort = ConsoleInterrupted();
        const int64_t now =
            ProgressWeight(*static_cast<TAbZipItem*>(item)) * std::min<int>(progress, 100) / 100;
        weightDone += now - w->weightShown;
        w->weightShown = now;
      };
      return worker;
    };
    const auto work = [&](std::unique_ptr<Worker>& worker, std::size_t k, ItemOutcome& outcome) {
      TAbZipItem& item = *items[k];
      if (inTurn[k]) {
        outcome.deferred = true;
        return;
      }
      worker->outcome = &outcome;
      worker->weightShown = 0;
      worker->archive.SetCurrentItem(&item);
      CaptureItem(outcome, true, [&] { AbUnzip(&worker->archive, &item, item.GetFileName()); });
      worker->outcome = nullptr;
      weightDone += ProgressWeight(item) - worker->weightShown;
    };
    const auto report = [&](std::size_t k, ItemOutcome& outcome) {
      TAbZipItem& item = *unzipper_.GetItem(files[k]);
      if (outcome.escaped) std::rethrow_exception(outcome.escaped);
      if (outcome.interrupted) return false;
      if (outcome.deferred) {
        unzipper_.ExtractAt(files[k], "");
        return !ConsoleInterrupted();
      }
      if (outcome.failure)
        Failed(item, outcome.failure->errorClass, outcome.failure->errorCode,
               outcome.failure->text);
      return true;
    };
    const auto showProgress = [&] {
      bar.ArchiveProgress(static_cast<uint8_t>(
          std::min<int64_t>(100, weightDone * 100 / std::max<int64_t>(1, totalWeight))));
    };
    TItemWorkers<ItemOutcome> workers(files.size(), threads);
    workers.Run(openWorker, work, report, showProgress, ConsoleInterrupted);
  }

  // The folders of folder entries, given after the extraction what the engine gives files as
  // it writes them: the permissions of entries made on Unix, and the modification time, to the
  // second from the extended timestamp field where there is one. The deepest first, since
  // writing into a folder changes its time.
  void RestoreMetadata(const std::vector<int32_t>& selected) {
    if (options_.junkPaths) return;
    std::vector<std::pair<std::string, const TAbZipItem*>> folders;
    for (const int32_t i : selected) {
      const TAbZipItem& item = *unzipper_.GetItem(i);
      const std::string name = EnginePath(item.GetFileName());
      if (!IsFolderEntry(name)) continue;
      std::string folder = OutputPath(name);
      folder.pop_back();
      if (AbDirectoryExists(folder)) folders.emplace_back(folder, &item);
    }
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
      return std::count(a.first.begin(), a.first.end(), '\\') >
             std::count(b.first.begin(), b.first.end(), '\\');
    });
    for (const auto& [folder, item] : folders) {
      if (const auto permissions = AbStoredPermissions(*item))
        FileSetPermissions(folder, *permissions);
      FileSetModified(folder,
                      AbExtendedModificationTime(*item).value_or(DosModificationTime(*item)));
    }
  }

  Options options_;
  std::string archivePath_;  // as opened, ".zip" added where the user left it out
  TAbUnZipper unzipper_{nullptr};
  ProgressBar* bar_ = nullptr;
  std::optional<bool> answerAll_;
  int skipped_ = 0;
  int failed_ = 0;
  int badPassword_ = 0;
  int worstFailure_ = kOk;
  std::string shownPath_;
};

}  // namespace

int main(int argc, char** argv) {
  // Loading a directory of many items touches much fresh memory.
  MemoryUseLargePages();
  // Buffers kept from item to item on this thread (the workers keep their own).
  const TAbThreadSparesScope spares;
  const TConsoleCodePage consoleCodePage;
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    ConsoleWrite(TConsoleStream::Error, kUsage);
    return kBadOptions;
  }
  if (options.mode == Mode::Help || options.mode == Mode::Version) {
    ConsoleWrite(TConsoleStream::Output, options.mode == Mode::Help ? kUsage : kVersion);
    return kOk;
  }
  int code;
  try {
    code = Tool(std::move(options)).Run();
  } catch (const Exception& e) {
    ConsoleFlush(TConsoleStream::Output);
    ConsolePrint(TConsoleStream::Error, "tavunzip: %s\n", LowerFirst(e.what()).c_str());
    code = kNoArchive;
  }
  // Output that never arrived is no success: a full disk (or /dev/full) gets a message and
  // unzip's code for a failed write; a closed pipe ends the run quietly, as cat does.
  errno = 0;
  if (!ConsoleFlush(TConsoleStream::Output) || std::ferror(stdout)) NoteStandardOutputError();
  if (standardOutputError == 0) return code;
  if (!standardOutputClosed)
    ConsolePrint(TConsoleStream::Error,
                 "tavunzip: write error on standard output (disk full?): %s\n",
                 LowerFirst(std::strerror(standardOutputError)).c_str());
  return code == kOk || code == kWarning ? kDiskFull : code;
}
