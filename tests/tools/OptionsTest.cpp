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

// The command line after the program's name.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tavunzip");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Parsed parsed{};
  parsed.ok =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.error);
  return parsed;
}

Options Accepted(const std::vector<std::string>& args) {
  Parsed parsed = Parse(args);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.error, "");
  return parsed.options;
}

TEST(Options, TheLastModeGivenCounts) {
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
      {{"-l", "-t", "a.zip"}, Mode::Test},
      {{"-tl", "a.zip"}, Mode::List},
      {{"-c", "a.zip"}, Mode::Screen},
      // After the archive an option letter is a name, as unzip takes it.
      {{"a.zip", "-t"}, Mode::Extract},
      {{"a.zip", "-h"}, Mode::Extract},
      // unzip shows its usage for no archive, and -h ends the reading whatever follows.
      {{}, Mode::Help},
      {{"-l"}, Mode::Help},
      // -v alone: the version, as unzip's.
      {{"-v"}, Mode::Version},
      {{"-h", "-K", "--threads", "0"}, Mode::Help},
      {{"a.zip", "--help"}, Mode::Help},
      {{"--version", "-K"}, Mode::Version},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Accepted(c.args).mode, c.mode) << ::testing::PrintToString(c.args);
}

TEST(Options, ModifiersGroupAndTheLastOneCounts) {
  const Options options = Accepted({"-tqqjC", "-n", "-u", "a.zip"});
  EXPECT_EQ(options.mode, Mode::Test);
  EXPECT_EQ(options.quiet, 2);
  EXPECT_TRUE(options.junkPaths);
  EXPECT_TRUE(options.ignoreCase);
  EXPECT_EQ(options.overwrite, Overwrite::Never);
  EXPECT_EQ(options.freshness, Freshness::Update);

  const Options later = Accepted({"-nu", "-of", "a.zip"});
  EXPECT_EQ(later.overwrite, Overwrite::Always);
  EXPECT_EQ(later.freshness, Freshness::Freshen);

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
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-K", "a.zip"}, "unknown option -K"},
      {{"-lK", "a.zip"}, "unknown option -K"},
      {{"-Z2", "a.zip"}, "unknown option -Z"},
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
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_FALSE(parsed.ok) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
