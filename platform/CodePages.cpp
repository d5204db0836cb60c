#include "platform/CodePages.h"

#include <array>
#include <utility>

namespace tav {

namespace {

// The name in capitals without "-", "_", "." and blanks, so that "koi8-r", "KOI8R" and
// "Koi8_R" are one name.
std::string PlainName(std::string_view name) {
  std::string plain;
  for (const char c : name) {
    if (c == '-' || c == '_' || c == '.' || c == ' ') continue;
    plain += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return plain;
}

// A number of one to five digits, no more: none for anything else.
std::optional<uint32_t> Digits(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

// Names (as PlainName leaves them) that say nothing of their number.
constexpr std::array<std::pair<std::string_view, uint32_t>, 26> kNamedCodePages = {{
    {"UTF8", kCodePageUtf8}, {"SHIFTJIS", 932},   {"SJIS", 932},       {"MSKANJI", 932},
    {"WINDOWS31J", 932},     {"CSSHIFTJIS", 932}, {"GBK", 936},        {"GB2312", 936},
    {"EUCCN", 936},          {"UHC", 949},        {"EUCKR", 949},      {"KSC5601", 949},
    {"BIG5", 950},           {"BIGFIVE", 950},    {"KOI8R", 20866},    {"KOI8U", 21866},
    {"MACINTOSH", 10000},    {"MACROMAN", 10000}, {"LATIN1", 28591},   {"LATIN2", 28592},
    {"LATIN3", 28593},       {"LATIN4", 28594},   {"CYRILLIC", 28595}, {"ARABIC", 28596},
    {"GREEK", 28597},        {"HEBREW", 28598},
}};

// The parts of ISO 8859 that Windows numbers 28590 + n.
constexpr std::array<uint32_t, 11> kIsoParts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15};

}  // namespace

std::optional<uint32_t> CodePageByName(std::string_view name) {
  const std::string plain = PlainName(name);
  for (const auto& [known, number] : kNamedCodePages)
    if (plain == known) return number;
  if (plain.rfind("ISO8859", 0) == 0) {
    const std::optional<uint32_t> part = Digits(std::string_view(plain).substr(7));
    for (const uint32_t iso : kIsoParts)
      if (part == iso) return 28590 + iso;
    return std::nullopt;
  }
  // "CP852", "IBM852", "CSIBM852", "WINDOWS-1250", "MS932", "DOS-866" or the number alone.
  for (const std::string_view prefix : {"CP", "IBM", "CSIBM", "WINDOWS", "MS", "DOS", ""}) {
    if (plain.rfind(prefix, 0) != 0) continue;
    if (const std::optional<uint32_t> number =
            Digits(std::string_view(plain).substr(prefix.size())))
      return *number != 0 ? number : std::nullopt;
  }
  return std::nullopt;
}

uint32_t OemCodePageOfLocale(std::string_view locale) {
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  std::string_view region;
  if (const std::size_t underscore = locale.find('_'); underscore < locale.find_first_of(".@"))
    region = locale.substr(underscore + 1, locale.find_first_of(".@") - underscore - 1);
  struct Language {
    std::string_view name;
    uint32_t codePage;
  };
  // As Windows' locales give their OEM code page.
  static constexpr Language kLanguages[] = {
      {"pl", 852}, {"cs", 852}, {"sk", 852}, {"hu", 852}, {"hr", 852}, {"sl", 852}, {"ro", 852},
      {"sq", 852}, {"bs", 852}, {"ru", 866}, {"uk", 866}, {"be", 866}, {"bg", 866}, {"kk", 866},
      {"de", 850}, {"fr", 850}, {"es", 850}, {"it", 850}, {"nl", 850}, {"pt", 850}, {"da", 850},
      {"sv", 850}, {"fi", 850}, {"nb", 850}, {"nn", 850}, {"no", 850}, {"is", 850}, {"ca", 850},
      {"eu", 850}, {"gl", 850}, {"ja", 932}, {"ko", 949}, {"el", 737}, {"tr", 857}, {"az", 857},
      {"he", 862}, {"ar", 720}, {"lt", 775}, {"lv", 775}, {"et", 775}, {"th", 874}, {"vi", 1258},
  };
  if (language == "zh") return region == "TW" || region == "HK" || region == "MO" ? 950 : 936;
  // Windows gives US English 437 and English elsewhere 850.
  if (language == "en") return region.empty() || region == "US" ? 437 : 850;
  for (const Language& known : kLanguages)
    if (language == known.name) return known.codePage;
  return 437;
}

}  // namespace tav
