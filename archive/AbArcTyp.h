// The format-independent archive: items, the indexed item list and the archive object with
// its status, options and events. A concrete archive (Abziptyp) derives from TAbArchive and
// supplies reading and the per-item extraction and test work.
//
// Threads: one archive per thread. An archive, its list and its stream are used by one thread
// at a time; nothing in them is locked. Once loaded, its items may be shared read-only with
// other threads (their getters change nothing) as long as the archive stays loaded and no
// thread changes an item, the list or the archive; a thread that reads an item's data opens
// an archive of its own on the same file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AbArena.h"
#include "AbExcept.h"
#include "AbUtils.h"
#include "../platform/Classes.h"

namespace tav {

// The action pending on an item, one byte. Only a writer would set another; aaNone keeps the
// value it has always had.
enum TAbArchiveAction : uint8_t { aaNone = 1 };

enum TAbArchiveStatus : uint8_t { asInvalid, asIdle, asBusy };
// What a request does to an item, as confirmation and failure events name it. ptExtract keeps
// the value handlers have always been given.
enum TAbProcessType : uint8_t { ptExtract = 2 };
// eoRestorePermissions: where the system has POSIX permissions, a file whose entry was made on
// Unix gets exactly the permission bits stored with it (whatever the umask) instead of those
// its DOS attributes imply. Elsewhere it changes nothing.
// eoRestoreExactTimes: a file whose entry holds an extended timestamp field with a modification
// time gets that time (to the second, in UTC) instead of its DOS date and time (two-second
// steps, in local time).
// eoDropControlCharacters: a stored name is written without its control characters
// (AbWithoutControlCharacters).
// eoAllowParentFolders: a stored name's ".." components are followed (AbCheckStoredName),
// wherever they lead: only on the user's explicit request.
// eoLeaveTimes: a file keeps the time it was written at, whatever its entry holds (the times of
// a copy that should look new); it outweighs eoRestoreExactTimes.
enum TAbExtractOption : uint8_t {
  eoCreateDirs,
  eoRestorePath,
  eoRestorePermissions,
  eoRestoreExactTimes,
  eoLeaveTimes,
  eoDropControlCharacters,
  eoAllowParentFolders
};
static_assert(eoAllowParentFolders < 8, "TAbOptionSet keeps its values in one byte");

// A set of option values, one bit per value in value order (bit 0 is the first value).
template <class E>
class TAbOptionSet {
 public:
  constexpr TAbOptionSet() = default;
  constexpr TAbOptionSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr void Include(E v) { bits_ = static_cast<uint8_t>(bits_ | Bit(v)); }
  constexpr void Exclude(E v) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(v)); }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(TAbOptionSet, TAbOptionSet) = default;

 private:
  static constexpr uint8_t Bit(E v) { return static_cast<uint8_t>(1u << static_cast<unsigned>(v)); }
  uint8_t bits_ = 0;
};
using TAbExtractOptions = TAbOptionSet<TAbExtractOption>;

// What an archive's extraction is told, kept in one place: by the archive, or by the component
// that made it (TAbArchive::ShareSettings). The password and its retries are a ZIP archive's.
struct TAbExtractSettings {
  std::string BaseDirectory;
  TAbExtractOptions ExtractOptions;
  std::string Password;
  uint8_t PasswordRetries = 3;
};

class TAbArchive;
class TAbArchiveItem;

// Event types. Sender is the object that raises the event (an archive, or a component that
// forwards an archive's event); a parameter passed by reference may be changed by the handler.
using TAbArchiveEvent = TEvent<void* /*Sender*/>;
using TAbArchiveProgressEvent = TEvent<void* /*Sender*/, uint8_t /*Progress*/, bool& /*Abort*/>;
using TAbArchiveItemEvent = TEvent<void* /*Sender*/, TAbArchiveItem* /*Item*/>;
using TAbArchiveItemConfirmEvent =
    TEvent<void* /*Sender*/, TAbArchiveItem* /*Item*/, TAbProcessType, bool& /*Confirm*/>;
