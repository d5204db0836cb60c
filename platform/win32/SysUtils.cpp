// Win32 backend of the run-time base: ANSI file functions and the system's code pages.
#include "platform/SysUtils.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePages.h"
#include "platform/detail/FileFlush.h"
#include "platform/detail/FoldersOpened.h"
#include "platform/win32/WidePath.h"

namespace tav {

int32_t GetLastOSError() { return static_cast<int32_t>(GetLastError()); }

// The text comes without its closing full stop and line end, so that it can stand inside a longer
// message. A code the system has no text for gives "System error" and the number.
std::string SysErrorMessage(int32_t errorCode) {
  char* text = nullptr;
  // The system allocates the buffer, which is why its address is passed and LocalFree must follow.
  // Inserts are ignored because some messages hold places such as %1, and no arguments are given
  // for them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(errorCode), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = Format("System error %d", errorCode);
  return message;
}

bool IsDiskFullError(int32_t errorCode) {
  // ERROR_DISK_QUOTA_EXCEEDED (1295), which mingw-w64's headers do not name.
  constexpr int32_t kDiskQuotaExceeded = 1295;
  return errorCode == ERROR_DISK_FULL || errorCode == ERROR_HANDLE_DISK_FULL ||
         errorCode == kDiskQuotaExceeded;
}

// A pipe whose reader has closed: ERROR_NO_DATA while the pipe is being closed, then
// ERROR_BROKEN_PIPE; Wine says ERROR_PIPE_NOT_CONNECTED for a Unix pipe whose reader has gone.
bool IsBrokenPipeError(int32_t errorCode) {
  return errorCode == ERROR_BROKEN_PIPE || errorCode == ERROR_NO_DATA ||
         errorCode == ERROR_PIPE_NOT_CONNECTED;
}

void RaiseLastOSError() {
  // Read first: SysErrorMessage makes system calls of its own, which can replace the last error.
  const int32_t code = GetLastOSError();
  throw EInOutError(SysErrorMessage(code), code);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too. Without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& path) { return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0; }

// Windows makes no links from archives: the folders are made one by one, as they are named.
int32_t MakeFoldersBelow(const std::string& base, const std::string& folders, bool create,
                         std::vector<std::string>* made, TOpenFolder* opened) {
  // An empty base stays empty, so the folders are then made relative to the current directory.
  std::string path = base.empty() || base.back() == '\\' ? base : base + "\\";
  const std::string below = WalkedFolders(folders);
  std::string walked;
  // For "a\b" the first pass has end 1 and walked "a", the second end 3 and walked "a\b"; start is
  // then 4 and the loop ends. Each folder exists before the one inside it is tried.
  for (std::size_t start = 0; start < below.size();) {
    std::size_t end = below.find('\\', start);
    if (end == std::string::npos) end = below.size();
    path += below.substr(start, end - start);
    walked = below.substr(0, end);
    start = end + 1;
    if (!DirectoryExists(path)) {
      if (!create) return ERROR_PATH_NOT_FOUND;
      // Only folders made here go into made, outermost first and relative to base, so one that was
      // there already is not listed. If another process makes the folder after the test above,
      // CreateDir fails but the second DirectoryExists lets the walk go on.
      if (CreateDir(path)) {
        if (made) made->push_back(walked);
      } else if (!DirectoryExists(path)) {
        return static_cast<int32_t>(GetLastError());
      }
    }
    path += '\\';
  }
  if (opened) {
    FoldersOpened(base, folders);
    // The loop leaves a backslash at the end, which is dropped unless it belongs to base itself:
    // base "C:\" with no folders stays "C:\", as "C:" would mean the current directory of that
    // drive.
    if (!path.empty() && path.back() == '\\' && path.size() > base.size()) path.pop_back();
    *opened = TOpenFolder(path, -1);
  }
  return 0;
}

bool IsLinkOnPathError(int32_t) { return false; }

TOpenFolder::~TOpenFolder() = default;

// The source is left with descriptor -1 and not open, so only one object counts as holding the
// folder.
TOpenFolder& TOpenFolder::operator=(TOpenFolder&& other) noexcept {
  path_ = std::move(other.path_);
  descriptor_ = std::exchange(other.descriptor_, -1);
  open_ = std::exchange(other.open_, false);
  return *this;
}

TFolderEntry FolderEntryIn(const TOpenFolder& folder, const std::string& name) {
  const DWORD attributes = GetFileAttributesW(WidePath(folder.PathOf(name)).c_str());
  // Attributes that cannot be read count as None, whatever the cause.
  if (attributes == INVALID_FILE_ATTRIBUTES) return TFolderEntry::None;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TFolderEntry::Folder : TFolderEntry::Other;
}

int32_t RenameInFolder(const TOpenFolder& folder, const std::string& from, const std::string& to,
                       bool durable) {
  // Write-through makes the call return only when the move has reached the disk. The durable form
  // does not allow copying, so a move to another volume fails there, while the other form copies
  // and deletes.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : MOVEFILE_COPY_ALLOWED);
  return MoveFileExW(WidePath(folder.PathOf(from)).c_str(), WidePath(folder.PathOf(to)).c_str(), flags)
             ? 0
             : GetLastOSError();
}

int32_t DeleteInFolder(const TOpenFolder& folder, const std::string& name) {
  // A read-only file is not deleted: the attribute goes first.
  const std::wstring path = WidePath(folder.PathOf(name));
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) ? 0 : GetLastOSError();
}
bool IsSymbolicLink(const std::string&) { return false; }

