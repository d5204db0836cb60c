/*
 * Handles the archive's link items in steps: TArchiveLinks remembers their names, ReadLinkTarget
 * extracts an item's data into memory as the target, and MakeLink creates the link there. Failures
 * leave both functions as exceptions. Names are kept and compared in engine form, with "\" between
 * folders.
 */
#include "tools/tavunzip/SymbolicLinks.h"

#include <exception>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbExtractor.h"
#include "archive/AbFileWriter.h"
#include "archive/AbLocalNames.h"
#include "archive/AbStoredMetadata.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/Questions.h"
#include "tools/tavunzip/Session.h"

namespace tav {

namespace {

// The longest target a link takes (POSIX's PATH_MAX, its end zero included); a longer "link"
// is no link a system made.
constexpr std::size_t kLongestTarget = 4095;

}  // namespace

void TArchiveLinks::Note(const TAbZipItem& item, const std::string& name) {
  if (MadeAsLink(item)) names_.insert(name);
}

bool TArchiveLinks::Below(const std::string& name) const {
  if (names_.empty()) return false;
  // Tests each leading folder: for "a\b\c" these are "a" and "a\b". The whole name is not tested,
  // so a link does not lie below itself.
  for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1))
    if (names_.count(name.substr(0, end)) != 0) return true;
  return false;
}

bool MadeAsLink(const TAbZipItem& item) { return kMakesSymbolicLinks && AbIsSymbolicLink(item); }

std::string ReadLinkTarget(TSession& session, TAbZipItem& item) {
  AbCheckStoredName(EnginePath(item.GetFileName()), !session.GetOptions().junkPaths,
                    session.GetOptions().parentFolders);
  TMemoryStream data;
  const TAbItemOutcome read = session.Extractor().ToStream(item, data);
  // The extractor reports a failure in its outcome; it is raised again here with its own type and
  // text.
  if (read.Kind != TAbOutcomeKind::Done) std::rethrow_exception(read.Failure.Error);
  const std::vector<unsigned char>& bytes = data.Bytes();
  std::string target(bytes.begin(), bytes.end());
  // A zero byte would end the target early wherever it is taken as a C string, so such data is
  // refused.
  if (target.empty() || target.size() > kLongestTarget || target.find('\0') != std::string::npos)
    throw EAbException("Cannot extract file - not a symbolic link's target");
  return target;
}

void MakeLink(TSession& session, TQuestions& questions, TAbZipItem& item,
              const std::string& target) {
  const std::string stored = EnginePath(item.GetFileName());
  AbCheckStoredName(stored, !session.GetOptions().junkPaths, session.GetOptions().parentFolders);
  const std::string& base = session.Settings().BaseDirectory;
  // The length of the target folder with its separator: "out" gives 4, "C:\" gives 3 as it ends in
  // one already, and an empty base gives 0.
  const std::size_t baseLength = base.empty() ? 0 : base.size() + (base.back() == '\\' ? 0 : 1);
  const TAbConfirmOverwriteEvent confirm = [&questions](std::string& path, bool& replace) {
    questions.ConfirmOverwrite(path, replace);
  };
  AbMakeLink(session.OutputPath(stored), baseLength, target, &confirm);
}

}  // namespace tav
