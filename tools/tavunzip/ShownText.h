// How paths, names and the engine's texts look in what tavunzip prints.
#pragma once

#include <string>

namespace tav {

// A path as the user writes it on this system: "/" between folders on POSIX, "\\" on Windows
// (where the user may have written either).
std::string DisplayPath(std::string path);

// The engine's or the system's text where the tool's message goes on with it: with its first
// letter in lower case, as every message of the tool begins, unless its first word is in
// capitals ("CRC").
std::string LowerFirst(std::string text);

// Whether the system's 8-bit text, in which names reach us and are printed, is UTF-8: always
// on POSIX; on Windows where the manifest makes UTF-8 the program's code page (Windows 10 1903
// and later). Before that, names are in the ANSI code page, whose letters may lie in 0x80-0x9F.
bool SystemTextIsUtf8();

// Text from the archive (a name, or a message that may quote one) as it is printed: on one
// line, its control characters shown and not obeyed (see Printable.h). `shown` is room for
// the work; the usual name is returned as it is.
const std::string& ShownName(const std::string& name, std::string& shown);
std::string ShownName(const std::string& name);

}  // namespace tav
