// Code pages by their Windows numbers: the names people give them, the one a system takes for
// DOS text (its OEM code page), and text read from one of them. Windows converts with its own
// tables, any code page it has; elsewhere tables made at build time from Python's codecs serve
// (tools/codepagegen.py), so that nothing has to be loaded at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

constexpr uint32_t kCodePageUtf8 = 65001;

// The number of a code page named as iconv names it, in any case and with or without its
// dashes: "CP852", "IBM852", "852", "WINDOWS-1250", "KOI8-R", "ISO-8859-2", "LATIN2",
// "SHIFT_JIS", "GBK", "BIG5", "EUC-KR", "UTF-8", ...; none for a name it does not know.
std::optional<uint32_t> CodePageByName(std::string_view name);

// Whether this system reads text of the code page (CodePageToAnsiText).
bool CodePageAvailable(uint32_t codePage);

// The OEM code page Windows gives the language of a locale named as POSIX names it
// ("pl_PL.UTF-8", "ru_RU", "C"): 852 for the Central European languages written in Latin
// letters, 866 for Russian, Ukrainian, Belarusian, Bulgarian and Kazakh, 850 for the Western
// European languages (and English outside the United States), 932, 936, 949 and 950 for
// Japanese, Chinese and Korean, and so on; 437 for US English, C and what it does not know.
uint32_t OemCodePageOfLocale(std::string_view locale);

// The OEM code page of this system: on Windows its own; elsewhere OemCodePageOfLocale of the
// first of LC_ALL, LC_CTYPE and LANG that is set.
uint32_t UserOemCodePage();

// Text of the code page as the system's 8-bit text (UTF-8 on POSIX, and for tavunzip on
// Windows, whose manifest makes UTF-8 its code page). A byte or pair of bytes the code page
// does not define reads as U+FFFD; so does everything of a code page that is not available.
std::string CodePageToAnsiText(uint32_t codePage, std::string_view bytes);

}  // namespace tav
