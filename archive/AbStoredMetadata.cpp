#include "archive/AbStoredMetadata.h"

std::optional<uint32_t> AbStoredPermissions(const TAbZipItem& item) {
  constexpr uint8_t kUnixHost = 3;
  constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
  const uint32_t mode = static_cast<uint32_t>(item.GetExternalFileAttributes()) >> 16;
  if (item.GetVersionMadeBy() >> 8 != kUnixHost || (mode & 0777) == 0 ||
      (mode & kTypeMask) == kSymbolicLink)
    return std::nullopt;
  return mode & 0777;
}

std::optional<int64_t> AbExtendedModificationTime(const TAbZipItem& item) {
  // Flags (bit 0: a modification time follows), then the time, signed 32 bits.
  const auto block =
      AbFindExtraFieldBlock(item.GetDirectoryEntry().ExtraField, AbZipExtendedTimestampId);
  if (!block || block->size() < 5 || ((*block)[0] & 1) == 0) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(block->data() + 1);
  const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(value);
}
