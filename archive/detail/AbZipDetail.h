// What the ZIP records' units share, and nobody outside the engine needs: little-endian loads,
// the extra field's blocks and its ZIP64 values, reading a record's parts, the hosts that keep
// MS-DOS attributes, and what a header's method and flag bits say. Everything read here comes from
// the archive.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "archive/AbExcept.h"
#include "archive/Abziptyp.h"
#include "platform/Classes.h"

namespace tav {

namespace AbZipDetail {

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t load_le32s(const uint8_t* p) { return static_cast<int32_t>(load_le32(p)); }

// A 32-bit size or offset: unsigned.
inline int64_t load_le32u(const uint8_t* p) { return int64_t{load_le32(p)}; }

// A ZIP64 size, offset or count. Streams and items end below 2^63: a larger value is refused.
inline int64_t load_le64s(const uint8_t* p) {
  const uint64_t value = uint64_t{load_le32(p)} | (uint64_t{load_le32(p + 4)} << 32);
  if (value > static_cast<uint64_t>(INT64_MAX)) throw EAbZipInvalid();
  return static_cast<int64_t>(value);
}

// As AbFindExtraFieldBlock, over the field's bytes (empty when there is none).
inline std::optional<std::string_view> FindExtraBlock(std::string_view extra, uint16_t id) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t blockId = load_le16(bytes + at);
    const std::size_t length = load_le16(bytes + at + 2);
    if (at + 4 + length > extra.size()) break;
    if (blockId == id) return extra.substr(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

inline std::string_view ViewOf(const std::optional<std::string>& bytes) {
  return bytes ? std::string_view(*bytes) : std::string_view();
}

// One header field the ZIP64 extra field may stand for.
struct TZip64Value {
  int64_t& field;
  bool present;  // whether the extra field lists it
};

// Takes the values the ZIP64 extra field lists for the present fields, 8 bytes each in the
// given order; then passes over a 4-byte disk number when that is present too. Without the
// field nothing changes; a field too short for what it must list raises EAbZipInvalid.
inline void ApplyZip64Extra(std::string_view extra, std::initializer_list<TZip64Value> values,
                            bool diskPresent) {
  std::size_t needed = diskPresent ? 4 : 0;
  for (const TZip64Value& v : values) needed += v.present ? 8 : 0;
  if (needed == 0) return;
  const auto block = FindExtraBlock(extra, AbZip64ExtraFieldId);
  if (!block) return;
  if (block->size() < needed) throw EAbZipInvalid();
  const auto* p = reinterpret_cast<const uint8_t*>(block->data());
  for (const TZip64Value& v : values) {
    if (!v.present) continue;
    v.field = load_le64s(p);
    p += 8;
  }
}

// Reads a record's fixed part; a stream that ends first raises its read error.
template <std::size_t N>
inline std::array<uint8_t, N> ReadFixedPart(TStream& stream) {
  std::array<uint8_t, N> bytes{};
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(N));
  return bytes;
}

// Reads a variable part of `length` bytes.
inline std::string ReadVariablePart(TStream& stream, uint16_t length) {
  std::string bytes(length, '\0');
  if (length > 0) stream.ReadBuffer(bytes.data(), length);
  return bytes;
}

// A stored buffer as text: up to its first zero byte.
inline std::string AsText(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The MS-DOS directory attribute, in the low byte of the external attributes.
inline constexpr uint32_t kDosDirectoryAttribute = 0x10;

// Whether the host of "version made by" keeps MS-DOS attributes in the external attributes'
// low byte: MS-DOS, OS/2, and Windows (NTFS as the application note numbers it, and as
// Info-ZIP does; VFAT).
inline bool KeepsDosAttributes(uint16_t versionMadeBy) {
  return AbStoresOemNames(versionMadeBy) || (versionMadeBy >> 8) == 10;
}

// What a header's method number and flag bits say; a header and an item answer alike.
inline TAbZipCompressionMethod MethodOf(uint16_t method) {
  return static_cast<TAbZipCompressionMethod>(method & 0xFF);
}

inline TAbZipDeflationOption DeflationOptionOf(uint16_t method, uint16_t flag) {
  if (MethodOf(method) != cmDeflated) return doInvalid;
  const bool bit1 = (flag & AbZipFlagOption1) != 0;
  const bool bit2 = (flag & AbZipFlagOption2) != 0;
  if (bit1 && bit2) return doSuperFast;
  if (bit1) return doMaximum;
  if (bit2) return doFast;
  return doNormal;
}

inline TAbZipDictionarySize DictionarySizeOf(uint16_t method, uint16_t flag) {
  if (MethodOf(method) != cmImploded) return dsInvalid;
  return (flag & AbZipFlagOption1) != 0 ? ds8K : ds4K;
}

inline uint8_t TreeCountOf(uint16_t method, uint16_t flag) {
  if (MethodOf(method) != cmImploded) return 0;
  return (flag & AbZipFlagOption2) != 0 ? 3 : 2;
}

inline double CompressionRatioOf(int64_t compressedSize, int64_t uncompressedSize, bool encrypted) {
  double packed = static_cast<double>(compressedSize);
  if (encrypted) packed -= AbZipEncryptionHeaderSize;
  const auto unpacked = static_cast<double>(uncompressedSize);
  if (uncompressedSize <= 0) return 0.0;
  return 100.0 * (1.0 - packed / unpacked);
}

}  // namespace AbZipDetail

}  // namespace tav
