#include "tools/tavunzip/Options.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/CodePages.h"
#include "platform/SysUtils.h"
#include "tav/Version.h"
#include "tools/tavunzip/ShownText.h"

namespace tav {

const char kVersion[] =
    "tavunzip " TAV_VERSION_STRING " (the TAV archive engine), in the manner of UnZip 6.00.\n";

const char kUsage[] =
    "usage: tavunzip [-opts[modifiers]] archive[.zip] [masks...] [-x masks...] [-d dir]\n"
    "       tavunzip -Z [-12smlvhMtTzC] archive[.zip] [masks...] [-x masks...]  (zipinfo)\n"
    "  -l  list the items (length, date, time, name)   -v  list verbosely (method, size, CRC)\n"
    "  -t  test the items                              -z  show the archive comment\n"
    "  -p  extract to standard output                  -Z  zipinfo's listings (first)\n"
    "  -c  extract to standard output, each item after a line that names it\n"
    "  -u  update: newer and missing files only        -f  freshen: newer existing files only\n"
    "  -d  extract into this folder (created if missing)\n"
    "  -x  leave out the items that match the masks that follow\n"
    "modifiers:\n"
    "  -o  replace existing files without asking       -n  never replace existing files\n"
    "  -j  drop the items' folders                     -C  masks match without regard to case\n"
    "  -q  quieter (-qq: quiet)                        -P  password of encrypted items\n"
    "  -T  set the archive's time to its newest file's (nothing is extracted)\n"
    "  -:  write names with \"..\" where they lead, out of the folder too (unsafe)\n"
    "  -^  keep control characters in the names written (dropped otherwise)\n"
    "  -D  made folders get no stored times (-DD: no item gets its stored time)\n"
    "  -O CHARSET  names made on DOS and Windows (default: the system's OEM code page)\n"
    "  -I CHARSET  other names without a UTF-8 mark (default: as stored)\n"
    "masks: * any characters (\"/\" too), ? one character, [a-z] one of a set, [!a-z] none of it,\n"
    "  \\ quotes the next character (star\\*.txt)\n"
    "  -W  in masks * and ? stop at \"/\", ** crosses it\n"
    "  --threads N  test and extract N items at once, a large bzip2 item in N blocks at\n"
    "               once (default: one per core, fewer items to test little data; 1: one\n"
    "               by one)\n"
    "  -h, --help  this text (-hh: more)     --version, -v alone  the version\n"
    "A \"-\" before a letter turns it off (-p-L, --q: so do UNZIP and UNZIPOPT's options);\n"
    "\"--\" ends the options. -z goes before -T, -T before -t, -t before -p and -c, they before\n"
    "-l and -v.\n";

const char kLongHelp[] =
    "\n"
    "Modes (one is chosen, whatever the order: -z, -T, -t, -p and -c, -l and -v):\n"
    "  -T   give the archive file the time of its newest file; nothing is extracted. No\n"
    "       file chosen by the masks: the archive keeps its time, exit code 11.\n"
    "Modifiers of extraction:\n"
    "  -D   the folders made keep the time of their making; -DD: the files too\n"
    "  -^   names are written with their control characters; by default these are dropped\n"
    "  -:   UNSAFE: names with \"..\" are written where they lead, out of the folder too;\n"
    "       without it such a name is refused (absolute names always are)\n"
    "  -b   taken, and changes nothing: items are always written as they are stored\n"
    "Masks:\n"
    "  -W   * and ? stop at \"/\", ** crosses it: 'd/*' is the files of d, 'd/**' all below\n"
    "       it; only the last star grows on a mismatch ('**/*.txt' takes a/y.txt only)\n"
    "The manual page (man tavunzip) says the rest, and where tavunzip differs from unzip.\n";

namespace {

// The letters of unzip's options that tavunzip does not take. Turned off ("-p-L", as zipgrep
// writes it) such an option is off already: the negated letter is taken and changes nothing.
constexpr std::string_view kUnzipLettersNotTaken = "aABEFKLMNsSUVXY$";

// The letters read so far, as unzip keeps them: counts and switches, the mode chosen from them
// at the end. A "-" inside a group (or a group's second "-") turns off, or counts down, the
// next letter, whichever argument it is in.
struct TLetters {
  int negative = 0;  // "-"s read and not spent on a letter yet
  int listing = 0;   // -l 1, -v 2: 1 lists, 2 and more list verbosely
  int test = 0;
  int comment = 0;
  int timestamp = 0;
  bool screen = false;  // -c, and -p (which adds kPipeQuiet to the quiet count too)
  bool update = false;
  bool freshen = false;
  bool always = false;
  bool never = false;
};

// A count that a negated letter counts down (by the "-"s before it), not below zero.
void Count(int& count, int& negative) {
  count = negative > 0 ? std::max(count - negative, 0) : count + 1;
  negative = 0;
}

void Switch(bool& on, int& negative) {
  on = negative == 0;
  negative = 0;
}

// The value of --threads: a number from 1 to kMostThreads, or 0.
unsigned ThreadsValue(const std::string& value) {
  unsigned threads = 0;
  for (const char c : value)
    threads = c >= '0' && c <= '9' && threads <= kMostThreads ? threads * 10 + (c - '0')
                                                              : kMostThreads + 1;
  return threads <= kMostThreads ? threads : 0;
}

// An unknown letter, named as unzip names it; a long option, or a letter that is no ASCII
// character, is named whole.
std::string UnknownOption(const std::string& arg, char flag) {
  if (arg.rfind("--", 0) == 0 || static_cast<unsigned char>(flag) >= 0x80 ||
      static_cast<unsigned char>(flag) < 0x20)
    return "unknown option " + ShownName(arg);
  return Format("unknown option -%c", flag);
}

// One letter of a group such as "-oq" or "-p-L" that takes no value; false (with the error)
// for an unknown one.
bool ParseLetter(const std::string& arg, char flag, TLetters& letters, Options& options,
                 std::string& error) {
  int& negative = letters.negative;
  switch (flag) {
    case '-':
      ++negative;
      return true;
    case 'l':
      Count(letters.listing, negative);
      return true;
    case 'v':
      if (negative > 0)
        Count(letters.listing, negative);
      else
        letters.listing += 2;
      return true;
    case 't':
      Count(letters.test, negative);
      return true;
    case 'z':
      Count(letters.comment, negative);
      return true;
    case 'T':
      Count(letters.timestamp, negative);
      return true;
    case 'c':
      Switch(letters.screen, negative);
      return true;
    case 'p':
      options.quiet =
          negative > 0 ? std::max(options.quiet - kPipeQuiet, 0) : options.quiet + kPipeQuiet;
      Switch(letters.screen, negative);
      return true;
    case 'q':
      Count(options.quiet, negative);
      return true;
    case 'u':
      Switch(letters.update, negative);
      return true;
    case 'f':
      // unzip's -f is an update that makes no new files.
      letters.update = letters.freshen = negative == 0;
      negative = 0;
      return true;
    case 'o':
      Switch(letters.always, negative);
      return true;
    case 'n':
      Switch(letters.never, negative);
      return true;
    case 'j':
      Switch(options.junkPaths, negative);
      return true;
    case 'C':
      Switch(options.ignoreCase, negative);
      return true;
    case 'D':
      Count(options.leaveTimes, negative);
      return true;
    case 'W':
      Switch(options.starsStopAtSlash, negative);
      return true;
    case '^':
      Switch(options.keepControlCharacters, negative);
      return true;
    case ':':
      Switch(options.parentFolders, negative);
      return true;
    case 'b':
      // Items are always written as they are stored: binary is all there is.
      negative = 0;
      return true;
    default:
      if (negative > 0 && kUnzipLettersNotTaken.find(flag) != std::string_view::npos) {
        negative = 0;
        return true;
      }
      error = UnknownOption(arg, flag);
      return false;
  }
}

// The mode and the rules of overwriting from the letters, as unzip chooses them; false (with
// the error) for the letters unzip refuses together.
bool Resolve(const TLetters& letters, Options& options, std::string& error) {
  if ((letters.screen && (letters.test > 0 || letters.update)) ||
      (letters.test > 0 && letters.update) || (letters.freshen && letters.never)) {
    error = "-fn or any combination of -c, -l, -p, -t, -u and -v options invalid";
    return false;
  }
  options.freshness = letters.freshen  ? Freshness::Freshen
                      : letters.update ? Freshness::Update
                                       : Freshness::All;
  options.overwrite = letters.never    ? Overwrite::Never
                      : letters.always ? Overwrite::Always
                                       : Overwrite::Ask;
  if (letters.never && letters.always)
    options.cautions.emplace_back("caution:  both -n and -o specified; ignoring -o");
  options.commentAlone = letters.comment > 0 && letters.timestamp > 0;
  if (letters.comment > 0)
    options.mode = Mode::Comment;
  else if (letters.timestamp > 0)
    options.mode = Mode::Timestamp;
  else if (letters.test > 0)
    options.mode = Mode::Test;
  else if (letters.screen)
    options.mode = options.quiet >= kPipeQuiet ? Mode::Pipe : Mode::Screen;
  else if (letters.listing > 0)
    options.mode = letters.listing > 1 ? Mode::Verbose : Mode::List;
  else
    options.mode = Mode::Extract;
  return true;
}

// --threads N or --threads=N at args[i] (i moved past its value); false with the error for a
// bad value.
bool TakeThreads(const std::vector<std::string>& args, std::size_t& i, Options& options,
                 std::string& error) {
  const std::string& arg = args[i];
  const std::string value = arg.size() > 9 ? arg.substr(10) : ++i < args.size() ? args[i] : "";
  const unsigned threads = ThreadsValue(value);
  if (threads == 0) {
    error = Format("option --threads needs a number from 1 to %u", kMostThreads);
    return false;
  }
  options.threads = threads;
  return true;
}

// The option of a value at args[i][k] (-P, -d, -O, -I): its value is the rest of the word,
// or else the next word (i moved past it), and `wordSpent` says the word is done. Turned off
// (`negative`), it is unset and takes no value. False with the error for a missing value or a
// character set this system does not have.
bool TakeValueOption(const std::vector<std::string>& args, std::size_t& i, std::size_t k,
                     int& negative, Options& options, std::string& error, bool& wordSpent) {
  const char flag = args[i][k];
  if (negative > 0) {
    negative = 0;
    if (flag == 'P') options.password.reset();
    if (flag == 'd') options.folder.clear();
    if (flag == 'O') options.oemCodePage.reset();
    if (flag == 'I') options.otherCodePage.reset();
    wordSpent = false;
    return true;
  }
  wordSpent = true;
  std::string value = args[i].substr(k + 1);
  if (value.empty()) {
    if (++i >= args.size()) {
      error = Format("option -%c needs a value", flag);
      return false;
    }
    value = args[i];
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
  return true;
}

// The word args[i] after the archive: a member's name, "-x" starting the exclusions once (a
// second one is a name to leave out), or -d and its folder (i moved past the value). False
// with the error for -d without a value.
bool TakeAfterArchive(const std::vector<std::string>& args, std::size_t& i, bool& exclusions,
                      Options& options, std::string& error) {
  const std::string& arg = args[i];
  if (arg == "-x" && !exclusions) {
    exclusions = true;
  } else if (arg.rfind("-d", 0) == 0) {
    if (arg.size() == 2 && ++i >= args.size()) {
      error = "option -d needs a value";
      return false;
    }
    options.folder = arg.size() > 2 ? arg.substr(2) : args[i];
  } else {
    (exclusions ? options.exclusions : options.masks).push_back(arg);
  }
  return true;
}

// zipinfo's command line: letter groups, the archive, then members and "-x" exclusions (every
// word after the archive but -d is a name, as in unzip). A "-" that ends a group turns off the
// first letter of the next one ("-l-" "-t"), as it does for unzip's letters.
bool ParseZipinfo(const std::vector<std::string>& args, Options& options, std::string& error) {
  int negative = 0;
  bool exclusions = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options.archive.empty()) {
      // -d still names a folder there, as for unzip (which then says it extracts nothing).
      if (!TakeAfterArchive(args, i, exclusions, options, error)) return false;
      continue;
    }
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.archive = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help") {
      options.mode = Mode::Help;
      return true;
    }
    if (arg == "--version") {
      options.mode = Mode::Version;
      return true;
    }
    if (arg == "--threads" || arg.rfind("--threads=", 0) == 0) {
      if (!TakeThreads(args, i, options, error)) return false;
      continue;
    }
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char flag = arg[k];
      if (flag == '-') {
        ++negative;
      } else if (flag == 'C') {
        options.ignoreCase = negative == 0;
        negative = 0;
      } else if (flag == 'Z') {
        // zipinfo's own name for itself: "zipinfo -Z" and "unzip -Z -Z" are zipinfo still.
        negative = 0;
      } else if (flag == 'O' || flag == 'I') {
        // The code pages of the names, as unzip's options take them (zipinfo has none).
        bool wordSpent = false;
        if (!TakeValueOption(args, i, k, negative, options, error, wordSpent)) return false;
        if (wordSpent) break;
      } else if (!ParseZipinfoLetter(flag, negative, options.zipinfo)) {
        error = UnknownOption(arg, flag);
        return false;
      }
    }
  }
  if (options.archive.empty())
    options.mode = Mode::Help;
  else
    options.mode = options.zipinfo.format == ZipinfoFormat::Names ? Mode::Names : Mode::Zipinfo;
  return true;
}

}  // namespace