using TAbConfirmOverwriteEvent = TEvent<std::string& /*Name*/, bool& /*Confirm*/>;
// The failure event carries the error's class and code and its message as the exception
// words it (with the path and the system's reason of a file error, the method's number...).
using TAbArchiveItemFailureEvent =
    TEvent<void* /*Sender*/, TAbArchiveItem* /*Item*/, TAbProcessType, TAbErrorClass,
           int32_t /*ErrorCode*/, const std::string& /*Message*/>;
using TAbArchiveItemExtractEvent =
    TEvent<void* /*Sender*/, TAbArchiveItem* /*Item*/, const std::string& /*NewName*/>;
using TAbArchiveItemTestEvent = TEvent<void* /*Sender*/, TAbArchiveItem* /*Item*/>;
using TAbArchiveItemProgressEvent =
    TEvent<void* /*Sender*/, TAbArchiveItem* /*Item*/, uint8_t /*Progress*/, bool& /*Abort*/>;
using TAbProgressEvent = TEvent<uint8_t /*Progress*/, bool& /*Abort*/>;

class TAbArchiveItem;

// An item's name on disk. Unless one is assigned, it is derived from the item's name when asked
// (GetFileName with "\" for "/"), so that a loaded item keeps no second copy of its name.
class TAbDiskName {
 public:
  explicit TAbDiskName(TAbArchiveItem& item) : item_(item) {}
  TAbDiskName(const TAbDiskName&) = delete;
  TAbDiskName& operator=(const TAbDiskName&) = delete;

  TAbDiskName& operator=(const std::string& value);
  std::string Get() const;
  operator std::string() const { return Get(); }
  friend bool operator==(const TAbDiskName& name, std::string_view text) {
    return name.Get() == text;
  }
  // For a test's message. Defined here, so that a program that never prints a name (the
  // launcher) links none of the stream library's machinery.
  template <class Stream>
  friend Stream& operator<<(Stream& out, const TAbDiskName& name) {
    return out << name.Get();
  }

 private:
  TAbArchiveItem& item_;
};

// The record of one archive entry. Everything read from the archive should not be trusted:
// names, sizes and attributes are taken as they stand. Sizes are 64-bit: an entry may hold
// more than 4 GiB.
//
// An item is small and fixed in size; its name and whatever else of variable length the
// concrete item keeps lie in one run of bytes elsewhere: in the list's arena for an item of a
// loaded archive, else in a buffer of the item's own. A loaded archive of a million entries
// holds them in a few large blocks instead of millions of small ones.
class TAbArchiveItem {
 public:
  TAbArchiveItem();
  TAbArchiveItem(const TAbArchiveItem&) = delete;
  TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;
  virtual ~TAbArchiveItem();

  virtual int64_t GetCompressedSize() const;
  virtual int32_t GetCRC32() const;
  virtual int32_t GetExternalFileAttributes() const;
  // The stored name up to its first zero byte; a concrete item answers its converted name.
  // A copy: the name has no std::string of its own behind it. FileNameView() answers the
  // same as the concrete item's GetFileName without a copy.
  virtual std::string GetFileName() const;
  virtual bool GetIsEncrypted() const;
  virtual uint16_t GetLastModFileDate() const;
  virtual uint16_t GetLastModFileTime() const;
  virtual int64_t GetUncompressedSize() const;
  virtual void SetCompressedSize(int64_t value);
  virtual void SetCRC32(int32_t value);
  virtual void SetExternalFileAttributes(int32_t value);
  virtual void SetFileName(const std::string& value);
  virtual void SetIsEncrypted(bool value);
  virtual void SetLastModFileDate(uint16_t value);
  virtual void SetLastModFileTime(uint16_t value);
  virtual void SetUncompressedSize(int64_t value);

