// The file writer of extraction: which stored names are safe, and how an item's file reaches
// the disk. A file whose name is free is created exclusively under that name; an existing file
// is replaced only once the new one has been fully written and checked, through a temporary
// file beside it and a rename that is written through. A file that fails (a full disk, a
// failed write or close, bad data) is removed, and an existing one stays exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AbArcTyp.h"
#include "../platform/Classes.h"

namespace tav {

// Raises EAbUnsafePath for a stored name (backslash separators) that would lead out of the
// extraction folder. Keeping the path: an absolute name, a drive or share (on Windows any
// ":"), or a ".." component, unless `parentsAllowed` (the user's explicit, unsafe choice:
// the name is then written where its ".." lead). Name part only: a name part of "." or "..".
void AbCheckStoredName(const std::string& name, bool restorePath, bool parentsAllowed = false);

// Makes a symbolic link at path (engine form) holding target as stored (relative or absolute),
// in a folder made and held open as TAbOutputFile::Open makes a file's: none of its folders
// below the first baseLength characters may be a link. A name taken by a file or a link is put
// to confirm (unset: replaced) and replaced by renaming a new link over the entry itself, never
// followed; a folder in the way fails the item. False where confirm declined. Raises
// EAbPathThroughLink, EFCreateError (with the system's code), or EAbException for the folder.
// Only where the system makes links (kMakesSymbolicLinks).
bool AbMakeLink(std::string path, std::size_t baseLength, const std::string& target,
                const TAbConfirmOverwriteEvent* confirm);

// Gives a folder below `base` (`folders`, engine form, as MakeFoldersBelow walks them) the
// permissions of a POSIX mode, and a last-write time (seconds since 1970 UTC), each where given.
// Where the system makes links, the folder is reached by the same walk that made it, held open,
// and changed through its descriptor: a folder that has gone or become a link since (or one
// on its way) is left alone, and nothing behind a link is changed.
void AbRestoreFolderMetadata(const std::string& base, const std::string& folders,
                             std::optional<uint32_t> permissions,
                             std::optional<int64_t> modified);

// One output file while it is written. Destroyed before Commit (an exception on its way), it
// closes and removes what it wrote. Its folder is held open from the check of its path to the
// rename (TOpenFolder): on POSIX a folder swapped for a link meanwhile is not written through.
class TAbOutputFile {
 public:
  // Opens the output for path (engine form, "\" separators), making its folder where the
  // options say so (eoCreateDirs; otherwise EAbNoSuchDirectory). The path's first baseLength
  // characters name the extraction's folder; a folder below it that is a symbolic link raises
  // EAbPathThroughLink (POSIX), whoever made it, and nothing is written through it. A new file
  // is created with the permissions createAs. An existing file, or a link in its place, is
  // first put to confirm (unset: replaced, the link itself and never its target); null when it
  // declines. A path that names a folder (ending in "\") fails as creating such a file
  // fails. Failures raise EFCreateError with the system's error code.
  static std::unique_ptr<TAbOutputFile> Open(std::string path, std::size_t baseLength,
                                             const TAbExtractOptions& options, uint32_t createAs,
                                             const TAbConfirmOverwriteEvent* confirm);
  ~TAbOutputFile();
  TAbOutputFile(const TAbOutputFile&) = delete;
  TAbOutputFile& operator=(const TAbOutputFile&) = delete;

  // The file being written, and its name (the output's own, or the temporary one).
  TFileStream& File() { return *Stream; }
  const std::string& WrittenPath() const { return Written; }

  // Closes the file with its check and, for a temporary file, renames it over the output.
  // Raises EWriteError or EFCreateError (with the system's code and the output's path); the
  // file is then removed when the writer goes.
  void Commit();

 private:
  struct TMadeByOpen {};

 public:
  TAbOutputFile(TMadeByOpen, std::unique_ptr<TFileStream> stream,
                std::shared_ptr<const TOpenFolder> folder, std::string writtenName,
                std::string targetName);

 private:
  std::unique_ptr<TFileStream> Stream;
  std::shared_ptr<const TOpenFolder> Folder;  // where both names are
  std::string WrittenName;  // the file this writer made
  std::string TargetName;   // the output it replaces; empty when WrittenName is the output
  std::string Written;      // WrittenName's path
  bool Committed = false;
};

}  // namespace tav
