// The compressed bytes of one item in blocks: a buffer over a codec's input that reads no
// further than the item's compressed size, and fails with EAbReadError where the input ends
// before it. Inflate reads through it in place (Data, Index, Count); the legacy bit reader
// keeps its own positions in the buffer (TopUp, NextBlock), so that its calls out of line
// never make a decoding loop keep its bits in memory; stored data go out block by block.
#pragma once

#include <cstdint>
#include <memory>

#include "AbCodec.h"

namespace tav {

class TAbCodecBlockInput {
 public:
  // Bytes read per block.
  static constexpr int32_t BlockSize = 4096;
  // Behind a block: inflate keeps up to 31 unread bytes in front of the next block, and its
  // 8-byte loads may reach past the last byte read. These bytes are zeros or bytes of this
  // item, never bytes an earlier item or block left there.
  static constexpr int32_t Slack = 32;

  // input is not owned; packedSize is the item's compressed size.
  TAbCodecBlockInput(TAbCodecInput& input, int64_t packedSize);
  ~TAbCodecBlockInput();
  TAbCodecBlockInput(const TAbCodecBlockInput&) = delete;
  TAbCodecBlockInput& operator=(const TAbCodecBlockInput&) = delete;

  const uint8_t* Data() const { return Buffer.get(); }
  // The next unread byte of Data and the end of what was read (Refill's positions).
  int32_t Index() const { return ReadIndex; }
  int32_t Count() const { return ReadCount; }
  int32_t Unread() const { return ReadCount - ReadIndex; }
  void SetIndex(int32_t index) { ReadIndex = index; }
  // Compressed bytes of the item not read yet.
  int64_t PackedLeft() const { return Left; }
  // How many bytes the next block may take: the compressed bytes left, at most room, and no
  // more than the input holds.
  int32_t Readable(int32_t room = BlockSize);

  // Moves the unread bytes (at most Slack - 1) to the front and reads the next block behind
  // them, clearing the Slack bytes that follow. False when no compressed bytes are left;
  // raises EAbReadError when the input ends before them.
  bool Refill();
  // Moves the keep bytes at from to the front and reads behind them what the input holds of
  // the item, up to BlockSize in all; returns how many bytes the buffer then holds, or -1 when
  // nothing more could be read (the buffer untouched). Never raises: an input that ends early
  // is raised by NextBlock when a byte is needed.
  int32_t TopUp(int32_t from, int32_t keep);
  // Reads the next block to the front of the buffer and returns its size; 0 when the item's
  // bytes are all read. Raises EAbReadError when the input ends before them.
  int32_t NextBlock();

 private:
  TAbCodecInput& Input;
  std::unique_ptr<uint8_t[]> Buffer;
  int64_t Left;
  int32_t ReadIndex = 0;
  int32_t ReadCount = 0;
};

}  // namespace tav
