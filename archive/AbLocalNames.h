// The names under which stored names are written on this system. A stored name comes from the
// archive and should not be trusted: on Windows some names open a device instead of a file
// (NUL swallows what is written to it, CON is the console), some characters cannot be part of
// a name at all, and a trailing dot or blank is dropped, so that "a.txt." would meet "a.txt".
// Such names are written under safe names, as 7-Zip writes them; elsewhere a stored name is
// written as it stands. What names a drive, a stream or a folder outside the target is refused
// before this (AbCheckStoredName), never mapped.
#pragma once

#include <string>
#include <string_view>

namespace tav {

// Whether Windows takes this path component for a device: CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, COM and LPT with a superscript 1-3, CONIN$ and CONOUT$, in any case, with any
// extension, and with blanks before the extension ("nul .txt").
bool AbIsWindowsDeviceName(std::string_view component);

// The component as Windows can hold it: each of <>"|?* and each control character becomes
// "_", and so does a trailing dot or blank; a device name gets a leading "_" ("nul.txt" is
// written as "_nul.txt"). "", "." and ".." stay as they are.
std::string AbWindowsSafeComponent(std::string component);

// Every component of a path in the engine's form ("\" between folders) made safe for Windows.
std::string AbWindowsSafePath(const std::string& path);

// The name under which a stored name (engine form) is written on this system: on Windows
// AbWindowsSafePath, elsewhere the name itself.
std::string AbLocalFileName(const std::string& name);

// A path (engine form) without its control characters (below 0x20, and 0x7F), which would
// otherwise reach a terminal whenever the name is listed. A component that would be left
// "", "." or ".." keeps them instead: dropping characters never makes a name lead elsewhere.
std::string AbWithoutControlCharacters(const std::string& path);

}  // namespace tav
