#include "tools/tavunzip/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tav;

namespace {

struct Parsed {
  bool ok;
  Options options;
  std::string error;
};

// The command line after the program's name, after the options variable's words.
Parsed Parse(std::vector<std::string> args, const std::vector<std::string>& variable = {}) {
  args.insert(args.begin(), "tavunzip");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Parsed parsed{};
  parsed.ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), variable, parsed.options,
                           parsed.error);
  return parsed;
}

Options Accepted(const std::vector<std::string>& args,
                 const std::vector<std::string>& variable = {}) {
  Parsed parsed = Parse(args, variable);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.error, "");
  return parsed.options;
}

// unzip's order, whatever the order of the letters: -z over everything, -t over -p, -c, -l
// and -v, -p and -c over -l and -v; -v (or -l twice) lists verbosely.
TEST(Options, ModesGoByUnzipsOrder) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
  } cases[] = {
      {{"a.zip"}, Mode::Extract},
      {{"-l", "a.zip"}, Mode::List},
      {{"-v", "a.zip"}, Mode::Verbose},
      {{"-z", "a.zip"}, Mode::Comment},
      {{"-p", "a.zip"}, Mode::Pipe},
      {{"-Z1", "a.zip"}, Mode::Names},
      {{"-c", "a.zip"}, Mode::Screen},
      {{"-l", "-t", "a.zip"}, Mode::Test},
      {{"-tl", "a.zip"}, Mode::Test},
      {{"-tv", "a.zip"}, Mode::Test},
      {{"-vt", "a.zip"}, Mode::Test},
      {{"-pl", "a.zip"}, Mode::Pipe},
      {{"-lc", "a.zip"}, Mode::Screen},
      {{"-cp", "a.zip"}, Mode::Pipe},
      {{"-zt", "a.zip"}, Mode::Comment},
      {{"-pz", "a.zip"}, Mode::Comment},
      {{"-qq", "-v", "-l", "a.zip"}, Mode::Verbose},
      {{"-ll", "a.zip"}, Mode::Verbose},
      {{"-l", "-l", "a.zip"}, Mode::Verbose},
      {{"-lu", "a.zip"}, Mode::List},
      {{"-tt", "a.zip"}, Mode::Test},
      // -T sets the archive's time in place of every mode but -z.
      {{"-T", "a.zip"}, Mode::Timestamp},
      {{"-lT", "a.zip"}, Mode::Timestamp},
      {{"-t", "-T", "a.zip"}, Mode::Timestamp},
      {{"-p", "-T", "a.zip"}, Mode::Timestamp},
      {{"-Tz", "a.zip"}, Mode::Comment},
      {{"-T-T", "-l", "a.zip"}, Mode::List},
      // After the archive an option letter is a name, as unzip takes it.
      {{"a.zip", "-t"}, Mode::Extract},
      {{"a.zip", "-h"}, Mode::Extract},
      // Nothing: the usage. -h ends the reading whatever follows; -v alone is the version.
      {{}, Mode::Help},
      {{"-v"}, Mode::Version},
      {{"-ll"}, Mode::Version},
      {{"-Z1"}, Mode::Help},
      {{"-h", "-K", "--threads", "0"}, Mode::Help},
      {{"a.zip", "--help"}, Mode::Help},
      {{"-hh"}, Mode::Help},
      {{"-b", "a.zip"}, Mode::Extract},
      {{"--version", "-K"}, Mode::Version},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Accepted(c.args).mode, c.mode) << ::testing::PrintToString(c.args);
}

