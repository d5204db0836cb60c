#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>  // also says which C library this is

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// Whether the system hands out transparent huge pages where they are asked for, of the size
// the heap is laid out for here. Elsewhere the heap keeps its usual settings.
bool LargePagesOffered() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  if (modes.find("[always]") == std::string::npos && modes.find("[madvise]") == std::string::npos)
    return false;
  std::ifstream size("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  unsigned long long bytes = 0;
  return (size >> bytes) && bytes == kLargePage;
}

// Makes the heap's next growth (by the pad set beforehand) and advises it for large pages.
// A large page is only used where a whole one, at a 2 MiB border, lies in the advised stretch
// and nothing of it was touched before the advice. So the growth is made by one block that
// reaches to within a header of the second border past the break (farther than the heap's free
// end, which starts a little below the break, can serve): it is kept for the whole run, never
// touched beyond its header, and held here, where a leak checker sees it. Then it is stretched
// in place, into the grown free end, to just before the border that follows it: the blocks the
// program asks for next start there. False where nothing was advised.
bool AdviseHeapStretch() {
  constexpr std::uintptr_t kHeaderRoom = 64;
  const auto breakBefore = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t size =
      (kLargePage - breakBefore % kLargePage) % kLargePage + kLargePage - kHeaderRoom;
  static void* spacer = std::malloc(size);
  auto start = reinterpret_cast<std::uintptr_t>(spacer);
  const auto breakAfter = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Nothing is advised unless the block came from the heap's break: an allocator that replaces
  // the C library's (a sanitizer's, say) serves blocks elsewhere, and its memory is left alone.
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (spacer == nullptr || pageSize <= 0 || start >= breakAfter) return false;
  // A block that fitted the free end as it was is left as it is: stretched, it would be
  // moved through a new block whose header lies past the border.
  if (breakAfter != breakBefore) {
    const std::uintptr_t border =
        (start + size + kHeaderRoom + kLargePage - 1) / kLargePage * kLargePage;
    if (void* const stretched = std::realloc(spacer, border - start - kHeaderRoom)) {
      spacer = stretched;
      start = reinterpret_cast<std::uintptr_t>(spacer);
    }
  }
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (start >= end) return false;
  const std::uintptr_t from = start - start % static_cast<std::uintptr_t>(pageSize);
  return madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE) == 0;
}

}  // namespace
#endif

void MemoryUseLargePages() {
#if defined(__linux__) && defined(__GLIBC__)
  if (!LargePagesOffered()) return;
  // Blocks up to this size come from the heap, too, not from mappings of their own, which
  // would be faulted in page by page each time.
  constexpr int kLargestHeapBlock = 32 << 20;
  // The heap's break moves once by this much address space, so that most of a run's blocks
  // come from one stretch of it, the one advised below (past it the heap grows as usual, with
  // ordinary pages). Only what is touched becomes memory, and the stretch is kept to the end.
  constexpr int kHeapStretch = 64 << 20;
  constexpr int kUsualThreshold = 128 << 10;  // the C library's own, for both settings below
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TOP_PAD, kHeapStretch);
  const bool advised = AdviseHeapStretch();
  // Later growth goes by the usual steps: a limit on the process's data, or strict accounting
  // of committed memory, may refuse a whole stretch where it grants the memory a run needs.
  mallopt(M_TOP_PAD, kUsualThreshold);
  if (advised)
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapStretch);
  else
    mallopt(M_MMAP_THRESHOLD, kUsualThreshold);
#endif
}
