/*
 * Feeds Printable text with control characters and checks what comes back for the terminal. A
 * table gives each text with its expected form as a name and as a comment; in it the two differ
 * only where LF, TAB or CR LF stay in a comment. The other tests check that text needing no change
 * comes back as the same object, that high bytes stay in an 8-bit code page, and that no pair of
 * bytes lets a control through.
 */
#include "tools/tavunzip/Printable.h"

#include <gtest/gtest.h>

#include <string>

using namespace tav;

namespace {

struct Case {
  const char* what;
  std::string text;
  std::string name;     // shown as a name
  std::string comment;  // shown as a comment
};

using namespace std::string_literals;

// A control shows as "^" and its byte with bit 0x40 flipped: 0x1B gives "[" (0x5B), 0x7F gives "?"
// (0x3F). A C1 control loses 0x80 first, so 0x9B becomes 0x1B and shows as "M-^[". Texts holding a
// zero byte need the s suffix, or they would end there.
const Case kCases[] = {
    {"plain ASCII", "docs/read me.txt", "docs/read me.txt", "docs/read me.txt"},
    {"clear screen", "a\x1b[2Jb", "a^[[2Jb", "a^[[2Jb"},
    {"window title", "\x1b]0;owned\x07", "^[]0;owned^G", "^[]0;owned^G"},
    {"NUL and the last C0", "\0\x1f"s, "^@^_", "^@^_"},
    {"DEL", "a\x7f", "a^?", "a^?"},
    {"LF", "a\nb", "a^Jb", "a\nb"},
    {"CR LF", "a\r\nb\r\n", "a^M^Jb^M^J", "a\nb\n"},
    {"CR alone", "a\rb", "a^Mb", "a^Mb"},
    {"CR before CR LF", "a\r\r\nb", "a^M^M^Jb", "a^M\nb"},
    {"CR at the end", "a\r", "a^M", "a^M"},
    {"TAB", "a\tb", "a^Ib", "a\tb"},
    {"C1 CSI (U+009B)", "a\u009b[31m", "aM-^[[31m", "aM-^[[31m"},
    {"first and last C1", "\xc2\x80\xc2\x9f", "M-^@M-^_", "M-^@M-^_"},
    {"NBSP after C1 is kept", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
    {"letters in several scripts",
     "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xd0\x9f \xe6\xbc\xa2 \xf0\x9f\x98\x80",
     "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xd0\x9f \xe6\xbc\xa2 \xf0\x9f\x98\x80",
     "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xd0\x9f \xe6\xbc\xa2 \xf0\x9f\x98\x80"},
    {"stray C1 byte", "a\x9b", "aM-^[", "aM-^["},
    {"stray bytes past C1", "\xa0\xff\xc2", "\xa0\xff\xc2", "\xa0\xff\xc2"},
    {"lead byte before an escape", "\xc2\x1b", "\xc2^[", "\xc2^["},
    {"overlong C1 is no character", "\xe0\x82\x9b", "\xe0M-^BM-^[", "\xe0M-^BM-^["},
    {"cut sequence before C1", "\xe2\x82", "\xe2M-^B", "\xe2M-^B"},
};

TEST(Printable, ShowsControlsAsUnzipAndCatDo) {
  for (const Case& c : kCases) {
    std::string shown;
    // Both calls share one buffer, so text left in it by the first must not show up in the second
    // result.
    EXPECT_EQ(Printable(c.text, shown, TPrintableKind::Name, true), c.name) << c.what;
    EXPECT_EQ(Printable(c.text, shown, TPrintableKind::Comment, true), c.comment) << c.what;
  }
}

TEST(Printable, TextThatNeedsNothingIsNotCopied) {
  for (const std::string& text : {"plain.txt"s, "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"s, ""s}) {
    std::string shown;
    // Addresses are compared, not contents: an equal copy in shown would fail.
    EXPECT_EQ(&Printable(text, shown, TPrintableKind::Name, true), &text) << text;
  }
  const std::string comment = "one\ntwo\tcolumns\n";
  std::string shown;
  EXPECT_EQ(&Printable(comment, shown, TPrintableKind::Comment, true), &comment);
}

// In an 8-bit code page, bytes from 0x80 up are letters: cp1250's "Ś" is 0x8C and "ź" 0x9F.
TEST(Printable, EightBitCodePageKeepsHighBytes) {
  // The last argument, false, says the text is not UTF-8; with true, the lone 0x8C would count as
  // a C1 control.
  std::string shown;
  const std::string polish = "\x8cwiat \x9fr\xb3o.txt";  // Ś, ź and ł in cp1250
  EXPECT_EQ(&Printable(polish, shown, TPrintableKind::Name, false), &polish);
  EXPECT_EQ(Printable("\x8c\x1b[2J\x7f\n"s, shown, TPrintableKind::Name, false), "\x8c^[[2J^?^J");
  EXPECT_EQ(Printable("\x8c\r\n\x1b"s, shown, TPrintableKind::Comment, false), "\x8c\n^[");
}

// Nothing shown holds a control, whatever the input: every pair of byte values. A byte
// 0x80-0x9F may only end a two-byte character past U+009F (no pair makes a longer one).
TEST(Printable, NoControlSurvives) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      // Braces make a string of exactly these two bytes, zero bytes included; parentheses would
      // take the first as a repeat count.
      const std::string text{static_cast<char>(first), static_cast<char>(second)};
      std::string shown;
      const std::string& name = Printable(text, shown, TPrintableKind::Name, true);
      for (std::size_t k = 0; k < name.size(); ++k) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and fail the
        // check against 0x20.
        const auto byte = static_cast<unsigned char>(name[k]);
        const auto before = k > 0 ? static_cast<unsigned char>(name[k - 1]) : 0;
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << first << " " << second;
        if (byte >= 0x80 && byte <= 0x9F) {
          // Lead bytes 0xC3 to 0xDF start U+00C0 and up, while 0xC2 before such a byte would spell
          // the C1 control itself.
          ASSERT_TRUE(before >= 0xC3 && before <= 0xDF) << first << " " << second;
        }
      }
    }
  }
}

}  // namespace