// A "-" inside a group, or a group's second "-", turns the next letter off or counts it down,
// in whichever argument that letter is; the letters of unzip's options that tavunzip does not
// take are taken turned off.
TEST(Options, ADashTurnsTheNextLetterOff) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
    int quiet;
  } cases[] = {
      {{"-p-L", "a.zip"}, Mode::Pipe, kPipeQuiet},
      {{"-l-q", "a.zip"}, Mode::List, 0},
      {{"-lqq-q", "a.zip"}, Mode::List, 1},
      {{"-qq---q", "-l", "a.zip"}, Mode::List, 0},
      {{"--q", "-l", "a.zip"}, Mode::List, 0},
      {{"-q-", "-q", "-l", "a.zip"}, Mode::List, 0},
      {{"-l-v", "a.zip"}, Mode::Extract, 0},
      {{"-v-l", "a.zip"}, Mode::List, 0},
      {{"-t-t", "a.zip"}, Mode::Extract, 0},
      {{"-t", "-c-c", "a.zip"}, Mode::Test, 0},
      {{"-z-z", "a.zip"}, Mode::Extract, 0},
      {{"-p-p", "a.zip"}, Mode::Extract, 0},
      // -p's silence stays where only -c is turned off, as in unzip.
      {{"-p-c", "a.zip"}, Mode::Extract, kPipeQuiet},
      {{"-l-", "a.zip"}, Mode::List, 0},
      {{"-l-a-b-B-D-K-L-M-s-T-U-V-W-X-^-:-$", "a.zip"}, Mode::List, 0},
  };
  for (const auto& c : cases) {
    const Options options = Accepted(c.args);
    EXPECT_EQ(options.mode, c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.quiet, c.quiet) << ::testing::PrintToString(c.args);
  }
  const Options off = Accepted({"-ojC", "-Pp", "-dout", "--o-j-C-P-d", "a.zip"});
  EXPECT_EQ(off.overwrite, Overwrite::Ask);
  EXPECT_FALSE(off.junkPaths);
  EXPECT_FALSE(off.ignoreCase);
  EXPECT_FALSE(off.password.has_value());
  EXPECT_EQ(off.folder, "");
  EXPECT_EQ(Accepted({"-fu-f", "a.zip"}).freshness, Freshness::All);
  EXPECT_EQ(Accepted({"-f-u", "a.zip"}).freshness, Freshness::Freshen);
  EXPECT_EQ(Accepted({"-DD-D", "a.zip"}).leaveTimes, 1);
  EXPECT_EQ(Accepted({"-D", "-D", "a.zip"}).leaveTimes, 2);
  EXPECT_EQ(Accepted({"-D--D", "a.zip"}).leaveTimes, 0);
  EXPECT_TRUE(Accepted({"-hh"}).longHelp);
  EXPECT_FALSE(Accepted({"-h"}).longHelp);
  const Options on = Accepted({"-:^W", "a.zip"});
  EXPECT_TRUE(on.parentFolders && on.keepControlCharacters && on.starsStopAtSlash);
  const Options undone = Accepted({"-:^W", "--:-^-W", "a.zip"});
  EXPECT_FALSE(undone.parentFolders || undone.keepControlCharacters || undone.starsStopAtSlash);
}

// "--" ends the options: the next argument is the archive whatever it begins with. After the
// archive unzip drops "--", and -x and -d keep their meaning there.
TEST(Options, TwoDashesEndTheOptions) {
  const Options options = Accepted({"-d", "out", "-o", "--", "-dash.zip", "a", "--", "-x", "b"});
  EXPECT_EQ(options.archive, "-dash.zip");
  EXPECT_EQ(options.overwrite, Overwrite::Always);
  EXPECT_EQ(options.folder, "out");
  EXPECT_EQ(options.masks, (std::vector<std::string>{"a"}));
  EXPECT_EQ(options.exclusions, (std::vector<std::string>{"b"}));
  EXPECT_EQ(Accepted({"-l", "--", "-t"}).mode, Mode::List);
  EXPECT_EQ(Accepted({"-l", "--", "-t"}).archive, "-t");
  EXPECT_EQ(Accepted({"--", "--"}).archive, "--");
}

// UNZIP's (or UNZIPOPT's) words come before the command line, which overrides or turns them
// off; -Z1 first reads none.
TEST(Options, TheVariableGoesBeforeTheCommandLine) {
  EXPECT_EQ(SplitOptionsVariable("  -q\t-o \"-d my folder\" x\"y z\"  "),
            (std::vector<std::string>{"-q", "-o", "-d my folder", "xy z"}));
  EXPECT_EQ(SplitOptionsVariable(""), (std::vector<std::string>{}));

  const Options listed = Accepted({"a.zip"}, {"-l", "-q"});
  EXPECT_EQ(listed.mode, Mode::List);
  EXPECT_EQ(listed.quiet, 1);
  EXPECT_EQ(Accepted({"--l", "a.zip"}, {"-l"}).mode, Mode::Extract);
  EXPECT_EQ(Accepted({"-l-", "a.zip"}, {"-l"}).mode, Mode::Verbose);
  EXPECT_EQ(Accepted({"--q", "a.zip"}, {"-qq"}).quiet, 1);
  EXPECT_EQ(Accepted({"-Z1", "a.zip"}, {"-t", "-x"}).mode, Mode::Names);
  EXPECT_EQ(Accepted({"--threads", "2", "-Z1", "a.zip"}, {"-t"}).mode, Mode::Names);
  EXPECT_EQ(Accepted({"-n-o", "a.zip"}, {"-o"}).overwrite, Overwrite::Never);
  // A folder or an archive from the variable is the command line's too.
  EXPECT_EQ(Accepted({"b.zip"}, {"-d", "out"}).folder, "out");
  EXPECT_EQ(Accepted({"a.txt"}, {"-l", "a.zip"}).masks, (std::vector<std::string>{"a.txt"}));
  EXPECT_FALSE(Parse({"-p", "a.zip"}, {"-t"}).ok);
  const Parsed zipinfo = Parse({"a.zip"}, {"-Z1"});
  EXPECT_FALSE(zipinfo.ok);
  EXPECT_EQ(zipinfo.error, "-Z must be the first option (check the UNZIP variable?)");
}

