// The folder seam's call, made by each backend's MakeFoldersBelow once it holds the folder open.
#pragma once

#include <string>

namespace tav {

// Calls the hook of SetFoldersOpenedHook, if one is set.
void FoldersOpened(const std::string& base, const std::string& folders);

}  // namespace tav
