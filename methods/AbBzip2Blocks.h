// bzip2 decoded a block at a time on several threads. A bzip2 block depends on nothing before
// it, so each is handed to libbz2 as a stream of its own (AbBzip2Blocks.cpp says how it is
// found and checked); what libbz2 decodes is written in the item's order, so a caller sees
// the same bytes, and the same error, as AbDecodeBzip2 gives on one thread.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "../archive/AbCodec.h"
#include "AbMethodBuffers.h"

namespace tav {

class TAbCodecThreads;

// What libbz2 allocates for a stream, kept for the next stream of the same thread or any
// other: each block of an item is a stream of its own, whose decoder asks for its tables (3.6
// MB at level 9) again, and memory touched for the first time costs more than decoding a
// small block. Holds at most what the decoders alive at once have asked for.
class TAbBzip2Memory {
 public:
  static void* Allocate(void* memory, int items, int size);
  static void Free(void* memory, void* address);

 private:
  std::mutex Lock;
  std::vector<std::unique_ptr<std::max_align_t[]>> Kept;  // each with its size in front
};

// One bzip2 stream's decompressor; each stream gets a fresh one, with memory from the memory
// given (which must outlive it), or from the heap.
class TAbBzip2Decoder {
 public:
  explicit TAbBzip2Decoder(TAbBzip2Memory* memory = nullptr);
  ~TAbBzip2Decoder() { BZ2_bzDecompressEnd(&Stream); }
  TAbBzip2Decoder(const TAbBzip2Decoder&) = delete;
  TAbBzip2Decoder& operator=(const TAbBzip2Decoder&) = delete;

  bz_stream Stream{};
};

// Where the sequential decoder reads: the item's packed bytes, or bytes put before them.
class TAbBzip2Source {
 public:
  virtual ~TAbBzip2Source() = default;
  // The bytes not yet taken; empty only at the end.
  virtual std::span<const uint8_t> Peek() = 0;
  virtual void Take(size_t count) = 0;
};

// bzip2 streams one after another, from source's position to its end, through libbz2 alone.
// firstStream: whether what starts there is the item's first stream (a stream that does not
// start as bzip2 is then "not bzip2 data", later "data after the end of the stream").
void AbDecodeBzip2Streams(TAbBzip2Source& source, TAbUnpackedWriter& unpacked, bool firstStream);

// AbDecodeBzip2 with the blocks decoded on threads of pool as well as this one, whatever the
// item's size; decodes on this thread alone where the pool has no place free.
void AbDecodeBzip2Blocks(const TAbCodecItem& item, TAbCodecInput& input, TAbCodecOutput& output,
                         TAbCodecThreads& pool);

}  // namespace tav