TEST(Options, ModifiersGroup) {
  const Options options = Accepted({"-lqqjC", "-n", "-u", "a.zip"});
  EXPECT_EQ(options.mode, Mode::List);
  EXPECT_EQ(options.quiet, 2);
  EXPECT_TRUE(options.junkPaths);
  EXPECT_TRUE(options.ignoreCase);
  EXPECT_EQ(options.overwrite, Overwrite::Never);
  EXPECT_EQ(options.freshness, Freshness::Update);
  EXPECT_TRUE(options.cautions.empty());

  // -f goes before -u, and -n before -o with unzip's caution, whatever their order.
  const Options later = Accepted({"-nu", "-o", "a.zip"});
  EXPECT_EQ(later.overwrite, Overwrite::Never);
  EXPECT_EQ(later.freshness, Freshness::Update);
  EXPECT_EQ(later.cautions,
            (std::vector<std::string>{"caution:  both -n and -o specified; ignoring -o"}));
  EXPECT_EQ(Accepted({"-fu", "a.zip"}).freshness, Freshness::Freshen);

  const Options plain = Accepted({"a.zip"});
  EXPECT_EQ(plain.overwrite, Overwrite::Ask);
  EXPECT_EQ(plain.freshness, Freshness::All);
  EXPECT_EQ(plain.quiet, 0);
  EXPECT_FALSE(plain.password.has_value());
  EXPECT_EQ(plain.threads, 0u);
}

// -d and -P take the rest of their group, or else the next argument, whatever it looks like.
TEST(Options, ValuesTakeTheRestOfTheGroupOrTheNextArgument) {
  const Options joined = Accepted({"-jdout/sub", "-Psecret", "a.zip"});
  EXPECT_TRUE(joined.junkPaths);
  EXPECT_EQ(joined.folder, "out/sub");
  EXPECT_EQ(joined.password, "secret");

  const Options apart = Accepted({"-d", "-l", "-P", "-x", "a.zip"});
  EXPECT_EQ(apart.mode, Mode::Extract);
  EXPECT_EQ(apart.folder, "-l");
  EXPECT_EQ(apart.password, "-x");
  EXPECT_TRUE(apart.exclusions.empty());

  // A letter after P is the password's.
  const Options inside = Accepted({"-Pdq", "a.zip"});
  EXPECT_EQ(inside.password, "dq");
  EXPECT_EQ(inside.folder, "");
  EXPECT_EQ(inside.quiet, 0);
}

TEST(Options, CharacterSetsByTheNamesIconvKnows) {
  const Options joined = Accepted({"-OCP866", "-Ikoi8-r", "a.zip"});
  EXPECT_EQ(joined.oemCodePage, 866u);
  EXPECT_EQ(joined.otherCodePage, 20866u);
  const Options apart = Accepted({"-qO", "ibm852", "-I", "UTF-8", "a.zip"});
  EXPECT_EQ(apart.oemCodePage, 852u);
  EXPECT_EQ(apart.otherCodePage, 65001u);
  EXPECT_EQ(apart.quiet, 1);
  const Options none = Accepted({"a.zip"});
  EXPECT_FALSE(none.oemCodePage);
  EXPECT_FALSE(none.otherCodePage);
}

