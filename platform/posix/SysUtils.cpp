// POSIX backend of the run-time base. Engine paths separate with "\"; the operating system
// sees "/" (ToOsPath), and paths coming back from it are turned into the engine's form.
#include "platform/SysUtils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/detail/FileFlush.h"
#include "platform/detail/FoldersOpened.h"
#include "platform/posix/PosixPaths.h"

namespace tav {

std::string ToOsPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string FromOsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

int32_t GetLastOSError() { return errno; }

std::string SysErrorMessage(int32_t errorCode) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  return text;
}

bool IsDiskFullError(int32_t errorCode) { return errorCode == ENOSPC || errorCode == EDQUOT; }

bool IsBrokenPipeError(int32_t errorCode) { return errorCode == EPIPE; }

void RaiseLastOSError() {
  const int32_t code = GetLastOSError();
  throw EInOutError(SysErrorMessage(code), code);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(ToOsPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return stat(ToOsPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDir(const std::string& path) { return mkdir(ToOsPath(path).c_str(), 0777) == 0; }
bool RemoveDir(const std::string& path) { return rmdir(ToOsPath(path).c_str()) == 0; }
bool FileDelete(const std::string& path) { return unlink(ToOsPath(path).c_str()) == 0; }

bool RenameFileReplacing(const std::string& from, const std::string& to) {
  return rename(ToOsPath(from).c_str(), ToOsPath(to).c_str()) == 0;
}

bool RenameFileReplacingDurably(const std::string& from, const std::string& to) {
  if (!RenameFileReplacing(from, to)) return false;
  // A rename is an entry in the folder, and only a sync of the folder puts it on the disk.
  // Its failure is not the rename's: the caller has flushed the new file's data before, so
  // whatever a crash leaves under the name, the old file or the new one, is whole.
  const std::string folder = ToOsPath(ExtractFilePath(to));
  const int descriptor =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    fsync(descriptor);
    close(descriptor);
  }
  return true;
}

namespace {

// A descriptor that closes itself.
class TFolderDescriptor {
 public:
  explicit TFolderDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~TFolderDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  TFolderDescriptor(const TFolderDescriptor&) = delete;
  TFolderDescriptor& operator=(const TFolderDescriptor&) = delete;
  int Get() const { return descriptor_; }
  int Release() { return std::exchange(descriptor_, -1); }
  void Reset(int descriptor) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = descriptor;
  }

 private:
  int descriptor_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int32_t MakeFoldersBelow(const std::string& base, const std::string& folders, bool create,
                         std::vector<std::string>* made, TOpenFolder* opened) {
  // The base is the user's choice, links and all; without one, folders from the root are
  // walked from there.
  const char* const root = !base.empty()                            ? nullptr
                           : !folders.empty() && folders[0] == '\\' ? "/"
                                                                    : ".";
  TFolderDescriptor folder(open(root ? root : ToOsPath(base).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return errno;
  const std::string path = WalkedFolders(folders);
  std::string walked;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    walked = path.substr(0, end);
    at = end + 1;
    int next = openat(folder.Get(), name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create) {
      // Another thread or program may make the same folder at the same moment: the folder
      // that is there afterwards is opened as any other, without following a link.
      if (mkdirat(folder.Get(), name.c_str(), 0777) == 0) {
        if (made) made->push_back(walked);
      } else if (errno != EEXIST) {
        return errno;
      }
      next = openat(folder.Get(), name.c_str(), kFolderFlags);
    }
    if (next < 0) {
      const int code = errno;
      // O_NOFOLLOW on a link fails with ELOOP; O_DIRECTORY on a file with ENOTDIR.
      struct stat info;
      if (fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode))
        return ELOOP;
      return code;
    }
    folder.Reset(next);
  }
  if (opened) {
    FoldersOpened(base, folders);
    // The walk's start as the engine names it: the base, the root, or the current directory.
    const std::string start = root == nullptr ? base : root[0] == '/' ? "\\" : "";
    *opened = TOpenFolder(walked.empty()                            ? start
                          : start.empty() || start.back() == '\\' ? start + walked
                                                                  : start + "\\" + walked,
                          folder.Release());
  }
  return 0;
}

bool IsLinkOnPathError(int32_t errorCode) { return errorCode == ELOOP; }

TOpenFolder::~TOpenFolder() {
  if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
}

TOpenFolder& TOpenFolder::operator=(TOpenFolder&& other) noexcept {
  if (this == &other) return *this;
  if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
  path_ = std::move(other.path_);
  descriptor_ = std::exchange(other.descriptor_, -1);
  open_ = std::exchange(other.open_, false);
  return *this;
}

TFolderEntry FolderEntryIn(const TOpenFolder& folder, const std::string& name) {
  struct stat info;
  if (fstatat(static_cast<int>(folder.Descriptor()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return TFolderEntry::None;
  return S_ISDIR(info.st_mode) ? TFolderEntry::Folder : TFolderEntry::Other;
}

int32_t RenameInFolder(const TOpenFolder& folder, const std::string& from, const std::string& to,
                       bool durable) {
  const int descriptor = static_cast<int>(folder.Descriptor());
  if (renameat(descriptor, from.c_str(), descriptor, to.c_str()) != 0) return errno;
  // A rename is an entry in the folder, and only a sync of the folder puts it on the disk.
  // Its failure is not the rename's: the caller has flushed the new file's data before, so
  // whatever a crash leaves under the name, the old file or the new one, is whole.
  if (durable) fsync(descriptor);
  return 0;
}

int32_t DeleteInFolder(const TOpenFolder& folder, const std::string& name) {
  return unlinkat(static_cast<int>(folder.Descriptor()), name.c_str(), 0) == 0 ? 0 : errno;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat info;
  return lstat(ToOsPath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool PathTaken(const std::string& path) {
  struct stat info;
  return lstat(ToOsPath(path).c_str(), &info) == 0;
}

int32_t MakeSymbolicLinkIn(const TOpenFolder& folder, const std::string& name,
                           const std::string& target) {
  return symlinkat(target.c_str(), static_cast<int>(folder.Descriptor()), name.c_str()) == 0
             ? 0
             : errno;
}

int32_t SystemFileFlush(intptr_t handle) {
  // fsync, not fdatasync: the time stamp and permissions just given to the file are part of
  // what must survive.
  return fsync(static_cast<int>(handle)) == 0 ? 0 : errno;
}

int32_t FileGetAttr(const std::string& path) {
  struct stat info;
  if (stat(ToOsPath(path).c_str(), &info) != 0) return -1;
  int32_t attributes = S_ISDIR(info.st_mode) ? faDirectory : faArchive;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= faReadOnly;
  if (!ExtractFileName(FromOsPath(path)).empty() && ExtractFileName(FromOsPath(path))[0] == '.')
    attributes |= faHidden;
  return attributes;
}

namespace {

// The umask can only be read by setting it, and while it is 0 a file another thread creates
// gets every permission it asks for. So it is read once, while the program starts and has no
// other threads; our programs never change it.
const mode_t kProcessUmask = [] {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

// The mode that the DOS attributes give a file of mode `before`: read-only takes every write
// permission away; clearing it gives write permission back as the umask allows.
mode_t ModeForAttributes(mode_t before, int32_t attributes) {
  mode_t mode = before;
  if (attributes & faReadOnly) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    mode |= static_cast<mode_t>((S_IWUSR | S_IWGRP | S_IWOTH) & ~kProcessUmask);
  }
  return mode;
}

}  // namespace

int32_t FileSetAttr(const std::string& path, int32_t attributes) {
  const std::string osPath = ToOsPath(path);
  struct stat info;
  if (stat(osPath.c_str(), &info) != 0) return errno;
  const mode_t before = info.st_mode & 07777;
  const mode_t mode = ModeForAttributes(before, attributes);
  // Most files keep their mode, and are spared the chmod.
  if (mode == before) return 0;
  return chmod(osPath.c_str(), mode) == 0 ? 0 : errno;
}

int32_t FileSetAttr(intptr_t handle, const std::string&, int32_t attributes,
                    std::optional<uint32_t> permissions) {
  const int file = static_cast<int>(handle);
  struct stat info;
  if (fstat(file, &info) != 0) return errno;
  const mode_t before = info.st_mode & 07777;
  const mode_t mode = permissions ? static_cast<mode_t>(*permissions & 0777)
                                  : ModeForAttributes(before, attributes);
  if (mode == before) return 0;
  return fchmod(file, mode) == 0 ? 0 : errno;
}

int32_t FileSetDate(intptr_t handle, int32_t dosDateTime) {
  const auto date = static_cast<uint16_t>(static_cast<uint32_t>(dosDateTime) >> 16);
  const auto time = static_cast<uint16_t>(dosDateTime & 0xFFFF);
  struct tm local {};
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  // mktime reads the time zone file again on every call, and an archive's items mostly share
  // a few times, though not one after another (an archive of 5,000 installed files has 91
  // times and changes time 1,600 times): conversions are kept, 256 of them, by time.
  struct Conversion {
    bool made = false;
    int32_t dosDateTime = 0;
    time_t when = 0;
  };
  thread_local std::array<Conversion, 256> kept;
  Conversion& conversion = kept[(static_cast<uint32_t>(dosDateTime) * 2654435761u) >> 24];
  if (!conversion.made || conversion.dosDateTime != dosDateTime)
    conversion = Conversion{true, dosDateTime, mktime(&local)};
  if (conversion.when == static_cast<time_t>(-1)) return EINVAL;
  return FileSetModified(handle, static_cast<int64_t>(conversion.when));
}

int32_t FileSetPermissions(const std::string& path, uint32_t mode) {
  return chmod(ToOsPath(path).c_str(), static_cast<mode_t>(mode & 0777)) == 0 ? 0 : errno;
}

int32_t FileSetPermissions(intptr_t handle, uint32_t mode) {
  return fchmod(static_cast<int>(handle), static_cast<mode_t>(mode & 0777)) == 0 ? 0 : errno;
}

int32_t FileSetModified(const std::string& path, int64_t unixTime) {
  const struct timespec times[2] = {{static_cast<time_t>(unixTime), 0},
                                    {static_cast<time_t>(unixTime), 0}};
  return utimensat(AT_FDCWD, ToOsPath(path).c_str(), times, 0) == 0 ? 0 : errno;
}

int32_t FileSetModified(intptr_t handle, int64_t unixTime) {
  const struct timespec times[2] = {{static_cast<time_t>(unixTime), 0},
                                    {static_cast<time_t>(unixTime), 0}};
  return futimens(static_cast<int>(handle), times) == 0 ? 0 : errno;
}

int32_t FileAge(const std::string& path) {
  struct stat info;
  if (stat(ToOsPath(path).c_str(), &info) != 0) return -1;
  struct tm local {};
  localtime_r(&info.st_mtime, &local);
  if (local.tm_year < 80) return -1;
  const uint32_t date = static_cast<uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<int32_t>((date << 16) | time);
}

std::string GetCurrentDir() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return FromOsPath(buffer.data());
}

bool SetCurrentDir(const std::string& path) { return chdir(ToOsPath(path).c_str()) == 0; }

std::string ProgramPath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buffer.size())
      return FromOsPath(std::string(buffer.data(), static_cast<std::size_t>(n)));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExpandFileName(const std::string& path) {
  std::string full = !path.empty() && path[0] == '\\' ? path : GetCurrentDir() + "\\" + path;
  // Collapse "." and ".." components.
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= full.size()) {
    std::size_t end = full.find('\\', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "\\" + part;
  if (result.empty() || (!path.empty() && path.back() == '\\')) result += "\\";
  return result;
}

std::string AnsiUpperCase(std::string text) { return AsciiUpperCase(std::move(text)); }

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Code page 437, the DOS OEM page: the characters of bytes 128 to 255.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

std::string OemToAnsiText(const std::string& oem) {
  std::string out;
  out.reserve(oem.size());
  for (const char c : oem) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out += c;
    else
      AppendUtf8(out, kCp437High[byte - 0x80]);
  }
  return out;
}

std::string Utf8ToAnsi(const std::string& utf8) { return utf8; }

std::string Utf16ToAnsi(const char16_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::size_t Utf16ToAnsiLength(const char16_t* text, std::size_t length) {
  return Utf16ToAnsi(text, length).size();
}

}  // namespace tav
