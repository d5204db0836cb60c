#include "archive/AbLocalNames.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tav {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Whether the rest of a COM or LPT name is a port number Windows knows: 1 to 9, or the
// superscripts 1 to 3 (U+00B9, U+00B2, U+00B3), as UTF-8 or as the one byte of the Latin-1
// based ANSI code pages.
bool IsPortNumber(std::string_view rest) {
  if (rest.size() == 1) {
    const auto c = static_cast<unsigned char>(rest[0]);
    return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
  }
  if (rest.size() == 2 && static_cast<unsigned char>(rest[0]) == 0xC2) {
    const auto c = static_cast<unsigned char>(rest[1]);
    return c == 0xB9 || c == 0xB2 || c == 0xB3;
  }
  return false;
}

bool IsForbiddenInWindowsNames(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

}  // namespace

bool AbIsWindowsDeviceName(std::string_view component) {
  // Windows looks at the part before the first dot, without the blanks at its end.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kDevices)
    if (SameIgnoringAsciiCase(base, device)) return true;
  if (base.size() >= 4 &&
      (SameIgnoringAsciiCase(base.substr(0, 3), "COM") ||
       SameIgnoringAsciiCase(base.substr(0, 3), "LPT")))
    return IsPortNumber(base.substr(3));
  return false;
}

std::string AbWindowsSafeComponent(std::string component) {
  if (component.empty() || component == "." || component == "..") return component;
  for (char& c : component)
    if (IsForbiddenInWindowsNames(c)) c = '_';
  // Windows drops a trailing dot or blank; one "_" in its place keeps the rest as it is.
  if (component.back() == '.' || component.back() == ' ') component.back() = '_';
  if (AbIsWindowsDeviceName(component)) component.insert(0, 1, '_');
  return component;
}

std::string AbWindowsSafePath(const std::string& path) {
  std::string safe;
  safe.reserve(path.size() + 2);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    safe += AbWindowsSafeComponent(path.substr(start, end - start));
    if (end == std::string::npos) break;
    safe += '\\';
    start = end + 1;
  }
  return safe;
}

std::string AbWithoutControlCharacters(const std::string& path) {
  std::string kept;
  kept.reserve(path.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const std::string_view component(path.data() + start, end - start);
    std::string bare;
    for (const char c : component)
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) bare += c;
    kept += bare.empty() || bare == "." || bare == ".." ? component : std::string_view(bare);
    if (end == path.size()) break;
    kept += '\\';
    start = end + 1;
  }
  return kept;
}

std::string AbLocalFileName(const std::string& name) {
#ifdef _WIN32
  return AbWindowsSafePath(name);
#else
  return name;
#endif
}

}  // namespace tav
