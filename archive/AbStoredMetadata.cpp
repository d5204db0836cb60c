/*
 * Decodes permissions, symbolic links and modification times from an entry's attributes and extra
 * field. The high byte of the version made by decides whether the upper half of the external
 * attributes counts as a Unix mode.
 */
#include "archive/AbStoredMetadata.h"

#include <ctime>

namespace tav {

std::optional<uint32_t> AbStoredPermissions(const TAbZipItem& item) {
  constexpr uint8_t kUnixHost = 3;
  constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
  const uint32_t mode = static_cast<uint32_t>(item.GetExternalFileAttributes()) >> 16;
  if (item.GetVersionMadeBy() >> 8 != kUnixHost || (mode & 0777) == 0 ||
      (mode & kTypeMask) == kSymbolicLink)
    return std::nullopt;
  // A mode of 0100755 gives 0755; the file type, setuid, setgid and sticky bits are dropped.
  return mode & 0777;
}

bool AbIsSymbolicLink(const TAbZipItem& item) {
  constexpr uint8_t kUnixHost = 3;
  constexpr uint32_t kTypeMask = 0170000, kSymbolicLink = 0120000;
  const uint32_t mode = static_cast<uint32_t>(item.GetExternalFileAttributes()) >> 16;
  return item.GetVersionMadeBy() >> 8 == kUnixHost && (mode & kTypeMask) == kSymbolicLink;
}

std::optional<int64_t> AbExtendedModificationTime(const TAbZipItem& item) {
  // Flags (bit 0: a modification time follows), then the time, signed 32 bits.
  const auto block =
      AbFindExtraFieldBlock(item.ExtraFieldBytes(), AbZipExtendedTimestampId);
  if (!block || block->size() < 5 || ((*block)[0] & 1) == 0) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(block->data() + 1);
  const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  // The signed step matters for times before 1970: 0xFFFFFFFF becomes -1, not 4294967295.
  return static_cast<int32_t>(value);
}

int64_t AbModificationTime(const TAbZipItem& item) {
  if (const std::optional<int64_t> exact = AbExtendedModificationTime(item)) return *exact;
  const unsigned date = item.GetLastModFileDate(), time = item.GetLastModFileTime();
  std::tm local{};
  // MS-DOS years count from 1980 and tm_year from 1900, so a stored 44 becomes 124, the year 2024.
  // Months go from 1-based to 0-based, and seconds are stored halved.
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  // A negative value has mktime work out whether daylight saving time applied.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

}  // namespace tav
