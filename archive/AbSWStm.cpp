/*
 * Buffers the tail of an append-only stream so that recent output can be read back before and
 * after it reaches the target. New bytes go into the last of five chunks; when that is full, the
 * oldest chunk is written out and its buffer becomes the new last one. The logical position is
 * WindowStart plus WindowOffset, and the cursor chunk and offset hold the same place split in two.
 * After reading back, a caller must return to the end before it writes.
 */
#include "archive/AbSWStm.h"

#include <algorithm>
#include <cstring>

namespace tav {

namespace {

constexpr int32_t kHead = TabSlidingWindowStream::ChunkCount - 1;
constexpr int32_t kWindowBytes = kHead * TabSlidingWindowStream::ChunkSize;

// One-byte pieces are the common case of the legacy decoders' read-backs.
inline void CopyPiece(uint8_t* to, const uint8_t* from, int32_t count) {
  if (count == 1)
    *to = *from;
  else
    std::memcpy(to, from, static_cast<size_t>(count));
}

}  // namespace

TabSlidingWindowStream::TabSlidingWindowStream(TStream& target) : Target(target) {
  // WindowStart begins at -32768, so positions before 0 can be sought at first and read as these
  // zeros.
  for (auto& chunk : Chunks) chunk = std::make_unique<uint8_t[]>(ChunkSize);  // zero-filled
  Target.Seek(0, soFromBeginning);
}

TabSlidingWindowStream::~TabSlidingWindowStream() {
  if (Dirty) {
    try {
      Flush();
    } catch (...) {
      // A destructor must not throw; the owner calls Flush itself where a failure matters.
    }
  }
}

int32_t TabSlidingWindowStream::Read(void* buffer, int32_t count) {
  count = std::min(count, MaxTransfer);
  const int64_t position = static_cast<int64_t>(WindowStart) + WindowOffset;
  count = static_cast<int32_t>(std::min<int64_t>(count, StreamSize - position));
  if (count <= 0) return 0;
  auto* to = static_cast<uint8_t*>(buffer);
  // A read that ended on a chunk's edge leaves CursorOffset at ChunkSize; this piece is then 0
  // bytes long and the loop moves on to the next chunk.
  int32_t piece = std::min(count, ChunkSize - CursorOffset);
  CopyPiece(to, Chunks[CursorChunk].get() + CursorOffset, piece);
  int32_t done = piece;
  while (done < count) {
    ++CursorChunk;
    CursorOffset = 0;
    piece = std::min(count - done, ChunkSize);
    CopyPiece(to + done, Chunks[CursorChunk].get(), piece);
    done += piece;
  }
  CursorOffset += piece;
  WindowOffset += count;
  return count;
}

int32_t TabSlidingWindowStream::Write(const void* buffer, int32_t count) {
  if (static_cast<int64_t>(WindowStart) + WindowOffset != StreamSize)
    throw Exception("TabSlidingWindowStream.Write: Not at end of stream");
  count = std::min(count, MaxTransfer);
  if (count <= 0) return 0;
  const auto* from = static_cast<const uint8_t*>(buffer);
  int32_t piece = std::min(count, ChunkSize - HeadFill);
  CopyPiece(Chunks[kHead].get() + HeadFill, from, piece);
  Dirty = true;
  int32_t done = piece;
  // With HeadFill 8000 and count 10000, the pieces are 192, 8192 and 1616 bytes with a slide
  // before each of the last two; bsSlide zeroes HeadFill, so it ends at 1616.
  while (done < count) {
    bsSlide();
    piece = std::min(count - done, ChunkSize);
    CopyPiece(Chunks[kHead].get(), from + done, piece);
    done += piece;
  }
  HeadFill += piece;
  StreamSize += count;
  WindowOffset = kWindowBytes + HeadFill;
  CursorChunk = kHead;
  CursorOffset = HeadFill;
  // Sliding at once leaves room in the last chunk for the next Write. It comes last because
  // bsSlide sets the cursor anew.
  if (HeadFill == ChunkSize) bsSlide();
  return count;
}

int64_t TabSlidingWindowStream::Seek(int64_t offset, int origin) {
  int64_t position;
  switch (origin) {
    case soFromBeginning:
      position = offset;
      break;
    case soFromCurrent:
      position = static_cast<int64_t>(WindowStart) + WindowOffset + offset;
      break;
    case soFromEnd:
      position = StreamSize + offset;
      break;
    default:
      throw Exception("TabSlidingWindowStream.Seek: invalid origin");
  }
  // The lower bound is the window's start, not 0. Throwing here leaves the old position in place.
  if (position < WindowStart || position > StreamSize)
    throw Exception("TabSlidingWindowStream.Seek: invalid new position");
  WindowOffset = static_cast<int32_t>(position - WindowStart);
  // With 50000 bytes written, WindowStart is 16384; position 30000 gives offset 13616, which is
  // chunk 1, offset 5424.
  CursorChunk = WindowOffset / ChunkSize;
  CursorOffset = WindowOffset % ChunkSize;
  return position;
}

void TabSlidingWindowStream::Flush() {
  if (!Dirty) return;
  for (int32_t index = 0; index < ChunkCount; ++index) bsWriteChunk(index);
  // Cleared only after every chunk is written, so a failed Flush is tried again by the next one or
  // by the destructor.
  Dirty = false;
}

void TabSlidingWindowStream::bsSlide() {
  // Must precede the rotation, which turns this buffer into the new last chunk to be overwritten.
  // The rotation moves pointers, not bytes.
  bsWriteChunk(0);
  std::rotate(Chunks.begin(), Chunks.begin() + 1, Chunks.end());
  WindowStart += ChunkSize;
  HeadFill = 0;
  WindowOffset = kWindowBytes;
  CursorChunk = kHead;
  CursorOffset = 0;
}

void TabSlidingWindowStream::bsWriteChunk(int32_t index) {
  const int64_t position =
      static_cast<int64_t>(WindowStart) + static_cast<int64_t>(index) * ChunkSize;
  // Chunks before logical position 0 hold no stream data, so the first four slides write nothing
  // and the fifth writes at 0.
  if (position < 0) return;
  if (Target.Seek(position, soFromBeginning) == -1)
    throw Exception("TabSlidingWindowStream.bsWriteChunk: seek failed");
  // The last chunk may be partly filled; what lies past HeadFill is left over from earlier use.
  const int32_t count = index == kHead ? HeadFill : ChunkSize;
  if (Target.Write(Chunks[index].get(), count) != count) {
    // Still the window's own message, with the system's reason where the target is a file,
    // and as a write error, so that a full disk is told from bad data.
    const auto* file = dynamic_cast<const THandleStream*>(&Target);
    const int32_t code = file ? file->LastWriteError() : 0;
    std::string message = "TabSlidingWindowStream.bsWriteChunk: write failed";
    if (code != 0) message += ". " + SysErrorMessage(code);
    throw EWriteError(message, code);
  }
}

}  // namespace tav
