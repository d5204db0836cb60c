// The archive comment as text of this system.
#pragma once

#include <string>

namespace tav {

class TAbZipArchive;

// The archive comment (its bytes up to the first zero byte) in the system's 8-bit text, read
// as the engine reads the entries' names (see TAbZipItem::ConvertedName): UTF-8, or the OEM
// code page (CP437 on POSIX, the system's OEM code page on Windows). The comment carries no
// flag of its own, so the entries tell how the archiver wrote its text; see the .cpp.
std::string ArchiveCommentText(const TAbZipArchive& archive);

}  // namespace tav