  // The name as GetFileName answers it: the converted name where a conversion changed it,
  // else the stored bytes up to the first zero byte. Valid while the item and its name stay.
  std::string_view FileNameView() const;
  // Directory part of GetFileName() (up to and including the last "\" or ":").
  std::string GetStoredPath() const;
  // Directory part of DiskName.
  std::string GetDiskPath() const;
  // Whether the stored name matches a file mask; "/" counts as "\" on both sides and a drive
  // or share in the mask is ignored.
  bool MatchesStoredName(const std::string& mask) const;
  // Whether DiskName matches a file mask; the drive stays part of the comparison.
  bool MatchesDiskName(const std::string& mask) const;

  TAbDiskName DiskName{*this};

 protected:
  // The item's variable bytes: the stored name (GetStoredLength() bytes), then the converted
  // name (ConvertedLength bytes, none when no conversion changed the name), then what the
  // concrete item keeps (VariableTail).
  const char* VariableBytes() const { return Variable; }
  const char* VariableTail() const { return Variable + StoredLength + ConvertedLength; }
  uint16_t GetStoredLength() const { return StoredLength; }
  // The stored name's bytes, zero bytes included.
  std::string_view StoredBytes() const { return {Variable, StoredLength}; }
  // Points the item at bytes laid out as above, which the caller keeps for the item's life
  // (the list's arena).
  void UseVariableBytes(const char* bytes, uint16_t storedLength, uint32_t convertedLength);
  // Makes the item hold its own copy of such bytes.
  void KeepVariableBytes(std::string bytes, uint16_t storedLength, uint32_t convertedLength);

  // The fields are declared widest first, the public ones last, so that they pack: a loaded
  // archive holds one item per entry, and the concrete item's fields start in the tail.
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;

 private:
  friend class TAbArchiveList;
  friend class TAbDiskName;
  // What few items need: bytes of the item's own and an assigned disk name.
  struct TAbLooseParts;
  TAbLooseParts& LooseParts();

  std::unique_ptr<TAbLooseParts> Loose;
  const char* Variable = nullptr;

 protected:
  int32_t CRC32 = 0;
  int32_t ExternalFileAttributes = 0;

 private:
  uint32_t ConvertedLength = 0;

 protected:
  uint16_t LastModFileTime = 0;
  uint16_t LastModFileDate = 0;

 private:
  uint16_t StoredLength = 0;

 protected:
  bool IsEncrypted = false;

 private:
  // Whether the item was made in the list's arena (TAbArchiveList::Emplace).
  bool InArena = false;

 public:
  TAbArchiveAction Action = aaNone;
  bool Tagged = false;
};

// The items in archive order, found by name through an index that grows with the list. The
// list owns its items. Names compare without regard to the case of the ASCII letters, and
// nothing else is folded.
class TAbArchiveList {
 public:
  // The buckets GenerateHash counts in. The name index has a hash of its own and no buckets.
  static constexpr int32_t BucketCount = 1021;

  TAbArchiveList();
  TAbArchiveList(const TAbArchiveList&) = delete;
  TAbArchiveList& operator=(const TAbArchiveList&) = delete;
  ~TAbArchiveList();

  // Appends the item and indexes it under its name; returns its index.
  int32_t Add(std::unique_ptr<TAbArchiveItem> item);
  // Makes an item of type T in the list's own storage and appends it unindexed (IndexLast
  // indexes it once its name is set). Its address stays the same as long as the list holds it.
  template <class T>
  T& Emplace() {
    T* item = std::construct_at(static_cast<T*>(ItemStorage.Allocate(sizeof(T), alignof(T))));
    item->InArena = true;
    Append(item);
    return *item;
  }
  // Room for an item's variable bytes, kept until Clear.
  char* AllocateBytes(std::size_t size) {
    return static_cast<char*>(ByteStorage.Allocate(size, 1));
  }
  // Indexes the last item appended by Emplace.
  void IndexLast();
  // Makes room for that many items in all; and for the items made next by Emplace, of that
  // many bytes, and the variable bytes allocated next, of that many, each in one block of the
  // list's storage.
  void Reserve(int32_t count, std::size_t itemBytes = 0, std::size_t variableBytes = 0);
  // Index errors raise EListError "List index out of bounds (%d)".
  TAbArchiveItem* Get(int32_t index) const;
  // Index of the most recently added item of that name, or -1.
  int32_t Find(const std::string& name) const;
  // PJW hash of the name with its ASCII letters upper-cased, modulo BucketCount: the bucket a
  // chained table of names would file it under. Find does not use it.
  static int32_t GenerateHash(const std::string& name);
  int32_t GetCount() const { return static_cast<int32_t>(OrderedItems.size()); }
  // Frees every item and empties the index.
  void Clear();

