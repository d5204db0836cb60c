#include "archive/AbFileWriter.h"

#include <algorithm>
#include <memory>
#include <random>
#include <type_traits>

#include "archive/AbExcept.h"
#include "archive/AbThreadSpares.h"
#include "archive/AbUtils.h"
#include "platform/SysUtils.h"

namespace tav {

namespace {

// A path component that names a parent folder: ".." alone. "..." or ".. " is an ordinary name
// on POSIX; Windows would drop the trailing dots and blanks and read "..", but a stored name
// reaches Windows only as AbLocalFileName maps it, with its last dot or blank made "_".
bool AbIsParentComponent(const std::string& component) { return component == ".."; }

// A name for a temporary output file, not yet taken when drawn; the caller creates it
// exclusively and draws again if it was taken meanwhile.
std::string AbTempOutputName() {
  // One generator per thread, each seeded on its own: threads extracting into the same folder
  // then neither share a generator's state (a data race) nor draw the same names. It has
  // nothing to destroy, so it may be a thread_local (see archive/AbThreadSpares.h).
  static_assert(std::is_trivially_destructible_v<std::mt19937>);
  thread_local std::mt19937 generator{std::random_device{}()};
  return Format("~tav%08x.tmp", static_cast<unsigned>(generator()));
}

// The output folder (empty: the current directory), made where it is missing and the options
// allow it, held open: the file is made in the folder that was checked, whatever happens to its
// path afterwards. The folder's first `baseLength` characters name the extraction's folder,
// which is the caller's and may be reached through links; below it no folder may be a symbolic
// link, whether the archive made it or it was there before: a file written through one could
// land anywhere.
//
// A thread that keeps spares remembers the last folder it opened, with how much of its path was
// trusted: an archive names the same folder for item after item. `trustKnown` false opens it
// anew; `fromMemory` says whether the folder came from memory, in which case it may have been
// removed since: that shows when a file cannot be made in it, and the caller then asks again
// without trusting memory.
std::shared_ptr<const TOpenFolder> AbOpenOutputFolder(const std::string& folder,
                                                      std::size_t baseLength,
                                                      const TAbExtractOptions& options,
                                                      bool trustKnown, bool& fromMemory) {
  TAbThreadSpares* spares = AbThreadSpares();
  const std::size_t trusted = std::min(baseLength, folder.size());
  fromMemory = trustKnown && spares && spares->LastOutputFolder &&
               spares->LastOutputFolderPath == folder && spares->LastOutputFolderTrusted == trusted;
  if (fromMemory) return spares->LastOutputFolder;
  std::string base = folder.substr(0, trusted);
  if (base.size() > 1 && base.back() == '\\') base.pop_back();
  const std::string below = folder.substr(base.size());
  // The base, and every folder where the system makes no links, the classic way.
  const std::string& classic = kMakesSymbolicLinks ? base : folder;
  if (!classic.empty() && !AbDirectoryExists(classic)) {
    if (!options.Contains(eoCreateDirs)) throw EAbNoSuchDirectory();
    AbCreateDirectory(classic);
  }
  TOpenFolder opened(folder, -1);
  if (kMakesSymbolicLinks) {
    const int32_t code =
        MakeFoldersBelow(base, below, options.Contains(eoCreateDirs), nullptr, &opened);
    if (IsLinkOnPathError(code)) throw EAbPathThroughLink();
    if (code != 0 && !options.Contains(eoCreateDirs) && !AbDirectoryExists(folder))
      throw EAbNoSuchDirectory();
    if (code != 0) throw EInOutError(SysErrorMessage(code), code);
  }
  auto shared = std::make_shared<const TOpenFolder>(std::move(opened));
  if (spares) {
    spares->LastOutputFolderPath = folder;
    spares->LastOutputFolderTrusted = trusted;
    spares->LastOutputFolder = shared;
  }
  return shared;
}

}  // namespace

void AbCheckStoredName(const std::string& name, bool restorePath, bool parentsAllowed) {
  if (!restorePath) {
    const std::string part = ExtractFileName(name);
    if (part == "." || AbIsParentComponent(part)) throw EAbUnsafePath();
    return;
  }
  if (!name.empty() && name[0] == '\\') throw EAbUnsafePath();
  // On Windows a colon names a drive ("C:x") or a stream ("a.txt:s"), never a file's own
  // name; elsewhere it is a character like any other ("12:30 meeting.txt").
  if (kColonInPaths && name.find(':') != std::string::npos) throw EAbUnsafePath();
  if (parentsAllowed) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('\\', start);
    if (AbIsParentComponent(name.substr(start, end - start))) throw EAbUnsafePath();
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

TAbOutputFile::TAbOutputFile(TMadeByOpen, std::unique_ptr<TFileStream> stream,
                             std::shared_ptr<const TOpenFolder> folder, std::string writtenName,
                             std::string targetName)
    : Stream(std::move(stream)),
      Folder(std::move(folder)),
      WrittenName(std::move(writtenName)),
      TargetName(std::move(targetName)),
      Written(Folder->PathOf(WrittenName)) {}

TAbOutputFile::~TAbOutputFile() {
  if (Committed) return;
  Stream.reset();
  DeleteInFolder(*Folder, WrittenName);
}

std::unique_ptr<TAbOutputFile> TAbOutputFile::Open(std::string path, std::size_t baseLength,
                                                   const TAbExtractOptions& options,
                                                   uint32_t createAs,
                                                   const TAbConfirmOverwriteEvent* confirm) {
  std::string folder = ExtractFilePath(path);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  const std::string name = ExtractFileName(path);
  bool fromMemory = false;
  // A folder entry names no file: creating it fails as creating any such name does, once
  // its folder has been made.
  if (name.empty()) {
    AbOpenOutputFolder(folder, baseLength, options, false, fromMemory);
    TFileStream refused(path, fmCreate);
  }
  std::shared_ptr<const TOpenFolder> opened =
      AbOpenOutputFolder(folder, baseLength, options, true, fromMemory);

  // A name that nothing has yet protects nothing: the item is written to it directly, and
  // removed again if it fails. The exclusive creation is also the check that the name is
  // free, so a file (or link) that appeared since is not touched: it takes the road of an
  // existing file below, with its question. So does any other failure, which that road
  // reports. A folder taken from memory may have gone or changed since: it is opened anew
  // first.
  TCreateNewResult created = TCreateNewResult::Failed;
  auto direct = TFileStream::CreateNewIn(*opened, name, created, createAs);
  if (!direct && created != TCreateNewResult::Exists && fromMemory) {
    opened = AbOpenOutputFolder(folder, baseLength, options, false, fromMemory);
    direct = TFileStream::CreateNewIn(*opened, name, created, createAs);
  }
  if (direct)
    return std::make_unique<TAbOutputFile>(TMadeByOpen{}, std::move(direct), std::move(opened),
                                           name, std::string());

  // A file or a link in the file's place (even one that leads nowhere) is asked about; it is
  // replaced by the rename below, never written through.
  bool replace = true;
  std::string target = name;
  if (FolderEntryIn(*opened, name) == TFolderEntry::Other && confirm && *confirm) {
    const std::string asked = path;
    (*confirm)(path, replace);
    if (!replace) return nullptr;
    // The one asked may name another file instead: the caller's own choice, folders and all,
    // which is taken as it is given.
    if (path != asked) {
      folder = ExtractFilePath(path);
      if (!folder.empty() && folder.back() == '\\') folder.pop_back();
      opened = AbOpenOutputFolder(folder, folder.size(), options, false, fromMemory);
      target = ExtractFileName(path);
    }
  }

  // The item goes to a temporary file beside the output; the output is replaced only once
  // the item has been decoded, checked and given its time and attributes. Until then an
  // existing file of that name stays exactly as it was.
  for (;;) {
    std::string tempName = AbTempOutputName();
    auto temporary = TFileStream::CreateNewIn(*opened, tempName, created);
    if (temporary)
      return std::make_unique<TAbOutputFile>(TMadeByOpen{}, std::move(temporary), std::move(opened),
                                             std::move(tempName), target);
    if (created == TCreateNewResult::Exists) continue;
    const int32_t code = GetLastOSError();
    const std::string tempPath = opened->PathOf(tempName);
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", tempPath.c_str(), SysErrorMessage(code).c_str()),
        code, tempPath);
  }
}

bool AbMakeLink(std::string path, std::size_t baseLength, const std::string& target,
                const TAbConfirmOverwriteEvent* confirm) {
  const auto folderOf = [](const std::string& of) {
    std::string folder = ExtractFilePath(of);
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
  };
  const auto cannotCreate = [&path](int32_t code) {
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", path.c_str(), SysErrorMessage(code).c_str()),
        code, path);
  };
  const TAbExtractOptions options{eoCreateDirs};
  bool fromMemory = false;
  std::shared_ptr<const TOpenFolder> opened =
      AbOpenOutputFolder(folderOf(path), baseLength, options, false, fromMemory);
  std::string name = ExtractFileName(path);
  switch (FolderEntryIn(*opened, name)) {
    case TFolderEntry::None:
      if (const int32_t code = MakeSymbolicLinkIn(*opened, name, target); code != 0)
        cannotCreate(code);
      return true;
    case TFolderEntry::Folder:
      throw EAbException("Cannot extract file - a folder of that name is in the way");
    case TFolderEntry::Other:
      break;
  }
  if (confirm && *confirm) {
    bool replace = true;
    const std::string asked = path;
    (*confirm)(path, replace);
    if (!replace) return false;
    // The caller's own choice of another name, folders and all, is taken as it is given.
    if (path != asked) {
      const std::string folder = folderOf(path);
      opened = AbOpenOutputFolder(folder, folder.size(), options, false, fromMemory);
      name = ExtractFileName(path);
    }
  }
  // A rename swaps the entry itself: the file or link that was there goes, and nothing is
  // written through it.
  std::string temporary = AbTempOutputName();
  while (FolderEntryIn(*opened, temporary) != TFolderEntry::None) temporary = AbTempOutputName();
  if (const int32_t code = MakeSymbolicLinkIn(*opened, temporary, target); code != 0)
    cannotCreate(code);
  if (const int32_t code = RenameInFolder(*opened, temporary, name, false); code != 0) {
    DeleteInFolder(*opened, temporary);
    cannotCreate(code);
  }
  return true;
}

