// A fresh folder under the current directory for one test, removed with its files afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace tav {

// An engine path ("\" separated) as the operating system's own path, for std::filesystem.
std::filesystem::path NativePath(const std::string& enginePath);

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder's path (engine form, "\" separated, no trailing separator).
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "\\" + relative; }

 private:
  std::string root_;
};

}  // namespace tav
