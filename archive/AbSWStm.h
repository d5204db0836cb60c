// TabSlidingWindowStream: a look-back window in front of an output stream.
//
// For a decoder that writes to a stream and reads back bytes it wrote a few KiB earlier, as
// reduce and implode do. The engine's own reduce and implode do not write through it: they
// keep that history in their output buffer (AbLegacyOutput.h). The window keeps the most
// recent 32 KiB to 40 KiB of the logical stream in five 8192-byte chunks and hands every
// chunk to the target stream, at its own absolute position, once it slides out of the window;
// Flush (and the destructor) write whatever the window still holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "../platform/Classes.h"

namespace tav {

class TabSlidingWindowStream : public TStream {
 public:
  static constexpr int32_t ChunkSize = 8192;
  static constexpr int32_t ChunkCount = 5;
  // The most a single Read or Write moves.
  static constexpr int32_t MaxTransfer = 32768;

  // Positions the target at 0: logical position 0 is the target's position 0.
  explicit TabSlidingWindowStream(TStream& target);
  // Writes the remaining window to the target when it holds unwritten data.
  ~TabSlidingWindowStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // Appends at the end of the stream; accepts at most 32768 bytes per call.
  int32_t Write(const void* buffer, int32_t count) override;
  // Any position inside the window (WindowStart up to the size) is allowed.
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return StreamSize; }
  // Writes every chunk of the window to the target; writing may go on afterwards.
  void Flush();

  int32_t GetWindowStart() const { return WindowStart; }
  int32_t GetHeadFill() const { return HeadFill; }

 private:
  void bsSlide();
  void bsWriteChunk(int32_t index);

  std::array<std::unique_ptr<uint8_t[]>, ChunkCount> Chunks;
  int32_t WindowStart = -(ChunkCount - 1) * ChunkSize;
  int32_t HeadFill = 0;
  int32_t CursorChunk = ChunkCount - 1;
  int32_t CursorOffset = 0;
  int32_t WindowOffset = (ChunkCount - 1) * ChunkSize;
  int32_t StreamSize = 0;
  bool Dirty = false;
  TStream& Target;
};

}  // namespace tav
