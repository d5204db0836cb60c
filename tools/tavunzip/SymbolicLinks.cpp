#include "tools/tavunzip/SymbolicLinks.h"

#include <algorithm>
#include <random>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbFileWriter.h"
#include "archive/AbLocalNames.h"
#include "archive/AbStoredMetadata.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/EngineCalls.h"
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
  if (kMakesSymbolicLinks && AbIsSymbolicLink(item)) names_.insert(name);
}

bool TArchiveLinks::Below(const std::string& name) const {
  if (names_.empty()) return false;
  for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1))
    if (names_.count(name.substr(0, end)) != 0) return true;
  return false;
}

std::vector<int32_t> TakeLinkItems(TSession& session, std::vector<int32_t>& items) {
  std::vector<int32_t> links;
  if (!kMakesSymbolicLinks) return links;
  std::copy_if(items.begin(), items.end(), std::back_inserter(links),
               [&](int32_t i) { return AbIsSymbolicLink(session.Item(i)); });
  std::erase_if(items, [&](int32_t i) { return AbIsSymbolicLink(session.Item(i)); });
  return links;
}

void MakeLink(TSession& session, TQuestions& questions, TAbZipItem& item) {
  const bool junkPaths = session.GetOptions().junkPaths;
  const std::string stored = EnginePath(item.GetFileName());
  AbCheckStoredName(stored, !junkPaths);
  const std::string name = AbLocalFileName(junkPaths ? ExtractFileName(stored) : stored);

  // The target is the item's data, read and checked as any item's.
  TMemoryStream data;
  UnzipToStream(session.Archive(), item, data);
  const std::vector<unsigned char>& bytes = data.Bytes();
  const std::string target(bytes.begin(), bytes.end());
  if (target.empty() || target.size() > kLongestTarget || target.find('\0') != std::string::npos)
    throw EAbException("Cannot extract file - not a symbolic link's target");

  const std::string& base = session.Unzipper().GetBaseDirectory();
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