void AbRestoreFolderMetadata(const std::string& base, const std::string& folders,
                             std::optional<uint32_t> permissions,
                             std::optional<int64_t> modified) {
  if (!kMakesSymbolicLinks) {
    const std::string path =
        base.empty() ? folders : (base.back() == '\\' ? base : base + "\\") + folders;
    if (permissions) FileSetPermissions(path, *permissions);
    if (modified) FileSetModified(path, *modified);
    return;
  }
  TOpenFolder opened;
  if (MakeFoldersBelow(base, folders, false, nullptr, &opened) != 0) return;
  if (permissions) FileSetPermissions(opened.Descriptor(), *permissions);
  if (modified) FileSetModified(opened.Descriptor(), *modified);
}

void TAbOutputFile::Commit() {
  if (TargetName.empty()) {
    Stream->Close();
    Committed = true;
    return;
  }
  // The rename may reach the disk before the data does: a power cut in between would leave an
  // empty or zero-filled file where the old one was (the update's installed program). So a
  // file that replaces another is on the disk first, and the rename is written through. A
  // file that replaces nothing loses nothing in a crash and is spared the wait.
  const std::string target = Folder->PathOf(TargetName);
  const bool replacing = FolderEntryIn(*Folder, TargetName) != TFolderEntry::None;
  if (replacing) {
    if (const int32_t code = FileFlush(Stream->GetHandle()); code != 0)
      throw EWriteError(
          Format("Cannot write file \"%s\". %s", target.c_str(), SysErrorMessage(code).c_str()),
          code, target);
  }
  Stream->Close();
  if (const int32_t code = RenameInFolder(*Folder, WrittenName, TargetName, replacing); code != 0)
    throw EFCreateError(
        Format("Cannot create file \"%s\". %s", target.c_str(), SysErrorMessage(code).c_str()),
        code, target);
  Committed = true;
}

}  // namespace tav
