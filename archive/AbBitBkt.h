// TAbBitBucketStream: a ring buffer that swallows any amount of written data and keeps only
// the most recent part readable. Testing an item decodes into one of these.
#pragma once

#include <cstdint>
#include <memory>

#include "../platform/Classes.h"

namespace tav {

class TAbBitBucketStream : public TStream {
 public:
  // The ring holds the requested size (4096, 8192 or 32768; any other value means 32768)
  // plus 1024 bytes.
  explicit TAbBitBucketStream(uint32_t size);
  ~TAbBitBucketStream() override;

  // All or nothing: raises EAbBBSReadTooManyBytes when count exceeds the capacity or the
  // bytes between the position and the end.
  int32_t Read(void* buffer, int32_t count) override;
  // Appends whatever the position; raises EAbBBSWriteTooManyBytes above the capacity.
  int32_t Write(const void* buffer, int32_t count) override;
  // Only positions whose bytes are still in the ring (or the end) can be reached.
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return TotalWritten; }

  int32_t GetCapacity() const { return Capacity; }

 private:
  std::unique_ptr<uint8_t[]> Ring;
  int32_t Capacity;
  int32_t ReadOffset = 0;
  int32_t LogicalPosition = 0;
  int32_t TotalWritten = 0;
  int32_t WriteOffset = 0;
};

}  // namespace tav
