// The one bit reader of shrink, reduce and implode: up to 64 bits at hand in a local buffer,
// refilled eight bytes at a time from the item's blocks, which it tops up before they run dry.
// Bits come least significant first. Everything here is inline, so the loops hold the bit
// state in registers; the block input's calls stay out of line.
//
// Invariant (as inflate's): the bits above Count are zero or the next input bits at their
// right place, so a refill may OR in bytes it has ORed before.
//
// Past the item's compressed bytes, reading goes on as the engine has always read there: a
// read that runs out repeats the bits the last byte still held when the read began (the whole
// byte where the read took all of it; nothing, so zeros, where the previous read ended on a
// byte boundary). Ended tells the loops that this has happened.
#pragma once

#include <cstdint>

#include "AbCodecBlockInput.h"
#include "detail/AbUnZPrcDetail.h"

namespace tav {

class TAbLegacyBitReader {
 public:
  explicit TAbLegacyBitReader(TAbCodecBlockInput& blocks) : Blocks(blocks) {}
  TAbLegacyBitReader(const TAbLegacyBitReader&) = delete;
  TAbLegacyBitReader& operator=(const TAbLegacyBitReader&) = delete;

  bool Ended() const { return InputEnded; }

  // Makes at least n bits (up to 56) available from the bytes at hand; false where the careful
  // path must take the step (fewer than eight bytes at hand: its Read tops them up, which keeps
  // the call out of the loops' fast path).
  bool Have(uint32_t n) { return Count >= n || Refill(false); }

  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(Buf & ((uint64_t{1} << n) - 1)); }
  void Drop(uint32_t n) {
    Buf >>= n;
    Count -= n;
  }
  uint32_t Take(uint32_t n) {
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // The next n bits (1 to 16), from wherever they are: the careful path.
  uint32_t Read(uint32_t n) {
    if (Count < n) Fill(n);
    return Take(n);
  }

 private:
  // Makes at least 56 bits available; false when fewer than eight bytes are at hand (after
  // topping the blocks up where topUp says so).
  bool Refill(bool topUp) {
    if (End - Next < 8) {
      if (!topUp) return false;
      const int32_t held = Blocks.TopUp(Next, End - Next);
      if (held < 0) return false;
      Next = 0;
      End = held;
      if (End < 8) return false;
    }
    Buf |= AbUnZPrcDetail::LoadLE64(Blocks.Data() + Next) << Count;
    Next += static_cast<int32_t>((63 - Count) >> 3);
    Count |= 56;
    return true;
  }

  // Adds bytes until n bits are at hand, one at a time near the end of the input.
  void Fill(uint32_t n) {
    if (Refill(true)) return;
    while (Count < n) {
      if (Next == End) {
        Next = 0;
        End = Blocks.NextBlock();
      }
      if (Next == End) {
        InputEnded = true;
        const uint64_t last = Count >= 8 ? (Buf >> (Count - 8)) & 0xFF : Buf;
        Buf |= last << Count;
      } else {
        Buf |= uint64_t{Blocks.Data()[Next++]} << Count;
      }
      Count += 8;
    }
  }

  TAbCodecBlockInput& Blocks;
  uint64_t Buf = 0;
  uint32_t Count = 0;
  int32_t Next = 0;
  int32_t End = 0;
  bool InputEnded = false;
};

}  // namespace tav
