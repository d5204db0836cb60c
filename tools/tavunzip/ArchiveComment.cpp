#include "tools/tavunzip/ArchiveComment.h"

#include <algorithm>

#include "archive/Abziptyp.h"
#include "platform/SysUtils.h"
#include "archive/AbUtf8.h"

namespace tav {

namespace {

// Whether the archiver wrote its text in UTF-8, as far as the entries tell: an entry flagged
// UTF-8 (bit 11) says it did, whatever else the archive holds (such an archiver writes UTF-8;
// the flag is set only where a name needs it, so its other entries may look like DOS ones);
// otherwise one made on a host that stores OEM text says it did not; entries all made
// elsewhere (Unix and the rest store the bytes they have, which today are UTF-8) say it did.
bool WrittenInUtf8(const TAbZipArchive& archive) {
  bool oemHost = false;
  for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
    const TAbZipItem& item = *archive.GetItem(i);
    if ((item.GetGeneralPurposeBitFlag() & AbZipFlagUtf8Name) != 0) return true;
    oemHost = oemHost || AbStoresOemNames(item.GetVersionMadeBy());
  }
  return !oemHost;
}

}  // namespace

// The comment is taken as UTF-8 only when it is valid UTF-8 and the entries say the archiver
// wrote UTF-8: OEM text is seldom valid UTF-8 (an accented letter of CP437 is a lone byte from
// 0x80, which UTF-8 never has alone), but box-drawing pairs can be ("─│" is C4 B3, "ĳ" in
// UTF-8), and a DOS or Windows archiver's comment is OEM text however it reads. Text that is
// not valid UTF-8 is OEM text whoever wrote it, as the engine takes such names from Unix.
std::string ArchiveCommentText(const TAbZipArchive& archive) {
  const std::string comment = archive.GetZipFileComment();
  if (std::all_of(comment.begin(), comment.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return comment;
  if (IsValidUtf8(comment) && WrittenInUtf8(archive)) return Utf8ToAnsi(comment);
  return OemToAnsiText(comment);
}

}  // namespace tav
