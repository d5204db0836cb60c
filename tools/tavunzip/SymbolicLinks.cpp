#include "tools/tavunzip/SymbolicLinks.h"

#include <exception>
#include <random>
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

[[noreturn]] void CannotCreate(const std::string& path, int32_t code) {
  throw EFCreateError(
      Format("Cannot create file \"%s\". %s", path.c_str(), SysErrorMessage(code).c_str()), code,
      path);
}

// A free name beside the output for the link that replaces it.
std::string TemporaryLinkName(const std::string& folder) {
  std::mt19937 generator{std::random_device{}()};
  for (;;) {
    const std::string candidate =
        folder + Format("~tav%08x.lnk", static_cast<unsigned>(generator()));
    if (!PathTaken(candidate)) return candidate;
  }
}

}  // namespace

void TArchiveLinks::Note(const TAbZipItem& item, const std::string& name) {
  if (MadeAsLink(item)) names_.insert(name);
}

bool TArchiveLinks::Below(const std::string& name) const {
  if (names_.empty()) return false;
  for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1))
    if (names_.count(name.substr(0, end)) != 0) return true;
  return false;
}

bool MadeAsLink(const TAbZipItem& item) { return kMakesSymbolicLinks && AbIsSymbolicLink(item); }

std::string ReadLinkTarget(TSession& session, TAbZipItem& item) {
  AbCheckStoredName(EnginePath(item.GetFileName()), !session.GetOptions().junkPaths);
  TMemoryStream data;
  const TAbItemOutcome read = session.Extractor().ToStream(item, data);
  if (read.Kind != TAbOutcomeKind::Done) std::rethrow_exception(read.Failure.Error);
  const std::vector<unsigned char>& bytes = data.Bytes();
  std::string target(bytes.begin(), bytes.end());
  if (target.empty() || target.size() > kLongestTarget || target.find('\0') != std::string::npos)
    throw EAbException("Cannot extract file - not a symbolic link's target");
  return target;
}

void MakeLink(TSession& session, TQuestions& questions, TAbZipItem& item,
              const std::string& target) {
  const bool junkPaths = session.GetOptions().junkPaths;
  const std::string stored = EnginePath(item.GetFileName());
  AbCheckStoredName(stored, !junkPaths);
  const std::string name = AbLocalFileName(junkPaths ? ExtractFileName(stored) : stored);

  const std::string& base = session.Settings().BaseDirectory;
  std::string folders = ExtractFilePath(name);
  if (!folders.empty()) folders.pop_back();
  if (const int32_t code = MakeFoldersBelow(base, folders, true); code != 0) {
    if (IsLinkOnPathError(code)) throw EAbPathThroughLink();
    CannotCreate(session.OutputPath(stored), code);
  }

  std::string path = session.OutputPath(stored);
  if (!PathTaken(path)) {
    if (const int32_t code = MakeSymbolicLink(target, path); code != 0) CannotCreate(path, code);
    return;
  }
  if (DirectoryExists(path) && !IsSymbolicLink(path))
    throw EAbException("Cannot extract file - a folder of that name is in the way");
  bool replace = true;
  questions.ConfirmOverwrite(path, replace);
  if (!replace) return;
  // A rename swaps the entry itself: the file or link that was there goes, and nothing is
  // written through it.
  const std::string temporary = TemporaryLinkName(ExtractFilePath(path));
  if (const int32_t code = MakeSymbolicLink(target, temporary); code != 0)
    CannotCreate(path, code);
  if (!RenameFileReplacing(temporary, path)) {
    const int32_t code = GetLastOSError();
    FileDelete(temporary);
    CannotCreate(path, code);
  }
}

}  // namespace tav
