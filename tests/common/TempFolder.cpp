/*
 * Gives a test a private folder under tav-test-tmp in the current directory. The constructor
 * clears and creates it, and the destructor deletes it, both going through NativePath because
 * std::filesystem needs the system's own separators.
 */
#include "common/TempFolder.h"

#include <atomic>
#include <random>
#include <filesystem>
#include <string>

namespace tav {

namespace {
std::atomic<int> counter{0};
}  // namespace

std::filesystem::path NativePath(const std::string& enginePath) {
#ifdef _WIN32
  return std::filesystem::path(enginePath);
#else
  std::string path = enginePath;
  for (char& c : path)
    if (c == '\\') c = '/';
  return std::filesystem::path(path);
#endif
}

TempFolder::TempFolder() {
  const std::string base = ExpandFileName("tav-test-tmp");
  CreateDir(base);
  // Runners may share the folder: a random part keeps their test folders apart.
  static const unsigned runId = std::random_device{}();
  // The counter separates folders made within one process, where runId stays the same: 123-0, then
  // 123-1.
  root_ = base + "\\" + std::to_string(runId) + "-" + std::to_string(counter++);
  std::error_code ignored;
  std::filesystem::remove_all(NativePath(root_), ignored);
  CreateDir(root_);
}

TempFolder::~TempFolder() {
  // Errors go into this code instead of being thrown, as an exception leaving a destructor ends
  // the program.
  std::error_code ignored;
  // Read-only files would stop the removal on Windows.
  for (auto it = std::filesystem::recursive_directory_iterator(NativePath(root_), ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(NativePath(root_), ignored);
}

}  // namespace tav
