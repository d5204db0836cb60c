#include "tools/tavunzip/Wildcards.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tavunzip/CaseFold.h"

using namespace tav;

namespace {

struct Case {
  const char* what;
  std::string pattern;
  std::string name;
  bool matches;
  bool ignoreCase = false;
};

// UTF-8 texts, as on POSIX and on Windows with UTF-8 as the program's code page.
const Case kCases[] = {
    // unzip's classic wildcards.
    {"* matches nothing", "*", "", true},
    {"* crosses /", "*", "docs/deep/zeros.dat", true},
    {"*.txt in a folder", "*.txt", "docs/a.txt", true},
    {"*.txt is not a prefix", "*.txt", "a.txt.bak", false},
    {"* backtracks", "*a*b*c*d", "abcabcabd", true},
    {"*.* needs a dot", "*.*", "noext", false},
    {"? is one character", "?iny.txt", "tiny.txt", true},
    {"? is not none", "?", "", false},
    {"?? is not one", "??", "a", false},
    {"set", "[rt]*.txt", "readme.txt", true},
    {"set, outside", "[rt]*.txt", "zero.txt", false},
    {"! negates", "[!rt]*", "zero.txt", true},
    {"! negates, inside", "[!rt]*", "tiny.txt", false},
    {"^ negates", "[^rt]*", "tiny.txt", false},
    {"range", "[a-s]*", "readme", true},
    {"range, outside", "[a-s]*", "tiny", false},
    {"] first is itself", "[]]", "]", true},
    {"] first, negated", "[!]]", "]", false},
    {"- last is itself", "[a-]", "-", true},
    {"[ without ] is itself", "a[b", "a[b", true},
    {"[ without ] is no wildcard", "[", "x", false},
    {"case matters", "README.TXT", "readme.txt", false},
    {"-C", "README.TXT", "readme.txt", true, true},
    {"-C, range", "[A-C]*", "beta", true, true},
    {"-C, set of capitals", "DOCS/*.[T]XT", "docs/a.txt", true, true},

    // A backslash quotes the character after it, as file managers escape a name picked.
    {"quoted *", "star\\*.txt", "star*.txt", true},
    {"quoted * is no wildcard", "star\\*.txt", "starX.txt", false},
    {"quoted ?", "q\\?.txt", "q?.txt", true},
    {"quoted ? is no wildcard", "q\\?.txt", "qa.txt", false},
    {"quoted [ and ]", "br\\[ack\\]et", "br[ack]et", true},
    {"quoted [ only", "br\\[ack]et", "br[ack]et", true},
    {"unquoted set", "br[ack]et", "br[ack]et", false},
    {"quoted dash", "\\-dash.txt", "-dash.txt", true},
    {"quoted letter is the letter", "\\x.txt", "x.txt", true},
    {"quoted backslash", "back\\\\slash", "back\\slash", true},
    {"lone backslash quotes", "back\\slash", "back\\slash", false},
    {"backslash at the end is itself", "end\\", "end\\", true},
    {"quoted star after a star", "*\\*.txt", "a star*.txt", true},
    {"quoted star after a star, none", "*\\*.txt", "star.txt", false},
    {"quoted ] in a set", "[\\]]x", "]x", true},
    {"quoted backslash in a set", "[\\\\]x", "\\x", true},
    {"quoted dash in a set", "[a\\-c]x", "-x", true},
    {"quoted dash is no range", "[a\\-c]x", "bx", false},
    {"quoted range ends", "[\\a-\\c]x", "bx", true},
    {"quoted ! is no negation", "[\\!a]x", "!x", true},
    {"quoted ! is no negation, other", "[\\!a]x", "bx", false},
    {"set cut after a quote", "[x\\]", "[x]", true},
    {"quoted letter under -C", "\\A", "a", true, true},
    {"quoted non-ASCII letter", "\\ł\\*", "ł*", true},

    // A character is a code point, however many bytes it takes.
    {"? takes a CJK character", "?????.txt", "中文文件名.txt", true},
    {"? takes no half of one", "??????.txt", "中文文件名.txt", false},
    {"? takes a 4-byte emoji", "emoji ?.txt", "emoji 😀.txt", true},
    {"set of one letter", "[ł]*", "łódź.txt", true},
    {"set: no byte of a letter", "[ł]*", "Łódź.txt", false},
    {"set: another letter", "[ł]*", "lodz.txt", false},
    {"negated set takes a whole letter", "[!ł]ódź.txt", "Łódź.txt", true},
    {"set of emoji", "[😀😁]", "😁", true},
    {"range of code points", "[ą-ż]*", "źródło", true},
    {"range: ASCII below it", "[ą-ż]*", "zrodlo", false},
    {"Cyrillic range", "[а-я]*.txt", "привет.txt", true},
    {"Cyrillic range, capital", "[а-я]*.txt", "Привет.txt", false},

    // -C folds case in every script.
    {"Polish without -C", "ŁÓDŹ.txt", "łódź.txt", false},
    {"Polish", "ŁÓDŹ.txt", "łódź.txt", true, true},
    {"Polish, the other way", "łódź.txt", "ŁÓDŹ.TXT", true, true},
    {"Cyrillic", "ПРИВЕТ.TXT", "Привет.txt", true, true},
    {"Cyrillic range", "[а-я]*.txt", "Привет.txt", true, true},
    {"Greek, final sigma", "ΟΔΟΣ.txt", "οδος.txt", true, true},
    {"Latin-1", "ÉCOLE ÜBER.TXT", "école über.txt", true, true},
    {"Armenian", "ԱՐԵՎ", "\u0561\u0580\u0565\u057E", true, true},
    {"set of a capital", "[Ł]*", "łódź", true, true},
    {"capital sharp s", "ẞ", "ß", true, true},
    {"sharp s is no ss (as unzip)", "STRASSE", "straße", false, true},
    {"dotted capital I folds to nothing", "İ", "i", false, true},

    // A byte that starts no valid sequence is one character of its own.
    {"stray byte is one character", "?", "\xC5", true},
    {"stray byte is not two", "??", "\xC5", false},
    {"cut sequence: each byte", "a??", "a\xE4\xB8", true},
    {"cut sequence: not one", "a?", "a\xE4\xB8", false},
    {"overlong form: two bytes", "??", "\xC0\xAF", true},
    {"surrogate: three bytes", "???", "\xED\xA0\x80", true},
    {"stray lead byte is no letter", "\xC5*", "Łódź", false},
    {"stray byte matches itself", "\xC5*", "\xC5x", true},
    {"stray byte in a set", "[\xC5]x", "\xC5x", true},
    {"stray bytes range by byte", "[\x80-\xFF]", "\xC5", true},
    {"a letter is no stray byte", "[\x80-\xFF]", "ł", false},
    {"cut sequence at the pattern's end", "ab\xE4", "ab\xE4", true},
    {"cut sequence in a set at the end", "[\xE4", "[\xE4", true},
    {"stray byte under -C", "\xC5", "\xC5", true, true},
};

TEST(Wildcards, MatchCharactersAsUnzipDoes) {
  for (const Case& c : kCases)
    EXPECT_EQ(UnzipMatch(c.pattern, c.name, c.ignoreCase, true), c.matches)
        << c.what << ": " << c.pattern << " / " << c.name;
}

// Where names are in an 8-bit ANSI code page (Windows before UTF-8 became the program's code
// page), a character is a byte: "\xA3" and "\xB3" are "Ł" and "ł" of cp1250.
TEST(Wildcards, InAnEightBitCodePageMatchBytes) {
  EXPECT_TRUE(UnzipMatch("??", "\xC5\x82", false, false));
  EXPECT_FALSE(UnzipMatch("?", "\xC5\x82", false, false));
  EXPECT_TRUE(UnzipMatch("[\xA3\xB3]*", "\xB3\xF3\x64\x9F", false, false));
  EXPECT_FALSE(UnzipMatch("\xA3*", "\xB3\xF3\x64\x9F", true, false));
  EXPECT_TRUE(UnzipMatch("README.*", "readme.txt", true, false));
}

// -W: "*" and "?" stop at "/", "**" crosses it, a set may take it; as in unzip, only the last
// star grows on a mismatch. Each pattern against the
// names of one archive, with the names Debian's unzip -W takes.
TEST(Wildcards, WithStarsStoppingAtSlashTakeWhatUnzipTakes) {
  const std::string names[] = {"z.txt",       "a/",        "a/b/",   "a/b/c/",
                               "a/b/c/x.txt", "a/b/q.txt", "a/y.txt"};
  const struct {
    std::string pattern;
    std::vector<std::string> taken;
  } cases[] = {
      {"*", {"z.txt"}},
      {"**", {names, names + 7}},
      {"*.txt", {"z.txt"}},
      {"**.txt", {"z.txt", "a/b/c/x.txt", "a/b/q.txt", "a/y.txt"}},
      {"*/*.txt", {"a/y.txt"}},
      {"*/*/*", {"a/b/", "a/b/q.txt"}},
      {"a/*/*/*", {"a/b/c/", "a/b/c/x.txt"}},
      {"a/**/q.txt", {"a/b/q.txt"}},
      {"**/x.txt", {"a/b/c/x.txt"}},
      {"**/", {"a/", "a/b/", "a/b/c/"}},
      {"a/b*", {}},
      {"a/b**", {"a/b/", "a/b/c/", "a/b/c/x.txt", "a/b/q.txt"}},
      {"a?b/*", {}},
      {"a[/]b/*", {"a/b/", "a/b/q.txt"}},
      {"a[!x]b/*", {"a/b/", "a/b/q.txt"}},
      {"**/?.txt", {"a/b/c/x.txt", "a/b/q.txt", "a/y.txt"}},
      {"**/*", {"a/", "a/b/", "a/b/c/", "a/b/c/x.txt", "a/b/q.txt", "a/y.txt"}},
      {"*/**/*.txt", {"a/b/q.txt"}},
      // Only the last star grows: a lone "*" that meets "/" ends the match, and no star
      // before it is tried again.
      {"**/*.txt", {"a/y.txt"}},
      {"a/*[!x]*.txt", {"a/y.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> taken;
    for (const std::string& name : names)
      if (UnzipMatch(c.pattern, name, false, true, true)) taken.push_back(name);
    EXPECT_EQ(taken, c.taken) << c.pattern;
  }
}

// Where no "/" is in the name, stopping at it changes nothing: the whole table agrees.
TEST(Wildcards, WithStarsStoppingAtSlashAgreeWithoutSlashes) {
  for (const Case& c : kCases) {
    if (c.name.find('/') != std::string::npos) continue;
    EXPECT_EQ(UnzipMatch(c.pattern, c.name, c.ignoreCase, true, true), c.matches)
        << c.what << ": " << c.pattern << " / " << c.name;
  }
}

TEST(Wildcards, CaseFoldingIsStable) {
  // The matcher compares folded forms: folding a folded form changes nothing.
  for (char32_t code = 0; code < 0x110000; ++code) {
    const char32_t folded = SimpleCaseFold(code);
    ASSERT_EQ(SimpleCaseFold(folded), folded) << std::hex << static_cast<uint32_t>(code);
  }
  EXPECT_EQ(SimpleCaseFold(U'A'), U'a');
  EXPECT_EQ(SimpleCaseFold(U'Ł'), U'ł');
  EXPECT_EQ(SimpleCaseFold(U'ł'), U'ł');
  EXPECT_EQ(SimpleCaseFold(U'Ж'), U'ж');
  EXPECT_EQ(SimpleCaseFold(U'ς'), U'σ');
  EXPECT_EQ(SimpleCaseFold(U'\u00B5'), U'\u03BC');          // micro sign, mu
  EXPECT_EQ(SimpleCaseFold(U'\u0130'), U'\u0130');          // İ: its fold is two code points
  EXPECT_EQ(SimpleCaseFold(U'\U0001E900'), U'\U0001E922');  // Adlam, past the BMP
  EXPECT_EQ(SimpleCaseFold(0x110000), char32_t{0x110000});
}

}  // namespace
