// Streams, the owning object list and bound-method events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SysUtils.h"

namespace tav {

class EStreamError : public Exception {
 public:
  explicit EStreamError(std::string message, int32_t errorCode = 0, std::string path = {})
      : Exception(std::move(message)), ErrorCode(errorCode), Path(std::move(path)) {}
  // The system's error code (errno / GetLastError) where the system refused, else 0.
  int32_t ErrorCode;
  // The file the error is about, where there is one (as the caller named it), else empty.
  std::string Path;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// Read and write errors of a stream that ended early are filer errors.
class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// A write that failed or fell short: a full disk, a quota, an I/O error, a file too large, a
// device gone, a closed pipe. ErrorCode is 0 where the stream does not know why.
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Seek origins.
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

// File stream open modes.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFFFF;

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads or writes up to count bytes; returns how many were moved.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position (origin soFromBeginning, soFromCurrent, soFromEnd); returns it.
  virtual int64_t Seek(int64_t offset, int origin) = 0;

  int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
  virtual int64_t GetSize();
  // Streams that cannot change their size raise EStreamError.
  virtual void SetSize(int64_t newSize);

  // Moves exactly count bytes or raises EReadError / EWriteError. A write that falls short
  // raises the stream's own EWriteError (RaiseWriteError), which says why where it can.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Raises the EWriteError of a Write that moved fewer bytes than asked: "Stream write error",
  // and where the stream knows them, the system's reason and code (a file also names itself).
  [[noreturn]] virtual void RaiseWriteError() const;
  // Copies count bytes from source (0: all of it from its start); returns the count.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over an operating-system file handle (HANDLE on Windows, a descriptor on POSIX).
class THandleStream : public TStream {
 public:
  using Handle = intptr_t;
  explicit THandleStream(Handle handle) : handle_(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  // A write the system refuses (or takes only in part) returns the count it took and keeps the
  // system's error code for RaiseWriteError. A short write to a file is never taken for
  // success: it is a full disk, a quota or an I/O error.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  void SetSize(int64_t newSize) override;
  Handle GetHandle() const { return handle_; }
  [[noreturn]] void RaiseWriteError() const override;
  // The system's error code of the last write that fell short (0: none yet).
  int32_t LastWriteError() const { return lastWriteError_; }

 protected:
  // What RaiseWriteError says before the system's reason.
  virtual std::string WriteFailureText() const { return "Stream write error"; }

  Handle handle_;
  int32_t lastWriteError_ = 0;
};

// What became of a request to create a file that must be new.
enum class TCreateNewResult { Created, Exists, NoFolder, Failed };

// Opens (mode fmOpenRead.. | fmShare..) or creates (fmCreate) a file; owns its handle.
// Failures raise EFOpenError or EFCreateError naming the file.
class TFileStream : public THandleStream {
  struct CreatedKey {
    explicit CreatedKey() = default;
  };

 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  // Only for CreateNew: takes over a handle it opened.
  TFileStream(CreatedKey, const std::string& fileName, Handle handle)
      : THandleStream(handle), fileName_(fileName) {}
  // Closes the file without a word, as Close does without raising; a file whose data matter
  // is closed with Close first.
  ~TFileStream() override;
  const std::string& FileName() const { return fileName_; }
  // Closes the file now and checks the close: a file system that allocates late (or a network
  // share) may report a full disk or an I/O error only here. Raises EWriteError naming the
  // file. Afterwards the stream holds no file; a second Close does nothing.
  void Close();

  // Creates the file only if nothing of that name exists (O_CREAT | O_EXCL, CREATE_NEW): the
  // check and the creation are one step, so a file someone else made meanwhile is never
  // opened, let alone truncated. Null unless `result` is Created; nothing is raised. POSIX
  // creates the file with the permission bits given, less the umask; Windows ignores them.
  static std::unique_ptr<TFileStream> CreateNew(const std::string& fileName,
                                                TCreateNewResult& result,
                                                uint32_t permissions = 0666);
  // The same for an entry of an open folder (TOpenFolder): on POSIX relative to its
  // descriptor, so the file is made in the folder that was opened, wherever its path leads now.
  static std::unique_ptr<TFileStream> CreateNewIn(const TOpenFolder& folder,
                                                  const std::string& name,
                                                  TCreateNewResult& result,
                                                  uint32_t permissions = 0666);

 protected:
  std::string WriteFailureText() const override;

 private:
  std::string fileName_;
};

// A file stream that reads through a buffer: a reader that takes small pieces and moves
// around a little (a ZIP archive's headers and blocks) costs one system call per buffer, not
// one or two per piece. Writes go straight to the file. The size is asked of the system once
// and then follows this stream's own writes: the file is not expected to change underneath.
class TBufferedFileStream : public TFileStream {
 public:
  static constexpr int32_t DefaultBufferSize = 65536;
  TBufferedFileStream(const std::string& fileName, uint16_t mode,
                      int32_t bufferSize = DefaultBufferSize);
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

 private:
  // Moves the system's file position to position_ if it is elsewhere.
  void SyncFilePosition();

  std::vector<unsigned char> buffer_;
  int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  int32_t bufferFill_ = 0;   // bytes of buffer_ that hold the file's bytes
  int64_t position_ = 0;
  int64_t filePosition_ = 0;  // the system's file position
  int64_t size_ = -1;         // -1: not asked yet
};

class TMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;
  void Clear();
  unsigned char* Memory() { return data_.data(); }
  const std::vector<unsigned char>& Bytes() const { return data_; }
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<unsigned char> data_;
  int64_t position_ = 0;
};

// An ordered list that owns its objects. Index errors raise EListError
// "List index out of bounds (%d)".
template <class T>
class TObjectList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  T* Get(int32_t index) const {
    CheckIndex(index);
    return items_[static_cast<std::size_t>(index)].get();
  }
  int32_t Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
  }
  // Replaces the object at index, freeing the old one.
  void Put(int32_t index, std::unique_ptr<T> item) {
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)] = std::move(item);
  }
  void Delete(int32_t index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
  }
  // Removes the object at index and hands it to the caller.
  std::unique_ptr<T> Extract(int32_t index) {
    CheckIndex(index);
    auto item = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    return item;
  }
  int32_t IndexOf(const T* item) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int32_t>(i);
    return -1;
  }
  void Clear() { items_.clear(); }

 private:
  void CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  }
  std::vector<std::unique_ptr<T>> items_;
};

// A bound method: an object and one of its methods. An unset event is skipped when called.
template <class... Args>
class TEvent {
 public:
  TEvent() = default;
  template <class C, class M>
  TEvent(C* object, M method)
      : object_(object), call_([object, method](Args... args) { (object->*method)(args...); }) {}
  // A free callable (tests, tools); Object() is null.
  template <class F, class = std::enable_if_t<std::is_invocable_v<F&, Args...>>>
  TEvent(F function) : call_(std::move(function)) {}

  explicit operator bool() const { return static_cast<bool>(call_); }
  void operator()(Args... args) const {
    if (call_) call_(args...);
  }
  const void* Object() const { return object_; }

 private:
  const void* object_ = nullptr;
  std::function<void(Args...)> call_;
};

}  // namespace tav
