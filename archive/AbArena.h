// Storage for many small records that live and die together: the items of a loaded archive and
// their names. One allocation serves many records, and a record never moves.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tav {

class TAbArena {
 public:
  TAbArena() = default;
  TAbArena(const TAbArena&) = delete;
  TAbArena& operator=(const TAbArena&) = delete;

  // Room for `size` bytes at a multiple of `alignment` (a power of two no larger than
  // alignof(std::max_align_t)), uninitialised. It stays in place and valid until Release.
  void* Allocate(std::size_t size, std::size_t alignment);
  // Makes the next `size` bytes of allocations (alignment padding included) come from one
  // block, made now to that size unless the present block has the room: for a caller that
  // knows how much it will ask for, so that no block is left mostly unused.
  void Reserve(std::size_t size);
  // Frees every block. Objects placed in the arena must have been destroyed first.
  void Release();
  // Bytes asked of the system so far.
  std::size_t GetReserved() const { return reserved_; }

 private:
  void AddBlock(std::size_t size);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace tav
