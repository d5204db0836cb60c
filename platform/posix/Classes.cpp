// POSIX backend of the file streams: a descriptor, opened with the engine's modes.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Classes.h"
#include "platform/detail/FileWriteFault.h"
#include "platform/posix/PosixPaths.h"

namespace tav {

// Keeps reading until count bytes have arrived, since one read may deliver fewer, as from a pipe.
// A result below count means the end of the input or an error; the number alone does not say
// which.
int32_t THandleStream::Read(void* buffer, int32_t count) {
  int32_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(static_cast<int>(handle_), out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

// A result below count means the write failed part way or before it began, with the reason in
// lastWriteError_. A count of zero or less succeeds without asking for a fault.
int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // Asked once for the whole count, before the loop, so a fault leaves nothing written.
  if (const int32_t fault = FileWriteFault(handle_, count); fault != 0) {
    lastWriteError_ = fault;
    return 0;
  }
  int32_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(static_cast<int>(handle_), in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of something that takes nothing without a reason: the device is full.
      lastWriteError_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, int origin) {
  // An origin that is neither the current position nor the end counts from the beginning.
  const int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
  return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
}

void THandleStream::SetSize(int64_t newSize) {
  // ftruncate leaves the position alone; this seek puts it at the new end of the file.
  Seek(newSize, soFromBeginning);
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(-1), fileName_(fileName) {
  const std::string osName = ToOsPath(fileName);
  // The whole value is compared before the access bits are looked at, because fmCreate is a mode
  // of its own.
  if (mode == fmCreate) {
    handle_ = ::open(osName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle_ < 0) {
      // Saved first, as building the message may change errno.
      const int code = errno;
      throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName.c_str(), SysErrorMessage(code).c_str()),
                          code, fileName);
    }
    return;
  }
  // Only the low two bits matter here; anything but the two writing modes opens for reading.
  const int access = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  handle_ = ::open(osName.c_str(), access | O_CLOEXEC);
  if (handle_ < 0) {
    const int code = errno;
    throw EFOpenError(
        Format("Cannot open file \"%s\". %s", fileName.c_str(), SysErrorMessage(code).c_str()), code,
        fileName);
  }
}

namespace {

// The outcome of an exclusive creation: errno says why a descriptor below 0 was not made.
TCreateNewResult CreateNewResultOf(int handle) {
  // Must run before another system call can overwrite errno.
  if (handle >= 0) return TCreateNewResult::Created;
  return errno == EEXIST   ? TCreateNewResult::Exists
         : errno == ENOENT ? TCreateNewResult::NoFolder
                           : TCreateNewResult::Failed;
}

}  // namespace

// Reports failure through result and a null pointer instead of throwing. O_EXCL makes the test for
// an existing file and the creation one step. The umask still narrows the permissions: 0666 under
// a umask of 022 gives 0644.
std::unique_ptr<TFileStream> TFileStream::CreateNew(const std::string& fileName,
                                                    TCreateNewResult& result,
                                                    uint32_t permissions) {
  const int handle = ::open(ToOsPath(fileName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(permissions & 0777));
  result = CreateNewResultOf(handle);
  if (handle < 0) return nullptr;
  return std::make_unique<TFileStream>(CreatedKey{}, fileName, handle);
}

// The name is looked up from the open descriptor, so renaming or replacing the folder's path
// meanwhile cannot redirect the creation. It is passed on without ToOsPath.
std::unique_ptr<TFileStream> TFileStream::CreateNewIn(const TOpenFolder& folder,
                                                      const std::string& name,
                                                      TCreateNewResult& result,
                                                      uint32_t permissions) {
  // O_EXCL refuses a link in the name's place as it refuses a file: nothing is followed.
  const int handle = ::openat(static_cast<int>(folder.Descriptor()), name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(permissions & 0777));
  result = CreateNewResultOf(handle);
  if (handle < 0) return nullptr;
  return std::make_unique<TFileStream>(CreatedKey{}, folder.PathOf(name), handle);
}

// Unlike the destructor, reports a failed close, which can be the first sign of a failed write. A
// second call does nothing.
void TFileStream::Close() {
  if (handle_ < 0) return;
  const int descriptor = static_cast<int>(handle_);
  // Cleared before the close, so that the destructor, even after the throw below, cannot close a
  // number the system has since given to another file.
  handle_ = -1;
  // Linux releases the descriptor even when close is interrupted: it is not closed again.
  if (::close(descriptor) != 0 && errno != EINTR) {
    lastWriteError_ = errno;
    RaiseWriteError();
  }
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace tav