// As unzip: after the archive every argument is a name ("-l" a mask, a second "-x" a name to
// leave out), but -d and our long options.
TEST(Options, TheFirstNameIsTheArchiveThenMasksThenExclusions) {
  const Options options = Accepted({"-x", "a.zip", "*.txt", "-l", "b*", "-x", "c", "-"});
  EXPECT_EQ(options.archive, "a.zip");
  EXPECT_EQ(options.mode, Mode::Extract);
  EXPECT_EQ(options.masks, (std::vector<std::string>{}));
  EXPECT_EQ(options.exclusions, (std::vector<std::string>{"*.txt", "-l", "b*", "-x", "c", "-"}));

  const Options after = Accepted({"-l", "a.zip", "-o", "a*", "-x", "-q", "-x", "-d", "out",
                                  "-dmore", "--threads", "2", "-P", "pw"});
  EXPECT_EQ(after.mode, Mode::List);
  EXPECT_EQ(after.overwrite, Overwrite::Ask);
  EXPECT_EQ(after.quiet, 0);
  EXPECT_EQ(after.masks, (std::vector<std::string>{"-o", "a*"}));
  EXPECT_EQ(after.exclusions, (std::vector<std::string>{"-q", "-x", "-P", "pw"}));
  EXPECT_EQ(after.folder, "more");
  EXPECT_EQ(after.threads, 2u);
  EXPECT_FALSE(after.password.has_value());

  const Options masks = Accepted({"a.zip", "*.txt", "-", "docs/*"});
  EXPECT_EQ(masks.masks, (std::vector<std::string>{"*.txt", "-", "docs/*"}));
  // "-" first is the archive's name, not an option.
  EXPECT_EQ(Accepted({"-", "x"}).archive, "-");
}

// Run under the name zipinfo, or with -Z first, tavunzip is zipinfo: zipinfo's letters and
// variable (never unzip's), -1 as the names, its other listings, and never an extraction.
TEST(Options, ZipinfoTakesZipinfosLetters) {
  for (const char* name : {"zipinfo", "/usr/bin/zipinfo", "ZIPINFO.EXE", "C:\\bin\\zipinfo.exe"})
    EXPECT_TRUE(IsZipinfoName(name)) << name;
  for (const char* name : {"tavunzip", "unzip", "zipinfo2", "/usr/zipinfo/unzip", "", "zip"})
    EXPECT_FALSE(IsZipinfoName(name)) << name;

  const auto asZipinfo = [](std::vector<std::string> args,
                            const std::vector<std::string>& variable = {}) {
    args.insert(args.begin(), "zipinfo");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Parsed parsed{};
    parsed.ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), {"-t"}, parsed.options,
                             parsed.error, true, variable);
    return parsed;
  };
  EXPECT_EQ(asZipinfo({"-1", "a.zip"}).options.mode, Mode::Names);
  EXPECT_EQ(asZipinfo({"-1C", "a.zip", "X*"}).options.ignoreCase, true);
  EXPECT_EQ(asZipinfo({}).options.mode, Mode::Help);
  EXPECT_EQ(asZipinfo({"a.zip"}).options.mode, Mode::Zipinfo);
  EXPECT_EQ(asZipinfo({"-l", "a.zip"}).options.zipinfo.format, ZipinfoFormat::Long);
  // Every word after the archive is a name; "-x" starts the exclusions.
  const Options named = asZipinfo({"a.zip", "-l", "b", "-x", "c", "-x"}).options;
  EXPECT_EQ(named.masks, (std::vector<std::string>{"-l", "b"}));
  EXPECT_EQ(named.exclusions, (std::vector<std::string>{"c", "-x"}));
  // ZIPINFO's words go first; the command line's "-" turns them off.
  EXPECT_EQ(asZipinfo({"a.zip"}, {"-l"}).options.zipinfo.format, ZipinfoFormat::Long);
  EXPECT_EQ(asZipinfo({"--t", "a.zip"}, {"-t"}).options.zipinfo.totals, false);
  EXPECT_EQ(asZipinfo({"-q", "a.zip"}).error, "unknown option -q");
  EXPECT_EQ(Accepted({"-Z", "-1", "a.zip"}).mode, Mode::Names);
  EXPECT_EQ(Accepted({"-Z"}).mode, Mode::Help);
  EXPECT_EQ(Accepted({"-Z", "a.zip"}).mode, Mode::Zipinfo);
  const Options inOneWord = Accepted({"-ZTs", "a.zip"});
  EXPECT_TRUE(inOneWord.zipinfo.decimalTimes);
  EXPECT_EQ(inOneWord.zipinfo.format, ZipinfoFormat::Short);
  EXPECT_EQ(Parse({"-1", "a.zip"}).error, "unknown option -1");
  EXPECT_EQ(Parse({"-l", "-Z", "a.zip"}).error,
            "-Z must be the first option (check the UNZIP variable?)");
}

