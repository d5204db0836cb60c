// A codec's output a byte at a time: a buffer in front of TAbCodecOutput that writes when it is
// full and when it holds the item's last byte (as its expected size says), offering progress
// after every write.
#pragma once

#include <cstdint>
#include <memory>

#include "AbCodec.h"

namespace tav {

class TAbCodecByteOutput {
 public:
  static constexpr int32_t BufferSize = 32768;

  // output is not owned; expectedSize is the item's decoded size (0 or less: unknown).
  TAbCodecByteOutput(TAbCodecOutput& output, int64_t expectedSize);
  ~TAbCodecByteOutput();
  TAbCodecByteOutput(const TAbCodecByteOutput&) = delete;
  TAbCodecByteOutput& operator=(const TAbCodecByteOutput&) = delete;

  void WriteByte(uint8_t b) {
    Buffer[Fill++] = b;
    if (Fill == BufferSize || Written + Fill == ExpectedSize) Flush();
  }
  // Writes what the buffer holds, then offers progress (EAbUserAbort on abort).
  void Flush();

  // Bytes written and buffered.
  int64_t Total() const { return Written + Fill; }
  int32_t Filled() const { return Fill; }

  // A string of count bytes in one piece: when WritesWithoutFlush(count), the string may be
  // put at Tail (Room bytes are free there) and Commit(count) takes it, just as count
  // WriteByte calls would.
  bool WritesWithoutFlush(int32_t count) const {
    const int64_t total = Total();
    return Fill + count < BufferSize && !(total < ExpectedSize && total + count >= ExpectedSize);
  }
  uint8_t* Tail() { return Buffer.get() + Fill; }
  int32_t Room() const { return BufferSize - Fill; }
  void Commit(int32_t count) { Fill += count; }

 private:
  TAbCodecOutput& Output;
  const int64_t ExpectedSize;
  std::unique_ptr<uint8_t[]> Buffer;
  int64_t Written = 0;
  int32_t Fill = 0;
};

}  // namespace tav
