// Paths of the engine as Windows' wide functions take them. The engine's paths are 8-bit text in
// the program's ANSI code page (UTF-8 where the manifest makes it so), which the "A" functions
// would convert the same way, but only up to MAX_PATH characters: a folder deeper than about
// 248 characters could not be made, although files beside it could.
#pragma once

#include <string>

namespace tav {

// The path in UTF-16. One too long for the classic limit is made absolute and given the "\\?\"
// prefix ("\\?\UNC\" for a share), under which Windows takes up to 32,767 characters; one that
// has the prefix already passes as it is.
std::wstring WidePath(const std::string& path);

}  // namespace tav
