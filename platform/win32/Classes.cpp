// Win32 backend of the file streams: a file HANDLE, opened with the engine's modes.
#include <windows.h>

#include "platform/Classes.h"
#include "platform/detail/FileWriteFault.h"
#include "platform/win32/WidePath.h"

namespace tav {

namespace {
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

// End of file, a failed ReadFile and a count of zero or less give the same result, 0. The count is
// tested before the cast because -1 would become 4294967295 as a DWORD.
int32_t THandleStream::Read(void* buffer, int32_t count) {
  DWORD done = 0;
  if (count <= 0 || !ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(count), &done, nullptr))
    return 0;
  return static_cast<int32_t>(done);
}

// Returns the bytes taken and leaves the reason for a shortfall in lastWriteError_. A later write
// that succeeds does not clear that field, so an earlier failure stays on record.
int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // A non-zero answer is kept as the error code, and the file is not touched.
  if (const int32_t fault = FileWriteFault(handle_, count); fault != 0) {
    lastWriteError_ = fault;
    return 0;
  }
  DWORD done = 0;
  if (!WriteFile(AsHandle(handle_), buffer, static_cast<DWORD>(count), &done, nullptr)) {
    lastWriteError_ = static_cast<int32_t>(GetLastError());
    // What a failed call may have written is not counted: the caller gives up the file.
    return 0;
  }
  // A file takes all or fails; taking less without a reason means the device is full.
  if (done < static_cast<DWORD>(count)) lastWriteError_ = ERROR_DISK_FULL;
  return static_cast<int32_t>(done);
}

int64_t THandleStream::Seek(int64_t offset, int origin) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  // An origin other than soFromCurrent and soFromEnd counts from the beginning.
  const DWORD method = origin == soFromCurrent ? FILE_CURRENT : origin == soFromEnd ? FILE_END : FILE_BEGIN;
  if (!SetFilePointerEx(AsHandle(handle_), distance, &position, method)) return -1;
  return position.QuadPart;
}

void THandleStream::SetSize(int64_t newSize) {
  // SetEndOfFile cuts or extends the file at the file pointer, so the pointer has to be moved
  // first. It stays there afterwards: the next read or write starts at newSize.
  Seek(newSize, soFromBeginning);
  if (!SetEndOfFile(AsHandle(handle_))) RaiseLastOSError();
}

// The base starts with INVALID_HANDLE_VALUE, which Close and the destructor take as nothing to
// close. The real handle is stored only at the end, once opening has succeeded.
TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)), fileName_(fileName) {
  HANDLE file;
  if (mode == fmCreate) {
    // CREATE_ALWAYS empties a file that already exists, and share mode 0 keeps others from opening
    // it while this stream holds it.
    file = CreateFileW(WidePath(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // The code is read before the message is built, since the calls made for the message can
      // change the thread's last error.
      const DWORD code = GetLastError();
      throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName.c_str(),
                                 SysErrorMessage(static_cast<int32_t>(code)).c_str()),
                          static_cast<int32_t>(code), fileName);
    }
  } else {
    // Indexed by the low two bits of the mode, while bits 4 to 7 choose the sharing. Mode 0x32
    // gives index 2, read and write, and case 0x30, where others may only write.
    static const DWORD kAccess[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    DWORD share = FILE_SHARE_READ;
    switch (mode & 0xF0) {
      case fmShareExclusive: share = 0; break;
      case fmShareDenyWrite: share = FILE_SHARE_READ; break;
      case 0x30: share = FILE_SHARE_WRITE; break;  // deny read
      case fmShareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
      default: break;
    }
    // The value 3 has no entry in the table and is opened for reading.
    file = CreateFileW(WidePath(fileName).c_str(), kAccess[(mode & 3) == 3 ? 0 : (mode & 3)], share, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(),
                               SysErrorMessage(static_cast<int32_t>(code)).c_str()),
                          static_cast<int32_t>(code), fileName);
    }
  }
  handle_ = reinterpret_cast<intptr_t>(file);
}

// CREATE_NEW tests for the name and makes the file in one step, so of two callers racing for a
// name only one gets Created. Failure comes back as null with the cause in result, not as an
// exception.
std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& fileName,
                                                    TCreateNewResult& result, uint32_t) {
  const HANDLE file = CreateFileW(WidePath(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    result = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? TCreateNewResult::Exists
             : code == ERROR_PATH_NOT_FOUND                            ? TCreateNewResult::NoFolder
                                                                       : TCreateNewResult::Failed;
    return nullptr;
  }
  result = TCreateNewResult::Created;
  return std::make_unique<TFileStream>(CreatedKey{}, fileName, reinterpret_cast<intptr_t>(file));
}

std::unique_ptr<TFileStream> TFileStream::CreateNewIn(const TOpenFolder& folder,
                                                      const std::string& name,
                                                      TCreateNewResult& result,
                                                      uint32_t permissions) {
  return CreateNew(folder.PathOf(name), result, permissions);
}

void TFileStream::Close() {
  const HANDLE file = AsHandle(handle_);
  if (file == INVALID_HANDLE_VALUE) return;
  // Cleared before CloseHandle, so that neither a second Close nor the destructor closes the same
  // handle again when the error below is raised.
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (!CloseHandle(file)) {
    lastWriteError_ = static_cast<int32_t>(GetLastError());
    RaiseWriteError();
  }
}

// A failure to close goes unreported here; a caller that needs to know of it calls Close first.
TFileStream::~TFileStream() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
}

}  // namespace tav