// Unlike FileExists, this counts a folder as well: either one occupies the name.
bool PathTaken(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int32_t MakeSymbolicLinkIn(const TOpenFolder&, const std::string&, const std::string&) {
  return ERROR_NOT_SUPPORTED;
}
bool RemoveDir(const std::string& path) { return RemoveDirectoryW(WidePath(path).c_str()) != 0; }
// Leaves the attributes alone, so a read-only file makes it fail, where DeleteInFolder would
// remove it.
bool FileDelete(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

bool RenameFileReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool RenameFileReplacingDurably(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The handle must have been opened for writing, or FlushFileBuffers refuses it.
int32_t SystemFileFlush(intptr_t handle) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) ? 0 : GetLastOSError();
}

int32_t FileGetAttr(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int32_t>(attributes);
}

int32_t FileSetAttr(const std::string& path, int32_t attributes) {
  return SetFileAttributesW(WidePath(path).c_str(), static_cast<DWORD>(attributes)) ? 0 : GetLastOSError();
}

// The path alone decides here; the handle and the permissions are not used.
int32_t FileSetAttr(intptr_t, const std::string& path, int32_t attributes,
                    std::optional<uint32_t>) {
  return FileSetAttr(path, attributes);
}

// The date is in the high 16 bits and the time in the low 16, both in local time, while
// SetFileTime wants UTC. The DOS format counts seconds in steps of two.
int32_t FileSetDate(intptr_t handle, int32_t dosDateTime) {
  FILETIME local, universal;
  const auto value = static_cast<uint32_t>(dosDateTime);
  if (!DosDateTimeToFileTime(static_cast<WORD>(value >> 16), static_cast<WORD>(value & 0xFFFF), &local) ||
      !LocalFileTimeToFileTime(&local, &universal) ||
      !SetFileTime(reinterpret_cast<HANDLE>(handle), nullptr, nullptr, &universal))
    return GetLastOSError();
  return 0;
}

// Reports success without doing anything, so callers need no special case for Windows.
int32_t FileSetPermissions(const std::string&, uint32_t) { return 0; }
int32_t FileSetPermissions(intptr_t, uint32_t) { return 0; }

// A unixTime of 0 gives 116444736000000000 ticks. Times before 1601 have no place in this count,
// so unixTime must not be below -11644473600.
int32_t FileSetModified(intptr_t handle, int64_t unixTime) {
  // FILETIME counts 100 ns steps from 1601-01-01; 11644473600 seconds lie before 1970.
  const uint64_t ticks = static_cast<uint64_t>(unixTime + 11644473600LL) * 10000000ULL;
  const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return SetFileTime(reinterpret_cast<HANDLE>(handle), nullptr, nullptr, &when) ? 0
                                                                                : GetLastOSError();
}

int32_t FileSetModified(const std::string& path, int64_t unixTime) {
  // Backup semantics: folders open as well as files.
  const HANDLE handle = CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastOSError();
  // The error code is already inside result when CloseHandle runs, which could change the last
  // error.
  const int32_t result = FileSetModified(reinterpret_cast<intptr_t>(handle), unixTime);
  CloseHandle(handle);
  return result;
}

int32_t FileAge(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME local;
  WORD date, time;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
    return -1;
  // Date 0x5821 and time 0x63C5 give 0x582163C5. From the year 2044 the top bit is set and the
  // result is negative, so callers must compare with -1 and not test for less than zero.
  return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

std::string GetCurrentDir() {
  // Called with no room, the function returns the size with the closing zero; the second call
  // returns the length without it. Should the directory have changed to a longer one in between,
  // the length no longer fits and the result is empty.
  std::vector<char> buffer(GetCurrentDirectoryA(0, nullptr) + 1);
  const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  return std::string(buffer.data(), length < buffer.size() ? length : 0);
}

bool SetCurrentDir(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

std::string ProgramPath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    // A path that was cut returns the full buffer size, so only a smaller length proves it whole.
    // Otherwise the buffer grows from 260 to 520, 1040 and so on.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

// Works on the text of the path alone, so the file need not exist. If the system cannot expand the
// path, it comes back unchanged.
std::string ExpandFileName(const std::string& path) {
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::vector<char> buffer(needed + 1);
  const DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  return std::string(buffer.data(), length < buffer.size() ? length : 0);
}

std::string AnsiUpperCase(std::string text) {
  if (!text.empty()) CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

namespace {

// The first call measures and the second converts. With the length given, no closing zero is added
// and zeros inside the text are kept. A length of zero or less, as from a failed conversion in
// CodePageToAnsi, gives an empty string.
std::string WideToAnsi(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) WideCharToMultiByte(CP_ACP, 0, text, length, result.data(), needed, nullptr, nullptr);
  return result;
}

// Goes through UTF-16, since Windows converts between two code pages only by way of it.
std::string CodePageToAnsi(UINT codePage, const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<std::size_t>(length > 0 ? length : 0));
  if (length > 0) MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return WideToAnsi(wide.data(), length);
}

}  // namespace

// While the program's own code page is UTF-8 (a manifest's activeCodePage, Windows 10 1903 and
// later) GetOEMCP answers 65001 too. The system locale, from which Windows takes its OEM code
// page, still names it; the registry keeps it as well (Wine writes the process's own code page
// there, so the locale is asked first).
uint32_t UserOemCodePage() {
  // UTF-8 is turned down because it is the answer this function exists to avoid, and 0 because it
  // stands for no code page.
  const auto usable = [](UINT codePage) {
    return codePage != 0 && codePage != CP_UTF8 && IsValidCodePage(codePage);
  };
  // With LOCALE_RETURN_NUMBER the value is written as a binary DWORD, yet the size is counted in
  // wchar_t: 4 bytes are 2.
  DWORD fromLocale = 0;
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<wchar_t*>(&fromLocale), sizeof fromLocale / sizeof(wchar_t)) != 0 &&
      usable(fromLocale))
    return fromLocale;
  char digits[16] = {};
  DWORD size = sizeof digits;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "OEMCP",
                   RRF_RT_REG_SZ, nullptr, digits, &size) == ERROR_SUCCESS) {
    // The registry keeps the number as text: "850" gives 850, and text that is no number gives 0,
    // which usable refuses.
    const auto fromRegistry = static_cast<UINT>(std::strtoul(digits, nullptr, 10));
    if (usable(fromRegistry)) return fromRegistry;
  }
  return 437;
}

