#include "archive/AbArena.h"

#include <algorithm>
#include <cstdint>

namespace tav {

namespace {

// Blocks double from the first size to the largest: a small archive takes a few KiB, a large
// one takes 1 MiB at a time, so that at most one block's unused end is wasted (and of that only
// what was touched counts as memory).
constexpr std::size_t kFirstBlock = 4 << 10;
constexpr std::size_t kLargestBlock = 1 << 20;

}  // namespace

void TAbArena::AddBlock(std::size_t size) {
  // A block starts at the alignment of any object (it comes from operator new[]).
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
  reserved_ += size;
  next_ = blocks_.back().get();
  left_ = size;
}

void TAbArena::Reserve(std::size_t size) {
  if (left_ < size) AddBlock(size);
}

void* TAbArena::Allocate(std::size_t size, std::size_t alignment) {
  const auto misalignment = reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1);
  const std::size_t padding = misalignment == 0 ? 0 : alignment - misalignment;
  if (next_ == nullptr || left_ < padding || left_ - padding < size) {
    const std::size_t grown = blocks_.empty() ? kFirstBlock : std::min(reserved_, kLargestBlock);
    AddBlock(std::max(grown, size));
    return Allocate(size, alignment);
  }
  std::byte* const at = next_ + padding;
  next_ = at + size;
  left_ -= padding + size;
  return at;
}

void TAbArena::Release() {
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
  reserved_ = 0;
}

}  // namespace tav
