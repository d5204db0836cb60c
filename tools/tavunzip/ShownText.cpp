/*
 * Puts paths, engine messages and archive names into the form they are printed in; both ShownName
 * forms go through Printable, which SystemTextIsUtf8 tells how to take the bytes.
 */
#include "tools/tavunzip/ShownText.h"

#include <algorithm>

#include "platform/SysUtils.h"
#include "tools/tavunzip/Printable.h"

namespace tav {

std::string DisplayPath(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#else
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

std::string LowerFirst(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool SystemTextIsUtf8() {
  // These two bytes are one UTF-8 letter, and they come back unchanged only where the 8-bit text
  // is UTF-8.
  static const bool utf8 = Utf8ToAnsi("\xC3\xA9") == "\xC3\xA9";
  return utf8;
}

const std::string& ShownName(const std::string& name, std::string& shown) {
  return Printable(name, shown, TPrintableKind::Name, SystemTextIsUtf8());
}

std::string ShownName(const std::string& name) {
  std::string shown;
  // The reference may point into the local `shown`, so the result is returned as a copy.
  return ShownName(name, shown);
}

}  // namespace tav
