// Test support for the decompression engine: an LSB-first bit writer for hand-built streams
// and a runner that decodes packed bytes with one method into memory.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbUnZPrc.h"
#include "archive/AbUnzipHelper.h"
#include "platform/Classes.h"

namespace tav {

namespace unzprc {

// Packs values least significant bit first, as every ZIP method reads them.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (count_ % 8 == 0) bytes_.push_back('\0');
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (count_ % 8)));
      ++count_;
    }
    return *this;
  }
  // A Huffman code, most significant bit first (deflate's codes and Shannon-Fano codes).
  BitWriter& Code(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Put((code >> i) & 1, 1);
    return *this;
  }
  BitWriter& AlignToByte() {
    count_ = (count_ + 7) / 8 * 8;
    return *this;
  }
  BitWriter& Bytes(const std::string& raw) {
    AlignToByte();
    bytes_ += raw;
    count_ += static_cast<int64_t>(raw.size()) * 8;
    return *this;
  }
  const std::string& Str() const { return bytes_; }

 private:
  std::string bytes_;
  int64_t count_ = 0;
};

// Fixed-code literal/length symbols (RFC 1951, 3.2.6).
inline void FixedLiteral(BitWriter& w, uint32_t v) {
  if (v < 144)
    w.Code(0x30 + v, 8);
  else if (v < 256)
    w.Code(0x190 + v - 144, 9);
  else if (v < 280)
    w.Code(v - 256, 7);
  else
    w.Code(0xC0 + v - 280, 8);
}

// A raw deflate stream of one final fixed block holding the data as literals.
inline std::string DeflateLiterals(const std::string& data) {
  BitWriter w;
  w.Put(1, 1).Put(1, 2);
  for (const char ch : data) FixedLiteral(w, static_cast<uint8_t>(ch));
  FixedLiteral(w, 256);
  return w.Str();
}

inline std::string Contents(TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

struct Decoded {
  std::string output;
  uint32_t crc = 0;
};

struct Settings {
  uint8_t method = 8;
  int32_t expectedSize = 0;
  uint8_t dictionary = 0;
  uint8_t treeCount = 0;
};

// Runs Execute over the packed bytes, which make up the whole item.
inline Decoded Decode(const std::string& packed, const Settings& settings) {
  TMemoryStream input;
  if (!packed.empty()) input.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
  input.SetPosition(0);
  TStream* source = &input;
  TMemoryStream output;
  TAbUnzipHelper helper(source, &output);
  helper.Method = settings.method;
  helper.PackedSize = static_cast<int32_t>(packed.size());
  helper.ExpectedSize = settings.expectedSize;
  helper.Dictionary = settings.dictionary;
  helper.TreeCount = settings.treeCount;
  Decoded result;
  result.crc = helper.Execute();
  result.output = Contents(output);
  return result;
}

}  // namespace unzprc

}  // namespace tav
