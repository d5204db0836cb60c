// Shared by the fuzz targets: the input in an exactly sized heap buffer (a read one byte past
// it leaves the allocation and AddressSanitizer reports it), fields taken from its front, a
// read-only stream over it and an output stream that keeps nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Classes.h"

namespace tav {

namespace fuzz {

class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size)
      : bytes_(std::make_unique<uint8_t[]>(size)), size_(size) {
    if (size) std::memcpy(bytes_.get(), data, size);
  }
  const uint8_t* Data() const { return bytes_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

// Takes little-endian fields from the front of the input; past its end they read as 0.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  std::string Text(size_t length) {
    length = std::min(length, size_ - pos_);
    std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return text;
  }
  size_t Used() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A read-only stream over bytes it does not own; writing moves nothing.
class TFuzzInputStream : public TStream {
 public:
  TFuzzInputStream(const uint8_t* data, size_t size)
      : data_(data), size_(static_cast<int64_t>(size)) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || position_ >= size_) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t base = origin == soFromCurrent ? position_ : origin == soFromEnd ? size_ : 0;
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

// Accepts every write and keeps only the size, so that long outputs cost no memory; reads
// give nothing.
class TDiscardStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    if (count <= 0) return 0;
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t base = origin == soFromCurrent ? position_ : origin == soFromEnd ? size_ : 0;
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }

 private:
  int64_t position_ = 0;
  int64_t size_ = 0;
};

}  // namespace fuzz

}  // namespace tav