 private:
  // Frees an item wherever it was made.
  struct TAbItemDeleter {
    void operator()(TAbArchiveItem* item) const;
  };
  using TAbOwnedItem = std::unique_ptr<TAbArchiveItem, TAbItemDeleter>;

  void Append(TAbArchiveItem* item);
  void CheckIndex(int32_t index) const;
  // Enters OrderedItems[position] into the index, growing it first when it is 3/4 full.
  void IndexAt(std::size_t position);
  // Calls visit(position) for every item whose name equals `name`, in no order.
  template <class Visit>
  void ForEachNamed(std::string_view name, Visit visit) const;

  // Declared first, destroyed last: the items in them are destroyed before they are freed.
  // Items and bytes apart, so that items need no padding between them.
  TAbArena ItemStorage;
  TAbArena ByteStorage;
  std::vector<TAbOwnedItem> OrderedItems;
  // Open addressing with linear probing: a slot holds an item's position plus one, 0 when
  // empty; the slot count is a power of two, and at most 3/4 of the slots are used, so that a
  // search ends at an empty slot after a few steps. Equal names all stay in the index: a
  // search walks on to the empty slot. An item is found under the name it had when it was
  // indexed.
  std::vector<uint32_t> NameIndex;
};

// The archive: owns its item list and items and (when it opened it) its stream. Requests check
// validity, mark the archive busy, confirm, act and report.
class TAbArchive {
 public:
  // Opens the file as a platform file stream with the given mode and owns it; the stream's
  // open error propagates.
  //
  // However an archive is made (from a file name, over a stream, or by a component), its
  // BaseDirectory starts empty: items are extracted relative to the current folder until a
  // base directory is set.
  TAbArchive(const std::string& fileName, uint16_t mode);
  // Uses the given stream without owning it; OnProgress unset.
  TAbArchive(TStream* stream, const std::string& archiveName);
  TAbArchive(const TAbArchive&) = delete;
  TAbArchive& operator=(const TAbArchive&) = delete;
  virtual ~TAbArchive();

  // Supplied by the concrete archive; the base raises EAbstractError.
  virtual void ExtractItemAt(int32_t index, const std::string& newName);
  virtual void ExtractItemToStreamAt(int32_t index, TStream* stream);
  virtual void LoadArchive();
  virtual void TestItemAt(int32_t index);

