// The code pages: their names, the OEM code page of a locale, and text read from them. Outside
// Windows the text comes from the tables made at build time, which these cases check against
// what Python's codecs (and iconv) make of the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/CodePages.h"

using namespace tav;

namespace {

TEST(CodePages, NamesAsIconvKnowsThem) {
  struct Case {
    const char* name;
    std::optional<uint32_t> number;
  };
  const Case cases[] = {
      {"CP852", 852},
      {"cp852", 852},
      {"IBM852", 852},
      {"852", 852},
      {"CP866", 866},
      {"ibm-866", 866},
      {"csIBM866", 866},
      {"CP437", 437},
      {"CP850", 850},
      {"WINDOWS-1250", 1250},
      {"windows_1251", 1251},
      {"KOI8-R", 20866},
      {"koi8r", 20866},
      {"KOI8-U", 21866},
      {"ISO-8859-2", 28592},
      {"iso8859-15", 28605},
      {"LATIN2", 28592},
      {"CP932", 932},
      {"SHIFT_JIS", 932},
      {"SJIS", 932},
      {"GBK", 936},
      {"BIG5", 950},
      {"EUC-KR", 949},
      {"UTF-8", kCodePageUtf8},
      {"utf8", kCodePageUtf8},
      {"ISO-8859-12", std::nullopt},
      {"CP", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"KLINGON", std::nullopt},
      {"CP123456", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePageByName(c.name), c.number) << c.name;
}

TEST(CodePages, OemCodePageOfALocaleAsWindowsGivesIt) {
  struct Case {
    const char* locale;
    uint32_t codePage;
  };
  const Case cases[] = {
      {"pl_PL.UTF-8", 852}, {"cs_CZ.UTF-8", 852}, {"hu_HU", 852},
      {"ru_RU.UTF-8", 866}, {"uk_UA.utf8", 866},  {"ja_JP.UTF-8", 932},
      {"de_DE.UTF-8", 850}, {"fr_FR@euro", 850},  {"es_ES", 850},
      {"it_IT.UTF-8", 850}, {"en_US.UTF-8", 437}, {"en_GB.UTF-8", 850},
      {"zh_CN.UTF-8", 936}, {"zh_TW.UTF-8", 950}, {"ko_KR.UTF-8", 949},
      {"el_GR.UTF-8", 737}, {"tr_TR.UTF-8", 857}, {"C", 437},
      {"POSIX", 437},       {"C.UTF-8", 437},     {"", 437},
  };
  for (const Case& c : cases) EXPECT_EQ(OemCodePageOfLocale(c.locale), c.codePage) << c.locale;
}

TEST(CodePages, TextFromEachKindOfCodePage) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows converts into its ANSI code page, which is not UTF-8 here";
#else
  struct Case {
    uint32_t codePage;
    const char* bytes;
    const char* utf8;
  };
  const Case cases[] = {
      {437, "\x80\xE1 A", "Çß A"},
      {850, "\x9B\xD1", "øÐ"},
      {852, "\xA5\x86\xBE", "ąćż"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2.txt", "Привет.txt"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {28592, "\xB1\xEA", "ąę"},
      {1250, "\x9C", "ś"},
      // Shift JIS: pairs, a trail byte that is "\" in ASCII, a half-width katakana byte.
      {932, "\x83\x65\x83\x58\x83\x67\x5C\xB1\x95\x5C", "テスト\\ｱ表"},
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {949, "\xC7\xD1\xB1\xDB", "한글"},
      {950, "\xA4\xA4\xA4\xE5", "中文"},
      // A lead byte at the end, and one before a byte that cannot follow it: one U+FFFD
      // each, and the byte after it is read on its own.
      {932, "a\x83", "a\xEF\xBF\xBD"},
      {932, "\x83 ", "\xEF\xBF\xBD "},
      // A byte the code page leaves undefined.
      {1253, "\xAA", "\xEF\xBF\xBD"},
      {kCodePageUtf8, "\xC5\xBC", "ż"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CodePageAvailable(c.codePage)) << c.codePage;
    EXPECT_EQ(CodePageToAnsiText(c.codePage, c.bytes), c.utf8) << c.codePage << " " << c.utf8;
  }
  EXPECT_FALSE(CodePageAvailable(12345));
#endif
}

}  // namespace
