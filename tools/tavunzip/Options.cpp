#include "tools/tavunzip/Options.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "platform/CodePages.h"
#include "platform/SysUtils.h"
#include "tav/Version.h"
#include "tools/tavunzip/ShownText.h"

namespace tav {

const char kVersion[] =
    "tavunzip " TAV_VERSION_STRING " (the TAV archive engine), in the manner of UnZip 6.00.\n";

const char kUsage[] =
    "usage: tavunzip [-Z1] [-opts[modifiers]] archive[.zip] [masks...] [-x masks...] [-d dir]\n"
    "  -l  list the items (length, date, time, name)   -v  list verbosely (method, size, CRC)\n"
    "  -t  test the items                              -z  show the archive comment\n"
    "  -p  extract to standard output                  -Z1 the items' names, one a line\n"
    "  -c  extract to standard output, each item after a line that names it\n"
    "  -u  update: newer and missing files only        -f  freshen: newer existing files only\n"
    "  -d  extract into this folder (created if missing)\n"
    "  -x  leave out the items that match the masks that follow\n"
    "modifiers:\n"
    "  -o  replace existing files without asking       -n  never replace existing files\n"
    "  -j  drop the items' folders                     -C  masks match without regard to case\n"
    "  -q  quieter (-qq: quiet)                        -P  password of encrypted items\n"
    "  -O CHARSET  names made on DOS and Windows (default: the system's OEM code page)\n"
    "  -I CHARSET  other names without a UTF-8 mark (default: as stored)\n"
    "masks: * any characters (\"/\" too), ? one character, [a-z] one of a set, [!a-z] none of it\n"
    "  --threads N  test and extract N items at once (default: one per core, fewer to test\n"
    "               little data; 1: one by one)\n"
    "  -h, --help  this text                --version, -v alone  the version\n";

namespace {

// The options that choose what is done; the last one given counts.
constexpr std::pair<char, Mode> kModeFlags[] = {{'l', Mode::List},    {'v', Mode::Verbose},
                                                {'z', Mode::Comment}, {'t', Mode::Test},
                                                {'p', Mode::Pipe},    {'c', Mode::Screen}};

// The value of --threads: a number from 1 to kMostThreads, or 0.
unsigned ThreadsValue(const std::string& value) {
  unsigned threads = 0;
  for (const char c : value)
    threads = c >= '0' && c <= '9' && threads <= kMostThreads ? threads * 10 + (c - '0')
                                                              : kMostThreads + 1;
  return threads <= kMostThreads ? threads : 0;
}

// One modifier letter of a group such as "-oq"; false (with the error) for an unknown one.
bool ParseModifier(const std::string& arg, char flag, Options& options, std::string& error) {
  switch (flag) {
    case 'u':
      options.freshness = Freshness::Update;
      return true;
    case 'f':
      options.freshness = Freshness::Freshen;
      return true;
    case 'o':
      options.overwrite = Overwrite::Always;
      return true;
    case 'n':
      options.overwrite = Overwrite::Never;
      return true;
    case 'j':
      options.junkPaths = true;
      return true;
    case 'C':
      options.ignoreCase = true;
      return true;
    case 'q':
      ++options.quiet;
      return true;
    default:
      // A long option is named whole, as is one whose letter is no ASCII character.
      if (arg.rfind("--", 0) == 0 || static_cast<unsigned char>(flag) >= 0x80 ||
          static_cast<unsigned char>(flag) < 0x20)
        error = "unknown option " + ShownName(arg);
      else
        error = Format("unknown option -%c", flag);
      return false;
  }
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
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
    if ((arg == "-h" && options.archive.empty()) || arg == "--help") {
      options.mode = Mode::Help;
      return true;
    }
    if (arg == "--version") {
      options.mode = Mode::Version;
      return true;
    }
    if (arg == "-x" && options.archive.empty()) {
      exclusions = true;
      continue;
    }
    if (arg == "--threads" || arg.rfind("--threads=", 0) == 0) {
      const std::string value = arg.size() > 9 ? arg.substr(10) : ++i < argc ? argv[i] : "";
      const unsigned threads = ThreadsValue(value);
      if (threads == 0) {
        error = Format("option --threads needs a number from 1 to %u", kMostThreads);
        return false;
      }
      options.threads = threads;
      continue;
    }
    if (!options.archive.empty()) {
      // After the archive every argument is a name, as unzip takes them: "-o" there is a
      // mask, "-x" starts the exclusions once (a second one is a name to leave out); only
      // -d still names the folder (and the long options of ours, above, count anywhere).
      if (arg == "-x" && !exclusions) {
        exclusions = true;
      } else if (arg.rfind("-d", 0) == 0) {
        if (arg.size() == 2 && ++i >= argc) {
          error = "option -d needs a value";
          return false;
        }
        options.folder = arg.size() > 2 ? arg.substr(2) : argv[i];
      } else {
        (exclusions ? options.exclusions : options.masks).push_back(arg);
      }
      continue;
    }
    if (arg == "-Z1") {
      options.mode = Mode::Names;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char flag = arg[k];
        if (flag == 'P' || flag == 'd' || flag == 'O' || flag == 'I') {
          std::string value = arg.substr(k + 1);
          if (value.empty()) {
            if (++i >= argc) {
              error = Format("option -%c needs a value", flag);
              return false;
            }
            value = argv[i];
          }
          if (flag == 'O' || flag == 'I') {
            const std::optional<uint32_t> codePage = CodePageByName(value);
            if (!codePage || !CodePageAvailable(*codePage)) {
              error = "unknown character set " + ShownName(value);
              return false;
            }
            (flag == 'O' ? options.oemCodePage : options.otherCodePage) = *codePage;
          } else if (flag == 'P') {
            options.password = value;
          } else {
            options.folder = value;
          }
          break;
        }
        const auto mode = std::find_if(std::begin(kModeFlags), std::end(kModeFlags),
                                       [flag](const auto& entry) { return entry.first == flag; });
        if (mode != std::end(kModeFlags))
          options.mode = mode->second;
        else if (!ParseModifier(arg, flag, options, error))
          return false;
      }
      continue;
    }
    options.archive = arg;
  }
  if (options.archive.empty() && options.mode != Mode::Help && options.mode != Mode::Version) {
    // unzip without an archive shows its usage and succeeds; -v alone, its version.
    options.mode = options.mode == Mode::Verbose ? Mode::Version : Mode::Help;
  }
  return true;
}

}  // namespace tav
