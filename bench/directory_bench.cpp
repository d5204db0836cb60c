// What loading an archive's central directory costs: the heap bytes the loaded archive holds per
// entry (glibc's count of allocated bytes, mallinfo2, after loading against before opening) and
// the time loading takes, median of the runs. Blocks the C library maps on their own count too. Usage: directory_bench archive.zip [runs]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/Abziptyp.h"

using namespace tav;

namespace {

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: directory_bench archive.zip [runs]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<double> seconds;
  std::size_t heldBytes = 0;
  int32_t entries = 0;
  for (int run = 0; run < runs; ++run) {
    const std::size_t before = HeapInUse();
    const auto start = std::chrono::steady_clock::now();
    TAbZipArchive archive(path, fmOpenRead | fmShareDenyNone);
    archive.Load();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    heldBytes = HeapInUse() - before;
    entries = archive.GetItemCount();
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("entries %d held_bytes %zu bytes_per_entry %.1f load_seconds %.4f\n", entries,
              heldBytes, entries > 0 ? static_cast<double>(heldBytes) / entries : 0.0,
              seconds[seconds.size() / 2]);
  return 0;
}
