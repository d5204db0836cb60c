/*
 * Builds exact transfers, sizing and copying on the virtual Read, Write and Seek, then supplies a
 * file stream with a read buffer and a growable memory stream. The buffered stream tracks the
 * caller's position apart from the system's, so seeking is mere arithmetic until a transfer brings
 * the two together. A short count from Write ends in the virtual RaiseWriteError, to which handle
 * streams add the system's reason and file streams their name.
 */
#include "platform/Classes.h"

#include "platform/detail/FileWriteFault.h"
#include "platform/detail/TestHooks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tav {

// Measures by seeking to the end and back, so the stream must be seekable; the caller's position
// is restored.
int64_t TStream::GetSize() {
  const int64_t position = Seek(0, soFromCurrent);
  const int64_t size = Seek(0, soFromEnd);
  Seek(position, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// A short Read is not retried, so an override must return less than count only when no more can be
// had.
void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) RaiseWriteError();
}

namespace {
TFileWriteHook& FileWriteHook() {
  static TFileWriteHook hook;
  return hook;
}
}  // namespace

void SetFileWriteHook(TFileWriteHook hook) { FileWriteHook() = std::move(hook); }

int32_t FileWriteFault(intptr_t handle, int32_t count) {
  const TFileWriteHook& hook = FileWriteHook();
  return hook ? hook(handle, count) : 0;
}

void TStream::RaiseWriteError() const { throw EWriteError("Stream write error"); }

void THandleStream::RaiseWriteError() const {
  throw EWriteError(WriteFailureText() + ". " + SysErrorMessage(lastWriteError_), lastWriteError_);
}

std::string TFileStream::WriteFailureText() const {
  return Format("Cannot write file \"%s\"", fileName_.c_str());
}

// Writes at this stream's current position; only source is rewound, and only for count 0. A count
// of 150000 moves as 65536, 65536 and 18928 bytes.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  constexpr int32_t kChunk = 64 * 1024;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<int64_t>(count, kChunk)));
  for (int64_t left = count; left > 0;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// A size below 1 becomes 1; a negative one would turn into a huge size_t.
TBufferedFileStream::TBufferedFileStream(const std::string& fileName, uint16_t mode,
                                         int32_t bufferSize)
    : TFileStream(fileName, mode), buffer_(static_cast<size_t>(std::max(1, bufferSize))) {}

void TBufferedFileStream::SyncFilePosition() {
  if (filePosition_ != position_) filePosition_ = THandleStream::Seek(position_, soFromBeginning);
}

int32_t TBufferedFileStream::Read(void* buffer, int32_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // With 65536 buffered bytes of a 100000-byte file, reading 10 at 65530 copies 6, refills with
    // the remaining 34464, then copies 4.
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferFill_) {
      const auto offset = static_cast<int32_t>(position_ - bufferStart_);
      const int32_t n = std::min(count - done, bufferFill_ - offset);
      std::memcpy(out + done, buffer_.data() + offset, static_cast<size_t>(n));
      done += n;
      position_ += n;
      continue;
    }
    SyncFilePosition();
    const int32_t left = count - done;
    if (left >= static_cast<int32_t>(buffer_.size())) {
      // A large read goes straight into the caller's buffer.
      const int32_t n = THandleStream::Read(out + done, left);
      // The buffer still describes its old range, so it stays valid. A short count is returned as
      // it is, without a second request.
      filePosition_ += n;
      position_ += n;
      done += n;
      break;
    }
    const int32_t n = THandleStream::Read(buffer_.data(), static_cast<int32_t>(buffer_.size()));
    filePosition_ += n;
    bufferStart_ = position_;
    bufferFill_ = n;
    if (n == 0) break;
  }
  return done;
}

int32_t TBufferedFileStream::Write(const void* buffer, int32_t count) {
  // The write may overlap the buffered range, and a later Read would return the old bytes.
  bufferFill_ = 0;
  SyncFilePosition();
  const int32_t n = THandleStream::Write(buffer, count);
  filePosition_ += n;
  position_ += n;
  // An unasked size stays -1, so that GetSize still asks the system.
  if (size_ >= 0) size_ = std::max(size_, position_);
  return n;
}

int64_t TBufferedFileStream::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == soFromCurrent) base = position_;
  if (origin == soFromEnd) base = GetSize();
  // As for the system's own file position: before the start fails and changes nothing.
  if (base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

int64_t TBufferedFileStream::GetSize() {
  if (size_ < 0) {
    size_ = THandleStream::Seek(0, soFromEnd);
    // Asking moved the system's position to the end; recording that makes the next transfer seek
    // back to position_.
    filePosition_ = size_;
  }
  return size_;
}

void TBufferedFileStream::SetSize(int64_t newSize) {
  bufferFill_ = 0;
  // The system cuts the file at its own position.
  THandleStream::Seek(newSize, soFromBeginning);
  THandleStream::SetSize(newSize);
  // position_ stays put, even beyond a new, smaller end, where Read returns 0.
  filePosition_ = newSize;
  size_ = newSize;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  const int64_t size = GetSize();
  if (count <= 0 || position_ >= size) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // Growth fills any gap with zeros: 3 bytes written at 10 into 4 bytes give 13, with 4 to 9 zero.
  if (end > GetSize()) data_.resize(static_cast<std::size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == soFromCurrent) base = position_;
  if (origin == soFromEnd) base = GetSize();
  // A position before the start is clamped; one past the end is allowed, as for files.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  data_.resize(static_cast<std::size_t>(std::max<int64_t>(0, newSize)));
  // Unlike the buffered file stream, a cut pulls the position back to the new end.
  position_ = std::min(position_, GetSize());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  const int64_t size = file.GetSize();
  if (size > std::numeric_limits<int32_t>::max()) throw EReadError("Stream read error");
  // Cleared only after the open and the size check, so a failure there keeps the old contents.
  Clear();
  data_.resize(static_cast<std::size_t>(size));
  file.ReadBuffer(data_.data(), static_cast<int32_t>(size));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(data_.data(), static_cast<int32_t>(data_.size()));
  // Closing here lets a late write error raise; the destructor would drop it.
  file.Close();
}

}  // namespace tav