std::vector<std::string> SplitOptionsVariable(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    std::string word;
    bool quoted = false;
    for (; at < text.size() && (quoted || (text[at] != ' ' && text[at] != '\t')); ++at) {
      if (text[at] == '"')
        quoted = !quoted;
      else
        word += text[at];
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool IsZipinfoName(std::string_view program) {
  const std::size_t cut = program.find_last_of("/\\");
  std::string name(program.substr(cut == std::string_view::npos ? 0 : cut + 1));
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return name == "zipinfo" || name == "zipinfo.exe";
}

bool ParseOptions(int argc, const char* const* argv, const std::vector<std::string>& variable,
                  Options& options, std::string& error, bool asZipinfo,
                  const std::vector<std::string>& zipinfoVariable) {
  if (argc < 2) {
    // unzip without arguments shows its usage and succeeds.
    options.mode = Mode::Help;
    return true;
  }
  // zipinfo's -Z comes before unzip's options (ours, such as --threads, may go before it) or
  // not at all; zipinfo reads its own variable, not unzip's.
  int zipinfoAt = 1;
  while (zipinfoAt < argc && std::string_view(argv[zipinfoAt]).rfind("--threads", 0) == 0)
    zipinfoAt += std::string_view(argv[zipinfoAt]) == "--threads" ? 2 : 1;
  const std::string_view first = zipinfoAt < argc ? argv[zipinfoAt] : "";
  if (asZipinfo || first.rfind("-Z", 0) == 0) {
    std::vector<std::string> args = zipinfoVariable;
    for (int i = 1; i < argc; ++i) {
      if (asZipinfo || i != zipinfoAt)
        args.emplace_back(argv[i]);
      else if (first.size() > 2)
        args.emplace_back(first).erase(1, 1);  // -ZTs: zipinfo's -Ts
    }
    return ParseZipinfo(args, options, error);
  }
  TLetters letters;
  std::vector<std::string> args = variable;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  bool exclusions = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded && options.archive.empty()) {
      options.archive = arg;
      continue;
    }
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
    if (arg == "-hh" && options.archive.empty()) {
      options.mode = Mode::Help;
      options.longHelp = true;
      return true;
    }
    if (arg == "--version") {
      options.mode = Mode::Version;
      return true;
    }
    // "--" ends the options, so that an archive's name may begin with "-"; among the names
    // after the archive unzip drops it, and so does tavunzip.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-x" && options.archive.empty()) {
      exclusions = true;
      continue;
    }
    if (arg == "--threads" || arg.rfind("--threads=", 0) == 0) {
      if (!TakeThreads(args, i, options, error)) return false;
      continue;
    }
    if (!options.archive.empty()) {
      // After the archive every argument is a name, as unzip takes them: "-o" there is a
      // mask, "-x" starts the exclusions once (a second one is a name to leave out); only
      // -d still names the folder (and the long options of ours, above, count anywhere).
      if (!TakeAfterArchive(args, i, exclusions, options, error)) return false;
      continue;
    }
    if (arg.rfind("-Z", 0) == 0) {
      error = "-Z must be the first option (check the UNZIP variable?)";
      return false;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char flag = arg[k];
        if (flag == 'P' || flag == 'd' || flag == 'O' || flag == 'I') {
          bool wordSpent = false;
          if (!TakeValueOption(args, i, k, letters.negative, options, error, wordSpent))
            return false;
          if (wordSpent) break;
          continue;
        }
        if (!ParseLetter(arg, flag, letters, options, error)) return false;
      }
      continue;
    }
    options.archive = arg;
  }
  if (!Resolve(letters, options, error)) return false;
  if (options.archive.empty()) {
    // As unzip: -v alone (or -ll) is the version; other options without an archive are an
    // error.
    if (options.mode == Mode::Verbose) {
      options.mode = Mode::Version;
    } else {
      error = "no archive given";
      return false;
    }
  }
  return true;
}

}  // namespace tav
