// The output of reduce and implode: the decoded bytes go to one linear buffer that is also the
// history the copies read from, and reach the codec's output in batches of SendSize bytes (the
// last one shorter), with progress offered after each batch. The history starts as MaxDistance
// zeros, which a match reaching before the first byte reads. Once SlideAt bytes have been
// sent, the last MaxDistance of them and what is not yet sent move to the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "AbCodec.h"
#include "detail/AbUnZPrcDetail.h"

namespace tav {

class TAbLegacyOutput {
 public:
  static constexpr ptrdiff_t MaxDistance = 8192;  // implode's 8 KiB dictionary; reduce: 4096
  // Implode: 63 + 255 plus the minimum match, which is the tree count (a byte); reduce: 258.
  static constexpr ptrdiff_t MaxLength = 63 + 255 + 255;

  // output is not owned.
  explicit TAbLegacyOutput(TAbCodecOutput& output);
  ~TAbLegacyOutput();
  TAbLegacyOutput(const TAbLegacyOutput&) = delete;
  TAbLegacyOutput& operator=(const TAbLegacyOutput&) = delete;

  // Bytes produced so far.
  int64_t Total() const { return Written + static_cast<int64_t>(Pos - Sent); }

  void Literal(uint8_t b) {
    Buf[Pos++] = b;
    if (Pos >= Limit) Settle();
  }

  // Repeats length bytes (up to MaxLength) from distance bytes back (1 to MaxDistance).
  void Copy(uint32_t distance, uint32_t length) {
    if (length == 0) return;
    CopyBack(Buf.get() + Pos, distance, length);
    Pos += length;
    if (Pos >= Limit) Settle();
  }

  // Runs a decoding loop; on every way out what was decoded is written.
  template <class Body>
  void Run(Body&& body) {
    AbUnZPrcDetail::RunThenFinish(body, [this] { SendRest(); });
  }

 private:
  static constexpr ptrdiff_t SendSize = 32768;
  // Sent reaches SlideAt after two batches: the slide moves MaxDistance bytes (and a match's
  // worth at most) for every 64 KiB produced.
  static constexpr ptrdiff_t SlideAt = MaxDistance + 2 * SendSize;
  // CopyBack writes up to 7 bytes past a copy; they lie past the write position, where
  // nothing is read before it is written.
  static constexpr ptrdiff_t CopyOverrun = 7;
  // A write starts below Limit, which lies at most SendSize past a Sent below SlideAt.
  static constexpr ptrdiff_t BufferSize = SlideAt + SendSize + MaxLength + CopyOverrun;

  // Copies length (at least 1) bytes from distance bytes back, where overlapping copies
  // repeat the bytes they have just written; may write CopyOverrun bytes further.
  static void CopyBack(uint8_t* to, uint32_t distance, uint32_t length);

  // Sends a full batch, offers progress and slides the buffer back when it is due. Out of
  // line, so that the decoding loops take Literal and Copy inline.
  [[gnu::noinline]] void Settle();
  void Send(int32_t count);
  void SendRest();

  TAbCodecOutput& Output;
  int64_t Written = 0;
  std::unique_ptr<uint8_t[]> Buf;
  ptrdiff_t Pos = MaxDistance;   // next write position
  ptrdiff_t Sent = MaxDistance;  // bytes before it have been written to the output
  ptrdiff_t Limit = MaxDistance + SendSize;
};

inline void TAbLegacyOutput::CopyBack(uint8_t* to, uint32_t distance, uint32_t length) {
  const uint8_t* from = to - distance;
  uint8_t* const end = to + length;
  if (distance >= 8) {
    // Each eight-byte piece reads bytes written before it.
    do {
      std::memcpy(to, from, 8);
      to += 8;
      from += 8;
    } while (to < end);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    do {
      *to++ = *from++;
    } while (to < end);
  }
}

}  // namespace tav
