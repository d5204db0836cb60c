/*
 * Keeps the tail of everything written in a ring, so that data of any length can pass through
 * while its last bytes stay readable. Write copies to WriteOffset, wraps at Capacity and moves the
 * reading position to the end. A reader therefore seeks back first: Seek turns the logical
 * position into a ReadOffset, from which Read copies one or two pieces.
 */
#include "archive/AbBitBkt.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"

namespace tav {

namespace {

constexpr uint32_t kDefaultSize = 32768;
constexpr int32_t kSlack = 1024;

inline void CopyPiece(uint8_t* to, const uint8_t* from, int32_t count) {
  if (count == 1)
    *to = *from;
  else if (count > 0)
    std::memcpy(to, from, static_cast<size_t>(count));
}

}  // namespace

TAbBitBucketStream::TAbBitBucketStream(uint32_t size) {
  if (size != 4096 && size != 8192 && size != 32768) size = kDefaultSize;
  Capacity = static_cast<int32_t>(size) + kSlack;
  // Not cleared: a read never reaches a byte that was not written. Testing an archive of small
  // files makes a bucket per item: the thread's last ring of the default size is used again.
  if (TAbThreadSpares* spares = AbThreadSpares(); spares && size == kDefaultSize)
    Ring = std::move(spares->BitBucketRing);
  if (!Ring) Ring = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Capacity));
}

// Only a ring of the default capacity is handed back, because the constructor takes the spare
// without checking its size.
TAbBitBucketStream::~TAbBitBucketStream() {
  if (TAbThreadSpares* spares = AbThreadSpares();
      spares && Capacity == static_cast<int32_t>(kDefaultSize) + kSlack)
    spares->BitBucketRing = std::move(Ring);
}

int32_t TAbBitBucketStream::Write(const void* buffer, int32_t count) {
  if (count > Capacity) throw EAbBBSWriteTooManyBytes(count);
  if (count <= 0) return count < 0 ? 0 : count;
  const auto* from = static_cast<const uint8_t*>(buffer);
  // A write that ends exactly at Capacity leaves WriteOffset there; the next one gets first = 0
  // and begins at the start of the ring.
  const int32_t first = std::min(count, Capacity - WriteOffset);
  CopyPiece(Ring.get() + WriteOffset, from, first);
  WriteOffset += first;
  if (first < count) {
    CopyPiece(Ring.get(), from + first, count - first);
    WriteOffset = count - first;
  }
  TotalWritten += count;
  LogicalPosition = TotalWritten;
  ReadOffset = WriteOffset;
  return count;
}

int32_t TAbBitBucketStream::Read(void* buffer, int32_t count) {
  if (count > Capacity) throw EAbBBSReadTooManyBytes(count);
  if (count <= 0) return 0;
  int32_t first;
  int32_t second = 0;
  if (WriteOffset >= ReadOffset) {
    first = std::min(count, WriteOffset - ReadOffset);
  } else {
    first = std::min(count, Capacity - ReadOffset);
    second = std::min(WriteOffset, count - first);
  }
  // Checked before anything is copied or moved, so a refused read leaves the position where it
  // was.
  if (count > first + second) throw EAbBBSReadTooManyBytes(count);
  auto* to = static_cast<uint8_t*>(buffer);
  CopyPiece(to, Ring.get() + ReadOffset, first);
  ReadOffset += first;
  LogicalPosition += first;
  if (second > 0) {
    CopyPiece(to + first, Ring.get(), second);
    ReadOffset = second;
    LogicalPosition += second;
  }
  return count;
}

int64_t TAbBitBucketStream::Seek(int64_t offset, int origin) {
  int64_t position;
  switch (origin) {
    case soFromBeginning:
      position = offset;
      break;
    case soFromCurrent:
      position = LogicalPosition + offset;
      break;
    case soFromEnd:
      if (offset == 0) {
        ReadOffset = WriteOffset;
        LogicalPosition = TotalWritten;
        return TotalWritten;
      }
      position = TotalWritten + offset;
      break;
    default:
      throw EAbBBSInvalidOrigin();
  }
  // Going back by exactly Capacity is refused too: ReadOffset would then equal WriteOffset, which
  // Read takes to mean that nothing is left.
  if (position <= static_cast<int64_t>(TotalWritten) - Capacity || position > TotalWritten)
    throw EAbBBSSeekOutsideBuffer();
  LogicalPosition = static_cast<int32_t>(position);
  const int32_t back = TotalWritten - LogicalPosition;
  // With Capacity 5120, WriteOffset 100 and back 300, ReadOffset becomes 100 + 5120 - 300 = 4920;
  // reading 300 bytes then takes 200 up to the end of the ring and 100 from its start.
  ReadOffset = back <= WriteOffset ? WriteOffset - back : WriteOffset + Capacity - back;
  return position;
}

}  // namespace tav
