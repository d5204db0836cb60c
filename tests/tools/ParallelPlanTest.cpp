#include "tools/tavunzip/ParallelPlan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tav;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

TEST(ParallelPlan, ThreadCount) {
  const struct {
    const char* what;
    unsigned requested;
    unsigned cores;
    bool extracting;
    std::vector<int64_t> sizes;
    unsigned threads;
  } cases[] = {
      {"a thread per core", 0, 8, true, std::vector<int64_t>(100, 10), 8},
      {"no more than the files", 0, 8, true, {1, 2, 3}, 3},
      {"cores unknown", 0, 0, true, {1, 2, 3}, 1},
      {"one file", 6, 8, true, {100 * kMiB}, 1},
      {"no file", 0, 8, true, {}, 1},
      {"as requested, past the cores", 12, 2, true, std::vector<int64_t>(20, 0), 12},
      {"as requested, tiny files tested", 4, 8, false, std::vector<int64_t>(20, 0), 4},
      // Testing by default: a thread more for each 4 MiB.
      {"tiny files tested on one", 0, 8, false, std::vector<int64_t>(1000, 1024), 1},
      {"20 MiB tested on six", 0, 8, false, std::vector<int64_t>(10, 2 * kMiB), 6},
      {"all cores for much data", 0, 8, false, std::vector<int64_t>(40, 4 * kMiB), 8},
      // The sizes are the archive's word: one huge item counts up to what all threads need,
      // and a negative one counts for nothing.
      {"one huge item", 0, 8, false, {int64_t{1} << 40, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"negative size", 0, 8, false, {-(int64_t{1} << 40), 4 * kMiB, 0}, 2},
  };
  for (const auto& c : cases) {
    const auto sizeOf = [&c](std::size_t k) { return c.sizes.at(k); };
    EXPECT_EQ(ThreadCount(c.requested, c.cores, c.extracting, c.sizes.size(), sizeOf), c.threads)
        << c.what;
  }
}

TEST(ParallelPlan, SameFileKey) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"docs\\Read Me.txt", "DOCS\\READ ME.TXT"},
      {"a\\\\.\\b", "A\\B"},
      {"\\a\\b\\", "A\\B"},
      {"a. \\b..", "A\\B"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SameFileKey(c.path), c.key) << c.path;
}

TEST(ParallelPlan, OutputsThatMeetAnEarlierOneWaitTheirTurn) {
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::vector<bool> meets;
  } cases[] = {
      {"apart", {"a", "b", "d\\a", "d\\b", "e\\d\\a"}, {false, false, false, false, false}},
      {"the same file", {"a", "b", "a"}, {false, false, true}},
      {"the same file, told as Windows tells it", {"d\\A.txt", "D\\a.txt. "}, {false, true}},
      {"a file where a folder was needed", {"d\\f", "d"}, {false, true}},
      {"a folder where a file was", {"d", "d\\f"}, {false, true}},
      {"a file deep under a file", {"a\\b", "a\\b\\c\\d"}, {false, true}},
      {"a folder of many items, then a file on it",
       {"x\\y\\z", "x\\y\\w", "x\\y"},
       {false, false, true}},
      // Once a key is both a file and a folder, the look at an item's folders goes on past a
      // known one: here "a\b" is known as a folder, and is a file too.
      {"past a known folder", {"a\\b\\c", "a\\b", "a\\b\\d\\e"}, {false, true, true}},
  };
  for (const auto& c : cases) {
    TOutputClashes clashes(c.paths.size());
    std::vector<bool> meets;
    for (const std::string& path : c.paths) meets.push_back(clashes.Meets(path));
    EXPECT_EQ(meets, c.meets) << c.what;
  }
}

}  // namespace
