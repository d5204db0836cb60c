// Stored names that Windows cannot hold as they stand, and the names they are written under.
#include <gtest/gtest.h>

#include <string>

#include "archive/AbLocalNames.h"

using namespace tav;

namespace {

// A stored name (engine form) and the name it is written under.
struct StoredAndWritten {
  const char* stored;
  const char* written;
};

TEST(AbLocalNames, WindowsSafePaths) {
  const StoredAndWritten cases[] = {
      // Names Windows holds stay as they are.
      {"report.txt", "report.txt"},
      {"docs\\a b\\c.d.txt", "docs\\a b\\c.d.txt"},
      {"console.txt", "console.txt"},
      {"nullify\\com10.txt", "nullify\\com10.txt"},
      {"comX.txt", "comX.txt"},
      {"lpt", "lpt"},
      {".\\a.txt", ".\\a.txt"},
      {"dir\\", "dir\\"},
      {"\xC5\xBC\xC3\xB3\xC5\x82w.txt", "\xC5\xBC\xC3\xB3\xC5\x82w.txt"},
      // Devices, in any case, with any extension, with blanks before it, in any folder.
      {"nul.txt", "_nul.txt"},
      {"sub\\NUL.tar.gz", "sub\\_NUL.tar.gz"},
      {"CON", "_CON"},
      {"PRN.doc", "_PRN.doc"},
      {"AUX.c", "_AUX.c"},
      {"Com1.log", "_Com1.log"},
      {"lpt9", "_lpt9"},
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"nul .txt", "_nul .txt"},
      {"aux\\file.txt", "_aux\\file.txt"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
      // Characters Windows forbids, and a trailing dot or blank.
      {"a<b>c.txt", "a_b_c.txt"},
      {"what?.txt", "what_.txt"},
      {"star*\\\"quoted\"|pipe", "star_\\_quoted__pipe"},
      {"tab\there", "tab_here"},
      {"a.txt.", "a.txt_"},
      {"dir2 \\d.txt", "dir2_\\d.txt"},
      {"trailing. \\x", "trailing._\\x"},
      // A device only once the name is made safe: "nul." is no longer "nul".
      {"nul.", "nul_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AbWindowsSafePath(c.stored), c.written) << c.stored;
    // A safe name is its own safe name: the mapping settles at once.
    EXPECT_EQ(AbWindowsSafePath(c.written), c.written) << c.written;
  }
}

TEST(AbLocalNames, OnlyWindowsMapsNames) {
#ifdef _WIN32
  EXPECT_EQ(AbLocalFileName("sub\\nul.txt"), "sub\\_nul.txt");
#else
  EXPECT_EQ(AbLocalFileName("sub\\nul.txt"), "sub\\nul.txt");
  EXPECT_EQ(AbLocalFileName("a<b>.txt."), "a<b>.txt.");
#endif
}

// Control characters go; a component they would leave empty, "." or ".." keeps them, so that
// no name is made to lead elsewhere than it did.
TEST(AbLocalNames, ControlCharactersDropped) {
  const StoredAndWritten cases[] = {
      {"a\x01" "b.txt", "ab.txt"},
      {"tab\there\\d\x1b[31m\\e.txt", "tabhere\\d[31m\\e.txt"},
      {"del\x7f.txt", "del.txt"},
      {"\xC5\x82\x7f\xC3\xB3", "\xC5\x82\xC3\xB3"},
      {"x\\.\x01.\\y.txt", "x\\.\x01.\\y.txt"},
      {".\x02\\y", ".\x02\\y"},
      {"q\\\x02\\r.txt", "q\\\x02\\r.txt"},
      {"\x01", "\x01"},
      {"dir\\", "dir\\"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AbWithoutControlCharacters(c.stored), c.written) << c.stored;
}

}  // namespace
