#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Memory.h"

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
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

}  // namespace

// A block asked for after the call comes from heap memory advised for large pages (where the
// system offers them at all), not from a mapping of its own with ordinary pages. (A small block
// may still reuse room the heap had freed before.)
TEST(Memory, LaterHeapBlocksLieInMemoryAdvisedForLargePages) {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream text;
  text << setting.rdbuf();
  if (!setting || text.str().find("[never]") != std::string::npos)
    GTEST_SKIP() << "this system offers no transparent huge pages";
  MemoryUseLargePages();
  const std::vector<char> block(1 << 20);
  EXPECT_NE(MappingFlags(block.data()).find(" hg"), std::string::npos);
}
#endif