bool CodePageAvailable(uint32_t codePage) { return IsValidCodePage(codePage) != 0; }

std::string CodePageToAnsiText(uint32_t codePage, std::string_view bytes) {
  return CodePageToAnsi(codePage, std::string(bytes));
}

std::string OemToAnsiText(const std::string& oem) {
  if (oem.empty()) return oem;
  if (GetACP() == CP_UTF8) {
    // Looked up once, at the first call that needs it, and kept until the program ends.
    static const UINT oemCodePage = UserOemCodePage();
    return CodePageToAnsi(oemCodePage, oem);
  }
  // In this branch each byte gives one byte, so a copy of the input has just the room needed. In
  // UTF-8 a character may take more bytes, hence the separate way above.
  std::string ansi = oem;
  OemToCharBuffA(oem.c_str(), ansi.data(), static_cast<DWORD>(oem.size()));
  return ansi;
}

std::string Utf8ToAnsi(const std::string& utf8) { return CodePageToAnsi(CP_UTF8, utf8); }

std::string Utf16ToAnsi(const char16_t* text, std::size_t length) {
  // The casts between the two character types hold only while both have the same size. The length
  // counts UTF-16 units, so a surrogate pair counts as two.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return WideToAnsi(reinterpret_cast<const wchar_t*>(text), static_cast<int>(length));
}

// Measures with the same code page and flags as WideToAnsi, so the answer is the size of what
// Utf16ToAnsi returns for the same text.
std::size_t Utf16ToAnsiLength(const char16_t* text, std::size_t length) {
  if (length == 0) return 0;
  const int needed = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(text),
                                         static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  return static_cast<std::size_t>(needed > 0 ? needed : 0);
}

}  // namespace tav
