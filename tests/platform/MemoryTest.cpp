#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Memory.h"

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

// The VmFlags line of the mapping that holds the address, or "" when none does.
std::string MappingFlags(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' '))
      inside = from <= wanted && wanted < to;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return "";
}

// The process's data segment as the data limit counts it, in bytes.
std::uint64_t DataSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
  return 0;
}

// Whether advice this process gives reaches the system and shows in the mapping's flags. Under
// an emulator of user programs (qemu-user, which runs the 32-bit suites) madvise is accepted and
// dropped, and /proc/self/smaps is the emulator's own account, without the kernel's flags.
bool AdviceShows() {
  constexpr std::size_t kSize = 4u << 20;
  void* area = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return false;
  const bool shows = madvise(area, kSize, MADV_HUGEPAGE) == 0 &&
                     MappingFlags(area).find(" hg") != std::string::npos;
  munmap(area, kSize);
  return shows;
}

}  // namespace

// A block asked for after the call comes from heap memory advised for large pages (where the
// system offers them at all), not from a mapping of its own with ordinary pages. (A small block
// may still reuse room the heap had freed before.)
TEST(Memory, LaterHeapBlocksLieInMemoryAdvisedForLargePages) {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream text;
  text << setting.rdbuf();
  std::ifstream pageSize("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  unsigned long long bytes = 0;
  if (!setting || text.str().find("[never]") != std::string::npos || !(pageSize >> bytes) ||
      bytes != (2u << 20))
    GTEST_SKIP() << "this system offers no transparent huge pages of 2 MiB";
  if (!AdviceShows()) GTEST_SKIP() << "advice on memory does not reach the system (an emulator)";
  MemoryUseLargePages();
  const std::vector<char> block(1 << 20);
  EXPECT_NE(MappingFlags(block.data()).find(" hg"), std::string::npos);
}

// Where a limit on the process's data leaves no room for the heap's whole stretch, the heap
// still grows by what is asked of it, as it would without the call.
TEST(Memory, AHeapLimitedBelowTheStretchStillGrows) {
  // A fresh process, in which the heap has not been stretched yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_DATA, &limit);
        limit.rlim_cur = DataSize() + (24 << 20);
        if (setrlimit(RLIMIT_DATA, &limit) != 0) std::exit(2);
        MemoryUseLargePages();
        // Small blocks, which the heap serves, 8 MiB of them.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 2048; ++i) blocks.push_back(std::make_unique<char[]>(4096));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif
