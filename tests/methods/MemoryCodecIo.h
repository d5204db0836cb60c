// A codec's input and output in memory, for the methods' tests and fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/AbCodec.h"
#include "archive/AbCrc32.h"

namespace tav::test {

// The bytes given, then the end of the source.
class TBytesInput final : public TAbCodecInput {
 public:
  explicit TBytesInput(const std::vector<uint8_t>& data) : Data(data) {}
  int32_t Read(uint8_t* buffer, int32_t count) override {
    const size_t n = std::min<size_t>(static_cast<size_t>(count), Data.size() - Position);
    std::copy_n(Data.data() + Position, n, buffer);
    Position += n;
    return static_cast<int32_t>(n);
  }
  int64_t Available() override { return static_cast<int64_t>(Data.size() - Position); }

 private:
  const std::vector<uint8_t>& Data;
  size_t Position = 0;
};

// Keeps what is written; remembers whether every CRC handed over with bytes was theirs.
class TKeptOutput final : public TAbCodecOutput {
 public:
  void Write(const uint8_t* data, int32_t count) override {
    Kept.insert(Kept.end(), data, data + count);
  }
  void WriteChecked(const uint8_t* data, int32_t count, uint32_t crc) override {
    uint32_t own = 0xFFFFFFFF;
    AbUpdateCRC(own, data, static_cast<uint32_t>(count));
    CrcsRight = CrcsRight && ~own == crc;
    Write(data, count);
  }
  void Progress() override {}

  std::vector<uint8_t> Kept;
  bool CrcsRight = true;
};

}  // namespace tav::test
