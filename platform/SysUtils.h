// The run-time base the engine and the launcher stand on: the exception base and the
// platform's error kinds, file and directory functions, path splitting and code-page
// conversions. Paths use the engine's rules ("\" separates, and on Windows ":"); the POSIX
// backend turns "\" into "/" only where a path meets the operating system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tav {

// The exception base: holds its message. Every kind the system raises derives from it.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// An operating-system failure of a file or directory operation; ErrorCode is the system's own.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int32_t errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};

// A call of an operation that the class does not provide.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
};

// Builds an EInOutError from the last operating-system error (GetLastError / errno).
[[noreturn]] void RaiseLastOSError();
int32_t GetLastOSError();
std::string SysErrorMessage(int32_t errorCode);
// Whether a system error code says the disk (or the user's quota on it) is full.
bool IsDiskFullError(int32_t errorCode);
// Whether a system error code says the reader of a pipe has gone.
bool IsBrokenPipeError(int32_t errorCode);

// printf-style formatting of a message text ("%d", "%s").
std::string Format(const char* pattern, ...);

// File attributes, DOS values.
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeID = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one directory (its parent must exist); false on failure (GetLastOSError tells why).
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);
bool FileDelete(const std::string& path);
// Renames a file, replacing an existing target; false on failure.
bool RenameFileReplacing(const std::string& from, const std::string& to);
// The same, written through: when it returns, the rename itself has reached the disk
// (Windows: MOVEFILE_WRITE_THROUGH; POSIX: the target's folder is synced after the rename).
bool RenameFileReplacingDurably(const std::string& from, const std::string& to);
// Sends an open file's data to the disk (FlushFileBuffers / fsync); 0 on success, else the
// system error code.
int32_t FileFlush(intptr_t handle);
// The file's DOS attributes, or -1 when it cannot be read.
int32_t FileGetAttr(const std::string& path);
// Sets DOS attributes; 0 on success, else the system error code. POSIX honours faReadOnly only.
int32_t FileSetAttr(const std::string& path, int32_t attributes);
// The same for a file held open through `handle` at `path`; where the platform has POSIX
// permissions and `permissions` names some, the file gets exactly those bits (as
// FileSetPermissions gives them) instead of what the attributes imply. POSIX reads and changes
// the mode through the handle, and only when it differs; Windows sets the attributes by path.
int32_t FileSetAttr(intptr_t handle, const std::string& path, int32_t attributes,
                    std::optional<uint32_t> permissions);
// Gives an open file the DOS date (high word) and time (low word), read as local time;
// 0 on success, else the system error code.
int32_t FileSetDate(intptr_t handle, int32_t dosDateTime);
// Gives a file or folder, by path, the permission bits of a POSIX mode (rwx for owner, group
// and others; setuid, setgid and sticky are never set); 0 on success, else the system error
// code. Windows keeps its attributes: nothing is done there.
int32_t FileSetPermissions(const std::string& path, uint32_t mode);
// The same for a file or folder held open through `handle` (POSIX; nothing on Windows).
int32_t FileSetPermissions(intptr_t handle, uint32_t mode);
// Gives a file or folder, by path, a last-write time in seconds since 1970-01-01 UTC; 0 on
// success, else the system error code.
int32_t FileSetModified(const std::string& path, int64_t unixTime);
// The same for an open file, through its handle.
int32_t FileSetModified(intptr_t handle, int64_t unixTime);
// The file's last-write time as DOS date (high word) and time (low word), or -1.
int32_t FileAge(const std::string& path);
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& path);
// Full path of the running program.
std::string ProgramPath();
// A full path for a relative one, against the current directory.
std::string ExpandFileName(const std::string& path);

// Whether ":" in a path ends a drive ("C:") or starts a stream ("a.txt:s"), as on Windows;
// elsewhere it is an ordinary character of a name ("12:30 meeting.txt").
#ifdef _WIN32
inline constexpr bool kColonInPaths = true;
#else
inline constexpr bool kColonInPaths = false;
#endif

// Whether extraction makes symbolic links (POSIX). Windows keeps a stored link as a small file
// holding its target, as unzip does there.
#ifdef _WIN32
inline constexpr bool kMakesSymbolicLinks = false;
#else
inline constexpr bool kMakesSymbolicLinks = true;
#endif

