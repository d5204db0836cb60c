// What an entry stores about its file besides the data, as extraction restores it: the POSIX
// permissions of an entry made on Unix, and the exact modification time of the extended
// timestamp field. Everything here is read from the archive and should not be trusted.
#pragma once

#include <cstdint>
#include <optional>

#include "Abziptyp.h"

namespace tav {

// The POSIX permission bits stored with an entry made on Unix (the high 16 bits of its external
// attributes), or none: made elsewhere, no permission bits at all, or a symbolic link (kept as
// a plain file, which gets the default permissions).
std::optional<uint32_t> AbStoredPermissions(const TAbZipItem& item);
// Whether the entry is a symbolic link made on Unix (the file type S_IFLNK in the high 16 bits
// of its external attributes, as zip -y, 7-Zip and bsdtar store one); its data is the link's
// target.
bool AbIsSymbolicLink(const TAbZipItem& item);
// The modification time of the entry's extended timestamp field (0x5455) in seconds since 1970
// UTC, or none: no such field, or one without a modification time.
std::optional<int64_t> AbExtendedModificationTime(const TAbZipItem& item);
// The entry's modification time in seconds since 1970 UTC: that of the extended timestamp
// field where there is one, else the MS-DOS date and time, which are the local time of the
// machine that made the entry and are read as this machine's local time.
int64_t AbModificationTime(const TAbZipItem& item);

}  // namespace tav
