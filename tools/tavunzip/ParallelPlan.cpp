#include "tools/tavunzip/ParallelPlan.h"

#include <algorithm>

#include "platform/SysUtils.h"

namespace tav {

unsigned ThreadCount(unsigned requested, unsigned cores, bool extracting, std::size_t files,
                     const std::function<int64_t(std::size_t)>& sizeOf) {
  unsigned threads = requested != 0 ? requested : std::max(1u, cores);
  if (!extracting && requested == 0) {
    // Testing: a worker's start, its own handle of the archive and its buffers cost about as
    // much as decoding a few MiB, so by default one thread more only for each 4 MiB of data
    // (an archive of tiny files is tested faster on one). Extraction's work per item is on
    // the file system, and is shared out however small the items are.
    constexpr int64_t kBytesPerExtraThread = int64_t{4} << 20;
    // The sizes are the archive's word: each counts up to what all threads would need.
    const int64_t enough = kBytesPerExtraThread * (threads - 1);
    int64_t bytes = 0;
    for (std::size_t k = 0; k < files; ++k) {
      if (bytes >= enough) break;
      bytes += std::clamp<int64_t>(sizeOf(k), 0, enough);
    }
    threads = static_cast<unsigned>(std::min<int64_t>(threads, 1 + bytes / kBytesPerExtraThread));
  }
  if (threads < 2 || files < 2) return 1;
  return static_cast<unsigned>(std::min<std::size_t>(threads, files));
}

std::string SameFileKey(const std::string& path) {
  std::string key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('\\', start), path.size());
    std::string component = path.substr(start, end - start);
    while (!component.empty() && (component.back() == '.' || component.back() == ' '))
      component.pop_back();
    if (!component.empty()) {
      if (!key.empty()) key += '\\';
      key += AnsiUpperCase(component);
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  return key;
}

bool TOutputClashes::Meets(const std::string& outputPath) {
  // Every folder of a key is in folders_ with the folders it lies in. Until a key is both an
  // output and a folder, a known folder's own folders are known too and none of them is an
  // output, so the look at an item's folders stops at the first one known: for the items of
  // one folder, that is its own.
  const std::string_view key = keys_.emplace_back(SameFileKey(outputPath));
  const bool isFolder = folders_.count(key) != 0;
  bool meets = isFolder || outputs_.count(key) != 0;
  for (std::size_t at = key.rfind('\\'); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : key.rfind('\\', at - 1)) {
    const std::string_view folder = key.substr(0, at);
    if (folders_.insert(folder).second || crossed_) {
      if (outputs_.count(folder) != 0) meets = crossed_ = true;
    } else {
      break;
    }
  }
  outputs_.insert(key);
  crossed_ = crossed_ || isFolder;
  return meets;
}

}  // namespace tav
