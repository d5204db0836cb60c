// The plan of the parallel road, before any thread starts: how many threads decode the files,
// and which files must wait for the ones before them because their outputs meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tav {

// How many threads decode `files` files: `requested` (--threads), or with 0 one per core
// (`cores`, as std::thread::hardware_concurrency tells it: 0 for unknown), fewer to test little
// data (`extracting` false), the sizes coming from sizeOf(0..files-1); never more than the
// files, and 1 for fewer than two. Whether a question at the terminal keeps the run on one
// thread is the caller's to add.
unsigned ThreadCount(unsigned requested, unsigned cores, bool extracting, std::size_t files,
                     const std::function<int64_t(std::size_t)>& sizeOf);

// The key under which two output paths (engine form, "\" between folders) name the same file:
// empty and "." components dropped, trailing dots and blanks cut (Windows drops them), ASCII
// letters in one case (Windows and some POSIX file systems ignore case). Two keys may be equal
// for paths that differ on this system; the reverse must not happen.
std::string SameFileKey(const std::string& path);

// The output paths of a run's files, added in the archive's order, each told whether it meets
// an earlier one's: the same file, a file where the earlier one needs a folder, or a folder
// where the earlier one is a file. Such a file is written after the earlier ones, as one
// thread would write it.
class TOutputClashes {
 public:
  explicit TOutputClashes(std::size_t expected) { outputs_.reserve(expected); }
  TOutputClashes(const TOutputClashes&) = delete;
  TOutputClashes& operator=(const TOutputClashes&) = delete;

  // Whether the output path (engine form) meets one added before.
  bool Meets(const std::string& outputPath);

 private:
  // The sets hold views of the keys, which a deque keeps where they are.
  std::deque<std::string> keys_;
  std::unordered_set<std::string_view> outputs_, folders_;
  bool crossed_ = false;
};

}  // namespace tav
