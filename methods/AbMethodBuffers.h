// The fixed buffers through which the methods' libraries see an item: its compressed bytes in
// pieces, never past the item's packed size, and its decoded bytes in pieces of at most
// kChunkSize, each written and followed by progress. Whatever an item's size, a codec holds
// these two buffers and its library's own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "../archive/AbCodec.h"

namespace tav {

// The compressed bytes of an item. What lies past PackedSize (the next entry, the central
// directory) is never read: a stream that would go on there is cut short.
class TAbPackedReader {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  TAbPackedReader(TAbCodecInput& input, int64_t packedSize);
  TAbPackedReader(const TAbPackedReader&) = delete;
  TAbPackedReader& operator=(const TAbPackedReader&) = delete;

  // The bytes read and not yet taken, after reading more where none are left; empty only at
  // the item's end (or where the source ends before it).
  std::span<const uint8_t> Peek() {
    if (Begin == End) Refill();
    return {Buffer.get() + Begin, End - Begin};
  }
  void Take(size_t count) { Begin += count; }
  // Whether no byte of the item is left, read or not.
  bool AtEnd() { return Peek().empty(); }
  // The next byte; false at the end.
  bool Next(uint8_t& byte) {
    if (Begin == End && (Refill(), Begin == End)) return false;
    byte = Buffer[Begin++];
    return true;
  }

 private:
  void Refill();

  TAbCodecInput& Input;
  int64_t Unread;  // of PackedSize, not yet read into the buffer
  std::unique_ptr<uint8_t[]> Buffer;
  size_t Begin = 0;
  size_t End = 0;
};

// The decoded bytes of an item, gathered into chunks. Output beyond the item's stated size is
// refused as corrupt data (the size is in the archive's directory and the CRC was computed
// over exactly that many bytes): a stream that goes on is never written out without end.
class TAbUnpackedWriter {
 public:
  // Large enough that a write and its progress cost little beside decoding the chunk, small
  // enough that the chunk is still in the cache when the CRC and the file's write read it.
  static constexpr size_t kChunkSize = 32 * 1024;

  // method names the codec in the message of refused output.
  TAbUnpackedWriter(TAbCodecOutput& output, int64_t expectedSize, std::string_view method);
  TAbUnpackedWriter(const TAbUnpackedWriter&) = delete;
  TAbUnpackedWriter& operator=(const TAbUnpackedWriter&) = delete;

  // The free part of the chunk; never empty (a full chunk is written out first).
  std::span<uint8_t> Free() {
    if (Filled == kChunkSize) Flush();
    return {Buffer.get() + Filled, kChunkSize - Filled};
  }
  void Commit(size_t count) { Filled += count; }
  // Writes out what the chunk holds and offers progress.
  void Flush();
  // Writes out what the chunk holds, then bytes decoded elsewhere with their CRC-32 (at most
  // 2 GiB), and offers progress.
  void WriteChecked(std::span<const uint8_t> data, uint32_t crc);
  // The bytes decoded so far, written out or not.
  int64_t Total() const { return Written + static_cast<int64_t>(Filled); }
  // How many more bytes the item's size allows (INT64_MAX where the size is not known).
  int64_t Room() const { return ExpectedSize < 0 ? INT64_MAX : ExpectedSize - Total(); }

 private:
  TAbCodecOutput& Output;
  const int64_t ExpectedSize;
  const std::string_view Method;
  std::unique_ptr<uint8_t[]> Buffer;
  size_t Filled = 0;
  int64_t Written = 0;
};

// Bytes as the messages of the methods show a memory size: whole MiB.
std::string AbMebibytes(uint64_t bytes);

}  // namespace tav
