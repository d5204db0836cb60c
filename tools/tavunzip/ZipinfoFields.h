// An entry's fields as zipinfo writes them, shared by its short lines and its verbose page:
// the hosts, the attributes of each host's kind, the times. Everything here comes from the
// archive and is only shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Console.h"

namespace tav {

class TAbZipItem;

// Hosts of "version made by" (its high byte) by number.
enum : unsigned {
  kHostFat = 0,
  kHostAmiga = 1,
  kHostVms = 2,
  kHostUnix = 3,
  kHostVmCms = 4,
  kHostHpfs = 6,
  kHostNtfs = 11,
  kHostAcorn = 13,
  kHostVfat = 14,
  kHostMvs = 15,
  kHostTheos = 18,
};

// Whether the host keeps DOS attributes (FAT, the OS/2 and Windows file systems, and the
// hosts whose zips write them): their attributes are shown as DOS's.
bool HostKeepsDosAttributes(unsigned host);

// ls's letters for a POSIX mode: the type, then rwx three times with the set-id and sticky
// bits in the execute places (s/S, t/T). `lockMark`: set-group-id without the group's execute
// bit is "l" (mandatory locking), as the verbose page shows it, rather than "S".
std::string UnixPermissions(uint32_t mode, bool lockMark = false);
// Amiga's protection bits: the type (0x800 a folder, 0x400 a file), then hold, script, pure,
// archived, read, write, execute, delete, each shown where its bit is set.
std::string AmigaPermissions(uint32_t bits);
// One VMS protection group from three POSIX bits: read R, write W, execute E, write D.
std::string VmsGroup(uint32_t bits);
// THEOS's eight rights, each shown where its bit is clear.
std::string TheosRights(uint32_t bits);

// Where the entry's Unicode Path block (0x7075) does not belong to its stored name (its CRC
// differs: another tool renamed the entry), zipinfo's warning on standard error; the stored
// name is the one shown then. On `stream`: zipinfo writes it on standard output where its
// listing ends with a totals line.
void WarnOfStaleUnicodePath(const TAbZipItem& item, TConsoleStream stream);

// The attributes column of zipinfo's short lines, for the entry's host (`name`: as shown).
std::string ListedPermissions(const TAbZipItem& item, std::string_view name);

// A time broken down as zipinfo shows it; the month may be out of range (MS-DOS fields).
struct TEntryTime {
  unsigned year, month, day, hour, minute, second;
};
// The modification time in seconds since 1970 that an extra block holds: the extended
// timestamp's, else the old Info-ZIP Unix block's (0x5855) or PKWARE's Unix block's (0x000d),
// which both give the access time and then the modification time.
std::optional<int64_t> ExtraModificationTime(const TAbZipItem& item);
// The MS-DOS date and time fields as stored.
TEntryTime DosTime(const TAbZipItem& item);
// Seconds since 1970 in the local zone, or in UTC; false where the system cannot break it down.
bool BreakDownTime(int64_t seconds, bool local, TEntryTime& when);
// "Jan".."Dec", or the month's number in three digits where it is out of range.
std::string MonthName(unsigned month);

}  // namespace tav
