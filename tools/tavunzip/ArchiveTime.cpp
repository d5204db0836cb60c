/*
 * Takes the latest modification time among the selected items that are not folders and sets it on
 * the archive file itself.
 */
#include "tools/tavunzip/ArchiveTime.h"

#include <algorithm>
#include <optional>

#include "archive/AbStoredMetadata.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/Session.h"

namespace tav {

int StampArchive(TSession& session, const std::vector<int32_t>& selected) {
  // Stays empty until the first item, so no time value has to mean "none".
  std::optional<int64_t> newest;
  for (const int32_t i : session.FileItems(selected)) {
    const int64_t modified = AbModificationTime(session.Item(i));
    newest = newest ? std::max(*newest, modified) : modified;
  }
  if (!newest) return kNoMatch;
  if (const int32_t code = FileSetModified(session.ArchivePath(), *newest); code != 0) {
    // Shown even when quiet, which silences only the success line below.
    ConsolePrint(TConsoleStream::Error, "tavunzip: cannot set the time of %s: %s\n",
                 session.ShownArchive(), SysErrorMessage(code).c_str());
    return kWarning;
  }
  if (session.GetOptions().quiet == 0)
    ConsolePrint(TConsoleStream::Output, "Updated time stamp for %s.\n", session.ShownArchive());
  return kOk;
}

}  // namespace tav
