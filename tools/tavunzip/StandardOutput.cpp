/*
 * Passes bytes to the C library's stdout and keeps the first failure in two file-wide variables,
 * which a short write sets through NoteStandardOutputError and the two queries read.
 */
#include "tools/tavunzip/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/SysUtils.h"

namespace tav {

namespace {

int standardOutputError = 0;
bool standardOutputClosed = false;

}  // namespace

int StandardOutputError() { return standardOutputError; }

bool StandardOutputClosed() { return standardOutputClosed; }

void NoteStandardOutputError() {
  if (standardOutputError != 0) return;
  // 0 means no failure, so EIO stands in where the library gave no reason.
  standardOutputError = errno != 0 ? errno : EIO;
  standardOutputClosed = standardOutputError == EPIPE || IsBrokenPipeError(GetLastOSError());
}

int32_t StandardOutputStream::Write(const void* buffer, int32_t count) {
  // Otherwise a value left by an earlier call could pass for this write's reason.
  errno = 0;
  const std::size_t written = std::fwrite(buffer, 1, static_cast<std::size_t>(count), stdout);
  if (written != static_cast<std::size_t>(count)) NoteStandardOutputError();
  position_ += static_cast<int64_t>(written);
  return static_cast<int32_t>(written);
}

void StandardOutputStream::RaiseWriteError() const {
  throw EWriteError(std::string("Cannot write standard output. ") +
                    std::strerror(standardOutputError));
}

int64_t StandardOutputStream::Seek(int64_t offset, int origin) {
  // Offset 0 from the current place or the end just asks for the count of bytes written.
  if (offset != 0 || origin == soFromBeginning) throw EStreamError("standard output cannot seek");
  return position_;
}

}  // namespace tav