// A folder held open for making, replacing and removing the files in it by name. On POSIX it
// is a descriptor: the folder stays the one that was opened whatever happens to its path
// meanwhile, so a folder renamed away and a link put in its place is never written through. On
// Windows, where archives make no links, it is the folder's path.
class TOpenFolder {
 public:
  TOpenFolder() = default;
  // Takes over the descriptor (POSIX; -1 on Windows) of the folder at path (engine form;
  // empty: the current directory).
  TOpenFolder(std::string path, intptr_t descriptor)
      : path_(std::move(path)), descriptor_(descriptor), open_(true) {}
  ~TOpenFolder();
  TOpenFolder(TOpenFolder&& other) noexcept { *this = std::move(other); }
  TOpenFolder& operator=(TOpenFolder&& other) noexcept;
  TOpenFolder(const TOpenFolder&) = delete;
  TOpenFolder& operator=(const TOpenFolder&) = delete;

  bool IsOpen() const { return open_; }
  // The folder's path as it was opened: for messages, and on Windows for the calls.
  const std::string& Path() const { return path_; }
  // The path of an entry of the folder (engine form).
  std::string PathOf(const std::string& name) const {
    return path_.empty() ? name : path_.back() == '\\' ? path_ + name : path_ + "\\" + name;
  }
  intptr_t Descriptor() const { return descriptor_; }

 private:
  std::string path_;
  intptr_t descriptor_ = -1;
  bool open_ = false;
};

// What the folder holds under a name, a link not followed: nothing, a folder, or something
// else (a file, a link, a device...).
enum class TFolderEntry { None, Folder, Other };
TFolderEntry FolderEntryIn(const TOpenFolder& folder, const std::string& name);
// Renames the folder's entry `from` to `to`, replacing what `to` names (the entry itself: a
// link is replaced, never followed). `durable`: the rename is on the disk when this returns.
// 0 on success, else the system error code.
int32_t RenameInFolder(const TOpenFolder& folder, const std::string& from, const std::string& to,
                       bool durable);
// Removes a file (or link) of the folder, read-only or not. 0 or the system error code.
int32_t DeleteInFolder(const TOpenFolder& folder, const std::string& name);

// Folders below a base as MakeFoldersBelow walks and names them: their names joined by "\",
// without empty ones or ".".
std::string WalkedFolders(const std::string& folders);

// Makes sure that the folders `folders` (engine form, relative, "\" between them; empty: none)
// exist below the folder `base` (empty: the current directory), making missing ones when
// `create` says so, and that none of them is a symbolic link: a name that leads through a link
// below `base` would write wherever the link points. `base` itself may be reached through
// links. POSIX walks the folders by descriptor, each opened from its parent without following
// a link (openat with O_NOFOLLOW, mkdirat). 0 on success; else the system error code: ELOOP
// for a link on the way, ENOTDIR for a file, ENOENT for a missing folder not to be made.
// Where `made` is given, each folder this call made is added to it, relative to `base` and
// walked as named: its names joined by "\", without empty ones or ".".
// Where `opened` is given, it receives the deepest folder, held open (`base` itself for no
// `folders`).
int32_t MakeFoldersBelow(const std::string& base, const std::string& folders, bool create,
                         std::vector<std::string>* made = nullptr, TOpenFolder* opened = nullptr);
// Whether the system error code is MakeFoldersBelow's for a symbolic link on the way.
bool IsLinkOnPathError(int32_t errorCode);
// Whether a path names a symbolic link itself (not followed); false on Windows.
bool IsSymbolicLink(const std::string& path);
// Whether anything (a file, a folder, a link, even a dangling one) has this name.
bool PathTaken(const std::string& path);
// Makes a symbolic link named `name` in the folder holding `target` as given (relative or
// absolute); the link is never followed. 0 on success, else the system error code (EEXIST when
// the name is taken; Windows makes none here: ERROR_NOT_SUPPORTED).
int32_t MakeSymbolicLinkIn(const TOpenFolder& folder, const std::string& name,
                           const std::string& target);

// Directory part (up to and including the last "\", or ":" where kColonInPaths) and name part
// of a path.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);

// ASCII-only case folding and comparison (a-z / A-Z); other bytes compare exactly.
std::string AsciiUpperCase(std::string text);
bool SameTextAscii(const std::string& a, const std::string& b);
// Upper-casing by the system's ANSI code page (locale-aware on Windows; ASCII on POSIX).
std::string AnsiUpperCase(std::string text);

// Code-page conversions into the system's 8-bit text. Windows: the ANSI code page;
// POSIX: UTF-8 (the OEM table is CP437; plain ASCII passes unchanged).
std::string OemToAnsiText(const std::string& oem);
std::string Utf8ToAnsi(const std::string& utf8);
std::string Utf16ToAnsi(const char16_t* text, std::size_t length);
// Bytes needed for the converted form of the first `length` code units.
std::size_t Utf16ToAnsiLength(const char16_t* text, std::size_t length);

}  // namespace tav
