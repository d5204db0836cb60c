#include "archive/AbFileWriter.h"

#include <algorithm>
#include <random>
#include <type_traits>
#include <unordered_set>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUtils.h"
#include "platform/SysUtils.h"

namespace tav {

namespace {

// A path component that names a parent folder: "..", and, since Windows drops trailing dots
// and blanks from a component, anything made of dots and blanks with two or more dots.
bool AbIsParentComponent(const std::string& component) {
  int dots = 0;
  for (const char c : component) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

// A name for the temporary output file, free at the time of asking, in the given folder
// (empty: the current directory; otherwise ending in a separator).
std::string AbTempOutputName(const std::string& folder) {
  // One generator per thread, each seeded on its own: threads extracting into the same folder
  // then neither share a generator's state (a data race) nor draw the same names. It has
  // nothing to destroy, so it may be a thread_local (see archive/AbThreadSpares.h).
  static_assert(std::is_trivially_destructible_v<std::mt19937>);
  thread_local std::mt19937 generator{std::random_device{}()};
  for (;;) {
    const std::string candidate =
        folder + Format("~tav%08x.tmp", static_cast<unsigned>(generator()));
    if (!FileExists(candidate) && !DirectoryExists(candidate)) return candidate;
  }
}

// Removes a file this extraction made (a temporary file, or a new output file of an item
// that failed); a read-only attribute given to it is cleared first.
void AbDiscardOutput(const std::string& path) {
  FileSetAttr(path, faArchive);
  FileDelete(path);
}

// The folders this thread has found or made, where it keeps spares. An archive names the same
// folders again and again, and each item would otherwise ask the system about its folder. A
// folder removed since shows when a file in it cannot be created; it is then looked for (and
// made) again. The set is emptied now and then, so that a long-lived process does not gather
// names.
constexpr std::size_t kKnownOutputFoldersLimit = 4096;

// Makes sure the output folder exists (empty: the current directory); `trustKnown` false asks
// the system even for a folder seen before. False when the answer came from memory only. The
// folder's first `baseLength` characters name the extraction's folder, which is the caller's
// and may be reached through links; below it no folder may be a symbolic link, whether the
// archive made it or it was there before: a file written through one could land anywhere.
bool AbMakeOutputFolder(const std::string& folder, std::size_t baseLength,
                        const TAbExtractOptions& options, bool trustKnown) {
  if (folder.empty()) return true;
  TAbThreadSpares* spares = AbThreadSpares();
  if (trustKnown && spares && spares->KnownOutputFolders.count(folder) != 0) return false;
  std::string base = folder.substr(0, std::min(baseLength, folder.size()));
  if (base.size() > 1 && base.back() == '\\') base.pop_back();
  const std::string below = folder.substr(base.size());
  // The base, and every folder where the system makes no links, the classic way.
  const std::string& classic = kMakesSymbolicLinks ? base : folder;
  if (!classic.empty() && !AbDirectoryExists(classic)) {
    if (!options.Contains(eoCreateDirs)) throw EAbNoSuchDirectory();
    AbCreateDirectory(classic);
  }
  if (kMakesSymbolicLinks && !below.empty()) {
    const int32_t code = MakeFoldersBelow(base, below, options.Contains(eoCreateDirs));
    if (IsLinkOnPathError(code)) throw EAbPathThroughLink();
    if (code != 0 && !options.Contains(eoCreateDirs) && !AbDirectoryExists(folder))
      throw EAbNoSuchDirectory();
    if (code != 0) throw EInOutError(SysErrorMessage(code), code);
  }
  if (spares) {
    std::unordered_set<std::string>& known = spares->KnownOutputFolders;
    if (known.size() >= kKnownOutputFoldersLimit) known.clear();
    known.insert(folder);
  }
  return true;
}

}  // namespace

void AbCheckStoredName(const std::string& name, bool restorePath) {
  if (!restorePath) {
    const std::string part = ExtractFileName(name);
    if (part == "." || AbIsParentComponent(part)) throw EAbUnsafePath();
    return;
  }
  if (!name.empty() && name[0] == '\\') throw EAbUnsafePath();
  // On Windows a colon names a drive ("C:x") or a stream ("a.txt:s"), never a file's own
  // name; elsewhere it is a character like any other ("12:30 meeting.txt").
  if (kColonInPaths && name.find(':') != std::string::npos) throw EAbUnsafePath();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('\\', start);
    if (AbIsParentComponent(name.substr(start, end - start))) throw EAbUnsafePath();
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

TAbOutputFile::TAbOutputFile(TMadeByOpen, std::unique_ptr<TFileStream> stream,
                             std::string written, std::string target)
    : Stream(std::move(stream)), Written(std::move(written)), Target(std::move(target)) {}

TAbOutputFile::~TAbOutputFile() {
  if (Committed) return;
  Stream.reset();
  AbDiscardOutput(Written);
}

std::unique_ptr<TAbOutputFile> TAbOutputFile::Open(std::string path, std::size_t baseLength,
                                                   const TAbExtractOptions& options,
                                                   uint32_t createAs,
                                                   const TAbConfirmOverwriteEvent* confirm) {
  std::string folder = ExtractFilePath(path);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // A folder entry names no file: creating it fails as creating any such name does, once
  // its folder has been made.
  if (ExtractFileName(path).empty()) {
    AbMakeOutputFolder(folder, baseLength, options, false);
    TFileStream refused(path, fmCreate);
  }
  const bool folderAsked = AbMakeOutputFolder(folder, baseLength, options, true);

  // A name that nothing has yet protects nothing: the item is written to it directly, and
  // removed again if it fails. The exclusive creation is also the check that the name is
  // free, so a file that appeared since is not touched: it takes the road of an existing
  // file below, with its question. So does any other failure, which that road reports. A
  // folder taken from memory may have gone or changed since: it is asked for again first.
  TCreateNewResult created = TCreateNewResult::Failed;
  auto direct = TFileStream::CreateNew(path, created, createAs);
  if (!direct && created != TCreateNewResult::Exists && !folderAsked) {
    AbMakeOutputFolder(folder, baseLength, options, false);
    direct = TFileStream::CreateNew(path, created, createAs);
  }
  if (direct)
    return std::make_unique<TAbOutputFile>(TMadeByOpen{}, std::move(direct), path, std::string());

  // A link in the file's place (even one that leads nowhere) is asked about as a file is; it
  // is replaced by the rename below, never written through.
  bool replace = true;
  if ((FileExists(path) || IsSymbolicLink(path)) && confirm && *confirm) (*confirm)(path, replace);
  if (!replace) return nullptr;

  // The item goes to a temporary file beside the output; the output is replaced only once
  // the item has been decoded, checked and given its time and attributes. Until then an
  // existing file of that name stays exactly as it was.
  std::string tempPath = AbTempOutputName(ExtractFilePath(path));
  auto temporary = std::make_unique<TFileStream>(tempPath, fmCreate);
  return std::make_unique<TAbOutputFile>(TMadeByOpen{}, std::move(temporary), std::move(tempPath),
                                         std::move(path));
}

void TAbOutputFile::Commit() {
  if (Target.empty()) {
    Stream->Close();
    Committed = true;
    return;
  }
  // The rename may reach the disk before the data does: a power cut in between would leave an
  // empty or zero-filled file where the old one was (the update's installed program). So a
  // file that replaces another is on the disk first, and the rename is written through. A
  // file that replaces nothing loses nothing in a crash and is spared the wait.
  const bool replacing = FileExists(Target);
  if (replacing) {
    if (const int32_t code = FileFlush(Stream->GetHandle()); code != 0)
      throw EWriteError(Format("Cannot write file \"%s\". %s", Target.c_str(),
                               SysErrorMessage(code).c_str()),
                        code, Target);
  }
  Stream->Close();
  const bool renamed = replacing ? RenameFileReplacingDurably(Written, Target)
                                 : RenameFileReplacing(Written, Target);
  if (!renamed) {
    const int32_t code = GetLastOSError();
    throw EFCreateError(Format("Cannot create file \"%s\". %s", Target.c_str(),
                               SysErrorMessage(code).c_str()),
                        code, Target);
  }
  Committed = true;
}

}  // namespace tav