// What a listing shows: the last format given; -h and -t alone (even turned off again) show
// those lines and no entries, unless members are named; named members leave out header and
// totals unless asked for; -1 never shows the comment.
TEST(Options, ZipinfoListingFollowsItsLetters) {
  const auto listing = [](const std::string& letters, bool membersNamed) {
    ZipinfoOptions options;
    int negative = 0;
    for (const char flag : letters) {
      if (flag == '-')
        ++negative;
      else
        EXPECT_TRUE(ParseZipinfoLetter(flag, negative, options)) << flag;
    }
    const ZipinfoListing shown = ResolveZipinfo(options, membersNamed);
    return std::string(shown.entries ? "e" : "") + (shown.header ? "h" : "") +
           (shown.totals ? "t" : "") + (shown.comment ? "z" : "") +
           (shown.decimalTimes ? "T" : "") + "/" +
           "?12smlv"[static_cast<int>(shown.format)];
  };
  const struct {
    const char* letters;
    bool membersNamed;
    const char* shown;
  } cases[] = {
      {"", false, "eht/s"},     {"", true, "e/s"},          {"h", false, "h/?"},
      {"t", false, "t/?"},      {"h", true, "eh/s"},        {"h-h", false, "/?"},
      {"-h", false, "et/s"},    {"-t", false, "eh/s"},      {"h-t", false, "h/?"},
      {"lm", false, "eht/m"},   {"ml", false, "eht/l"},     {"l-l", false, "eht/s"},
      {"1l", false, "eht/l"},   {"l1z", false, "e/1"},      {"2", false, "e/2"},
      {"2zht", true, "ehtz/2"}, {"z-z", false, "eht/s"},    {"TT-T", false, "eht/s"},
      {"vT", false, "eT/v"},    {"st", true, "et/s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listing(c.letters, c.membersNamed), c.shown)
        << c.letters << (c.membersNamed ? " with members" : "");
  ZipinfoOptions options;
  int negative = 0;
  EXPECT_FALSE(ParseZipinfoLetter('q', negative, options));
}

TEST(Options, ThreadsTakeANumberFromOneTo256) {
  const struct {
    std::vector<std::string> args;
    unsigned threads;  // 0: refused
  } cases[] = {
      {{"--threads", "1", "a.zip"}, 1},
      {{"--threads=8", "a.zip"}, 8},
      {{"--threads", "256", "a.zip"}, 256},
      {{"--threads", "0256", "a.zip"}, 256},
      {{"--threads", "257", "a.zip"}, 0},
      {{"--threads", "0", "a.zip"}, 0},
      {{"--threads", "99999999999999999999", "a.zip"}, 0},
      {{"--threads", "-1", "a.zip"}, 0},
      {{"--threads", "4x", "a.zip"}, 0},
      {{"--threads=", "a.zip"}, 0},
      {{"a.zip", "--threads"}, 0},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.ok, c.threads != 0) << what;
    if (c.threads != 0)
      EXPECT_EQ(parsed.options.threads, c.threads) << what;
    else
      EXPECT_EQ(parsed.error, "option --threads needs a number from 1 to 256") << what;
  }
}

TEST(Options, BadOptionsAreNamed) {
  const std::string kInvalidTogether =
      "-fn or any combination of -c, -l, -p, -t, -u and -v options invalid";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-K", "a.zip"}, "unknown option -K"},
      {{"-lK", "a.zip"}, "unknown option -K"},
      {{"-Zq", "a.zip"}, "unknown option -q"},
      // Long options, and letters that are no ASCII character, are named whole; a control
      // character is shown, not sent to the terminal.
      {{"--list", "a.zip"}, "unknown option --list"},
      {{"-\xC3\xA9", "a.zip"}, "unknown option -\xC3\xA9"},
      {{"-\x1b[2J", "a.zip"}, "unknown option -^[[2J"},
      {{"a.zip", "-d"}, "option -d needs a value"},
      {{"-qP"}, "option -P needs a value"},
      {{"-O", "KLINGON", "a.zip"}, "unknown character set KLINGON"},
      {{"-I\x1b", "a.zip"}, "unknown character set ^["},
      {{"-O"}, "option -O needs a value"},
      // The letters unzip refuses together; options without an archive; -Z1 not first.
      {{"-tp", "a.zip"}, kInvalidTogether},
      {{"-ct", "a.zip"}, kInvalidTogether},
      {{"-tu", "a.zip"}, kInvalidTogether},
      {{"-tf", "a.zip"}, kInvalidTogether},
      {{"-cu", "a.zip"}, kInvalidTogether},
      {{"-pf", "a.zip"}, kInvalidTogether},
      {{"-fn", "a.zip"}, kInvalidTogether},
      {{"-l"}, "no archive given"},
      {{"-t", "--"}, "no archive given"},
      {{"-l", "-Z1", "a.zip"}, "-Z must be the first option (check the UNZIP variable?)"},
      // A letter turned off is still a letter: an unknown one is named.
      {{"-l-Q", "a.zip"}, "unknown option -Q"},
      {{"--Q", "a.zip"}, "unknown option --Q"},
      {{"-L", "a.zip"}, "unknown option -L"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.ok) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