  // Event dispatch: out-parameters are preset (Abort false, Confirm true), an unset event is
  // skipped, and the archive is the Sender.
  virtual void DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                    TAbErrorClass errorClass, int32_t errorCode,
                                    const std::string& message);
  virtual void DoArchiveProgress(uint8_t progress, bool& abort);
  virtual void DoArchiveItemProgress(TAbArchiveItem* item, uint8_t progress, bool& abort);
  virtual void DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType,
                                    bool& confirm);
  virtual void DoLoad();
  // Item progress of CurrentItem.
  virtual void DoProgress(uint8_t progress, bool& abort);
  // Reads the archive through LoadArchive while busy; OnLoad and Unlock run whatever happens,
  // and a failure then continues to the caller.
  virtual void Load();
  // Does nothing for an archive without changes; writing is not available otherwise.
  virtual void Save();

  // Raises EAbNoArchive when the archive is invalid.
  void CheckValid() const;
  // Mark the archive busy for a request, and idle again unless the request made it invalid.
  // They lock nothing: see "Threads" above.
  void Lock();
  void Unlock();

  int32_t GetItemCount() const;
  // ItemList.Get(index).
  TAbArchiveItem* GetItem(int32_t index) const;
  // Index of the item with that stored name, or -1.
  int32_t FindFile(const std::string& name) const;
  // Index of an item whose name equals that item's name, or -1.
  int32_t FindItem(const TAbArchiveItem* item) const;

  void TagItems(const std::string& mask);
  void UnTagItems(const std::string& mask);
  void ClearTags();

  // Extraction requests: they check validity, lock, confirm and report failures through
  // OnProcessItemFailure; without a handler there (here or on the component bound to it) the
  // failure is raised, as an item's failure that nobody hears of must not pass for success.
  void ExtractAt(int32_t index, const std::string& newName);
  void Extract(TAbArchiveItem* item, const std::string& newName);
  void ExtractToStream(const std::string& name, TStream* stream);
  void ExtractFiles(const std::string& fileMask);
  void ExtractFilesEx(const std::string& fileMask, const std::string& exclusionMask);
  void ExtractTaggedItems();
  void TestTaggedItems();

  // Drops one trailing "\" (not that of "C:\" or "\"); raises EAbNoSuchDirectory for a folder
  // that does not exist and then keeps the old value. Empty means no base directory.
  void SetBaseDirectory(const std::string& value);
  const std::string& GetBaseDirectory() const { return Settings->BaseDirectory; }

  const std::string& GetArchiveName() const { return ArchiveName; }
  TAbArchiveStatus GetStatus() const { return Status; }
  void SetStatus(TAbArchiveStatus value) { Status = value; }
  TAbExtractOptions GetExtractOptions() const { return Settings->ExtractOptions; }
  void SetExtractOptions(TAbExtractOptions value) { Settings->ExtractOptions = value; }
  // Keeps the settings in `shared` from now on (the component's that made the archive, which
  // outlives it), so that each is kept once: read and written here through.
  void ShareSettings(TAbExtractSettings& shared) { Settings = &shared; }
  TAbArchiveItem* GetCurrentItem() const { return CurrentItem; }
  void SetCurrentItem(TAbArchiveItem* item) { CurrentItem = item; }
  bool GetModified() const { return Modified; }
  uint16_t GetOpenMode() const { return OpenMode; }
  bool GetOwnsStream() const { return OwnsStream; }
  // The archive's data stream.
  TStream* GetStream() const { return Stream; }
  TAbArchiveList& GetItemList() { return *ItemList; }

  TAbArchiveItemFailureEvent OnProcessItemFailure;
  TAbArchiveProgressEvent OnArchiveProgress;
  TAbArchiveItemProgressEvent OnArchiveItemProgress;
  TAbArchiveItemConfirmEvent OnConfirmProcessItem;
  TAbConfirmOverwriteEvent OnConfirmOverwrite;
  TAbArchiveEvent OnLoad;
  // Handed to the decompressor; the file constructor binds it to DoProgress.
  TAbProgressEvent OnProgress;

 protected:
  void SetModified(bool value) { Modified = value; }
  TAbExtractSettings& ExtractSettings() { return *Settings; }
  const TAbExtractSettings& ExtractSettings() const { return *Settings; }

 private:
  void Init();

  std::string ArchiveName;
  TAbExtractSettings OwnSettings;
  TAbExtractSettings* Settings = &OwnSettings;
  TAbArchiveItem* CurrentItem = nullptr;
  bool Modified = false;
  std::unique_ptr<TAbArchiveList> ItemList;
  uint16_t OpenMode = 0;
  bool OwnsStream = false;
  TAbArchiveStatus Status = asInvalid;
  std::unique_ptr<TStream> ownedStream_;  // set only when OwnsStream
  TStream* Stream = nullptr;
};

// Raises again the exception being handled, if any: what a failure event's dispatcher does
// without a handler, called inside the catch of the failed item.
void AbRaiseUnhandledFailure();

}  // namespace tav
