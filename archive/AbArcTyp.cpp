/*
 * Keeps the entries of an archive in memory, finds them by name and runs requests to extract or
 * test them. A concrete archive's LoadArchive fills the TAbArchiveList, and each item only points
 * at its name bytes, which lie in the list's storage or in a buffer of its own. Single extractions
 * go through AbProcessItem, which confirms, sets CurrentItem, calls the concrete archive's virtual
 * method and turns failures into events; mask and tag requests loop over ExtractAt. Status ties
 * the requests together: asInvalid refuses them, asBusy marks one in progress. An item made by
 * Emplace needs its name set before IndexLast, because the index is built from the name.
 */
#include "archive/AbArcTyp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "archive/AbExcept.h"
#include "platform/SysUtils.h"

namespace tav {

// ---------------------------------------------------------------------------------------------
// TAbArchiveItem

struct TAbArchiveItem::TAbLooseParts {
  // The buffer that Variable points into after KeepVariableBytes; replacing it invalidates views
  // of the old name.
  std::string ownBytes;
  // No value means the disk name is derived from the item's name; an assigned empty string still
  // counts as assigned.
  std::optional<std::string> diskName;
};

TAbArchiveItem::TAbArchiveItem() = default;
// Defined here, where TAbLooseParts is complete, because the unique_ptr that holds it needs the
// full type to delete it.
TAbArchiveItem::~TAbArchiveItem() = default;

// Allocated on first use, so an item that lives in the arena and has no assigned disk name pays
// only for a null pointer.
TAbArchiveItem::TAbLooseParts& TAbArchiveItem::LooseParts() {
  if (!Loose) Loose = std::make_unique<TAbLooseParts>();
  return *Loose;
}

int64_t TAbArchiveItem::GetCompressedSize() const { return CompressedSize; }
int32_t TAbArchiveItem::GetCRC32() const { return CRC32; }
int32_t TAbArchiveItem::GetExternalFileAttributes() const { return ExternalFileAttributes; }
std::string TAbArchiveItem::GetFileName() const {
  const std::string_view stored = StoredBytes();
  // Without a zero byte, find returns npos and substr keeps the whole name; an item with no bytes
  // yet gives an empty string.
  return std::string(stored.substr(0, stored.find('\0')));
}
bool TAbArchiveItem::GetIsEncrypted() const { return IsEncrypted; }
uint16_t TAbArchiveItem::GetLastModFileDate() const { return LastModFileDate; }
uint16_t TAbArchiveItem::GetLastModFileTime() const { return LastModFileTime; }
int64_t TAbArchiveItem::GetUncompressedSize() const { return UncompressedSize; }
void TAbArchiveItem::SetCompressedSize(int64_t value) { CompressedSize = value; }
void TAbArchiveItem::SetCRC32(int32_t value) { CRC32 = value; }
void TAbArchiveItem::SetExternalFileAttributes(int32_t value) { ExternalFileAttributes = value; }
void TAbArchiveItem::SetFileName(const std::string& value) {
  // The name's length is a 16-bit field wherever it is stored.
  const auto length = static_cast<uint16_t>(std::min<std::size_t>(value.size(), UINT16_MAX));
  // A converted length of 0 drops any earlier converted name, so FileNameView falls back to the
  // new stored bytes. The whole run is replaced, including whatever followed the names. A name of
  // 70000 bytes is cut to 65535.
  KeepVariableBytes(value.substr(0, length), length, 0);
}
void TAbArchiveItem::SetIsEncrypted(bool value) { IsEncrypted = value; }
void TAbArchiveItem::SetLastModFileDate(uint16_t value) { LastModFileDate = value; }
void TAbArchiveItem::SetLastModFileTime(uint16_t value) { LastModFileTime = value; }
void TAbArchiveItem::SetUncompressedSize(int64_t value) { UncompressedSize = value; }

std::string_view TAbArchiveItem::FileNameView() const {
  // The converted name starts right after the stored one: with 5 stored and 7 converted bytes it
  // is bytes 5 to 11 of the run. It is taken whole, without a search for a zero byte.
  if (ConvertedLength != 0) return {Variable + StoredLength, ConvertedLength};
  const std::string_view stored = StoredBytes();
  return stored.substr(0, stored.find('\0'));
}

void TAbArchiveItem::UseVariableBytes(const char* bytes, uint16_t storedLength,
                                      uint32_t convertedLength) {
  // Only the pointer is kept, so the bytes must outlive the item or its next name change.
  Variable = bytes;
  StoredLength = storedLength;
  ConvertedLength = convertedLength;
}

void TAbArchiveItem::KeepVariableBytes(std::string bytes, uint16_t storedLength,
                                       uint32_t convertedLength) {
  std::string& own = LooseParts().ownBytes;
  own = std::move(bytes);
  // The pointer is taken after the move, since a short string keeps its characters inside the
  // string object itself. It stays good because that object sits in the separately allocated loose
  // parts, which do not move.
  UseVariableBytes(own.data(), storedLength, convertedLength);
}

std::string TAbArchiveItem::GetStoredPath() const { return ExtractFilePath(GetFileName()); }

std::string TAbArchiveItem::GetDiskPath() const { return ExtractFilePath(DiskName.Get()); }

bool TAbArchiveItem::MatchesStoredName(const std::string& mask) const {
  std::string fixedMask = mask;
  AbUnfixName(fixedMask);
  // The mask is split only to lose its drive: path and file are joined again for the match, and
  // drive is left unused.
  std::string drive, path, file;
  AbParseFileName(fixedMask, drive, path, file);
  std::string name = GetFileName();
  AbUnfixName(name);
  return AbFileMatch(name, path + file);
}

bool TAbArchiveItem::MatchesDiskName(const std::string& mask) const {
  std::string name = DiskName.Get();
  std::string fixedMask = mask;
  // Both sides are normalised in local copies, so neither the assigned disk name nor the caller's
  // mask changes.
  AbUnfixName(name);
  AbUnfixName(fixedMask);
  return AbFileMatch(name, fixedMask);
}

TAbDiskName& TAbDiskName::operator=(const std::string& value) {
  item_.LooseParts().diskName = value;
  return *this;
}

std::string TAbDiskName::Get() const {
  // An assigned name is returned exactly as given; only a derived one has its separators changed.
  if (item_.Loose && item_.Loose->diskName) return *item_.Loose->diskName;
  std::string name = item_.GetFileName();
  AbUnfixName(name);
  return name;
}

// ---------------------------------------------------------------------------------------------
// TAbArchiveList

namespace {

// FNV-1a over the name with its letters a to z counted as A to Z, the folding that the
// comparison of names makes, and no other byte folded: names equal to the comparison hash
// alike, and no copy of the name is made.
uint32_t IndexHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    h = (h ^ (byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte)) * 16777619u;
  }
  return h;
}

// Must be a power of two: the index only grows by doubling, and slots are picked with size - 1 as
// a bit mask. 16 slots take 12 items before the first growth.
constexpr std::size_t kFirstIndexSize = 16;

// Must fold exactly as IndexHash does. If this treated two names as equal that hash differently, a
// search could start at the wrong slot and miss the item.
bool SameNameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

// Arena items must not reach delete, as their memory was never allocated singly. Both branches run
// the virtual destructor, so the concrete item's members are destroyed too.
void TAbArchiveList::TAbItemDeleter::operator()(TAbArchiveItem* item) const {
  if (item->InArena)
    std::destroy_at(item);  // the list's arena frees its memory
  else
    std::default_delete<TAbArchiveItem>()(item);
}

TAbArchiveList::TAbArchiveList() = default;

TAbArchiveList::~TAbArchiveList() = default;

int32_t TAbArchiveList::GenerateHash(const std::string& name) {
  // PJW (ELF) hash: after every step h fits in 28 bits. Letters a to z count as A to Z, and no
  // other byte is folded.
  uint32_t h = 0;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    h = (h << 4) + (byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
    // The top four bits are folded back into bits 4 to 7 and then cleared, which leaves room for
    // the next shift by four. For "ab", h is 65, then 65 * 16 + 66 = 1106, and 1106 % 1021 gives
    // bucket 85.
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return static_cast<int32_t>(h % BucketCount);
}

void TAbArchiveList::Append(TAbArchiveItem* item) {
  // Owned from here on, also when growing the list fails.
  TAbOwnedItem owned(item);
  // The index stores position + 1 in 32 bits with 0 for empty, so the count stops short of the
  // point where that sum would wrap to 0.
  if (OrderedItems.size() >= UINT32_MAX - 1) throw EListError("Too many items");
  OrderedItems.push_back(std::move(owned));
}

void TAbArchiveList::Reserve(int32_t count, std::size_t itemBytes, std::size_t variableBytes) {
  // Storage is reserved even when count is zero or negative; only the item vector and the index
  // depend on count.
  ItemStorage.Reserve(itemBytes);
  ByteStorage.Reserve(variableBytes);
  if (count <= 0) return;
  OrderedItems.reserve(static_cast<std::size_t>(count));
  // Doubles until three quarters of the slots hold count items: for 100 items, 128 slots take only
  // 96, so 256 are made.
  std::size_t slots = kFirstIndexSize;
  while (slots / 4 * 3 < static_cast<std::size_t>(count)) slots *= 2;
  if (slots > NameIndex.size()) {
    // A slot depends on the table size, so old entries cannot be carried over; the table is zeroed
    // and the items are entered again. A table that is already large enough is left alone.
    NameIndex.assign(slots, 0);
    for (std::size_t i = 0; i < OrderedItems.size(); ++i) IndexAt(i);
  }
}

void TAbArchiveList::IndexAt(std::size_t position) {
  // Counts every earlier item as indexed. An empty table has a limit of 0, so the first item
  // creates it; with 16 slots the limit is 12, and position 12, the thirteenth item, doubles it to
  // 32.
  if ((position + 1) > NameIndex.size() / 4 * 3) {
    NameIndex.assign(std::max(kFirstIndexSize, NameIndex.size() * 2), 0);
    for (std::size_t i = 0; i < position; ++i) IndexAt(i);
  }
  // Taken after any growth, since the mask belongs to the new size. The probe below wraps from the
  // last slot to slot 0 and ends because a quarter of the slots stay empty.
  const std::size_t mask = NameIndex.size() - 1;
  std::size_t slot = IndexHash(OrderedItems[position]->FileNameView()) & mask;
  while (NameIndex[slot] != 0) slot = (slot + 1) & mask;
  // Stored plus one so that position 0 is not mistaken for an empty slot.
  NameIndex[slot] = static_cast<uint32_t>(position + 1);
}

// Needs at least one item, and reaches only the newest, so call it once after each Emplace and
// before the next one.
void TAbArchiveList::IndexLast() { IndexAt(OrderedItems.size() - 1); }

template <class Visit>
void TAbArchiveList::ForEachNamed(std::string_view name, Visit visit) const {
  // With no slots the mask below would be all ones and the first lookup would run past the table.
  if (NameIndex.empty()) return;
  const std::size_t mask = NameIndex.size() - 1;
  for (std::size_t slot = IndexHash(name) & mask; NameIndex[slot] != 0;
       slot = (slot + 1) & mask) {
    const std::size_t position = NameIndex[slot] - 1;
    // Neighbouring slots also hold other names that hashed there or were pushed along by probing,
    // so each candidate is compared in full.
    if (SameNameAscii(OrderedItems[position]->FileNameView(), name)) visit(position);
  }
}

int32_t TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> item) {
  // Append takes ownership at once, so the item is freed even if appending throws.
  Append(item.release());
  IndexLast();
  return GetCount() - 1;
}

void TAbArchiveList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EListError(Format("List index out of bounds (%d)", index));
}

TAbArchiveItem* TAbArchiveList::Get(int32_t index) const {
  CheckIndex(index);
  return OrderedItems[static_cast<std::size_t>(index)].get();
}

int32_t TAbArchiveList::Find(const std::string& name) const {
  int64_t found = -1;
  ForEachNamed(name, [&](std::size_t position) {
    // The highest position wins, whatever order the probe meets duplicates in, so a later entry
    // hides an earlier one of the same name.
    found = std::max(found, static_cast<int64_t>(position));
  });
  return static_cast<int32_t>(found);
}

void TAbArchiveList::Clear() {
  NameIndex.clear();
  // Items go before the arenas are released, because their destructors run on memory inside
  // ItemStorage. Item pointers and name views taken earlier are dead afterwards.
  OrderedItems.clear();
  ItemStorage.Release();
  ByteStorage.Release();
}

// ---------------------------------------------------------------------------------------------
// TAbArchive

namespace {

// An archive opened for reading reads through a buffer: loading and testing it take many small
// pieces (headers, names, 4 KiB blocks), each of which would otherwise cost system calls.
std::unique_ptr<TStream> OpenArchiveFile(const std::string& fileName, uint16_t mode) {
  // fmCreate is ruled out before the low two bits are read as the access mode, so a file being
  // created gets the plain stream.
  if (mode != fmCreate && (mode & 3) == fmOpenRead)
    return std::make_unique<TBufferedFileStream>(fileName, mode);
  return std::make_unique<TFileStream>(fileName, mode);
}

}  // namespace

TAbArchive::TAbArchive(const std::string& fileName, uint16_t mode)
    : ArchiveName(fileName),
      OpenMode(mode),
      OwnsStream(true),
      Status(asInvalid),
      ownedStream_(OpenArchiveFile(fileName, mode)),
      Stream(ownedStream_.get()) {
  // Bound to this object, so progress from the decompressor reaches DoProgress and is reported for
  // CurrentItem.
  OnProgress = TAbProgressEvent(this, &TAbArchive::DoProgress);
  Init();
}

// The caller keeps ownership, so the stream must stay alive as long as the archive reads from it.
TAbArchive::TAbArchive(TStream* stream, const std::string& archiveName)
    : ArchiveName(archiveName), OpenMode(0), OwnsStream(false), Status(asInvalid), Stream(stream) {
  Init();
}

void TAbArchive::Init() {
  Modified = false;
  ItemList = std::make_unique<TAbArchiveList>();
  Settings->ExtractOptions = {};
  // Set last: until the list exists the status remains asInvalid, which CheckValid refuses.
  Status = asIdle;
}

TAbArchive::~TAbArchive() {
  // The items go with their list, before an owned stream (a member).
  ItemList.reset();
}

void TAbArchive::ExtractItemAt(int32_t, const std::string&) { throw EAbstractError(); }
void TAbArchive::ExtractItemToStreamAt(int32_t, TStream*) { throw EAbstractError(); }
void TAbArchive::LoadArchive() { throw EAbstractError(); }
void TAbArchive::TestItemAt(int32_t) { throw EAbstractError(); }

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                      TAbErrorClass errorClass, int32_t errorCode,
                                      const std::string& message) {
  // Within a catch this call does not return, as it raises the failure again. Outside one it does
  // return, and the unset event is then skipped.
  if (!OnProcessItemFailure) AbRaiseUnhandledFailure();
  OnProcessItemFailure(this, item, processType, errorClass, errorCode, message);
}

void AbRaiseUnhandledFailure() {
  if (const std::exception_ptr failure = std::current_exception())
    std::rethrow_exception(failure);
}

void TAbArchive::DoArchiveProgress(uint8_t progress, bool& abort) {
  // Reset on each call, so an abort left in the caller's variable from an earlier event does not
  // count again.
  abort = false;
  OnArchiveProgress(this, progress, abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* item, uint8_t progress, bool& abort) {
  abort = false;
  OnArchiveItemProgress(this, item, progress, abort);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType,
                                      bool& confirm) {
  // Preset to true, so an item is processed when no handler is set.
  confirm = true;
  OnConfirmProcessItem(this, item, processType, confirm);
}

void TAbArchive::DoLoad() { OnLoad(this); }

void TAbArchive::DoProgress(uint8_t progress, bool& abort) {
  abort = false;
  DoArchiveItemProgress(CurrentItem, progress, abort);
}

void TAbArchive::Save() {
  if (Modified) throw EAbException("Archive writing and modification are not available");
}

void TAbArchive::Load() {
  Lock();
  try {
    LoadArchive();
    // Set before DoLoad, so an OnLoad handler sees asIdle after a successful load. After a failure
    // it sees what LoadArchive left: asBusy, or asInvalid, which Unlock then preserves.
    Status = asIdle;
  } catch (...) {
    DoLoad();
    Unlock();
    throw;
  }
  DoLoad();
  Unlock();
}

void TAbArchive::CheckValid() const {
  if (Status == asInvalid) throw EAbNoArchive();
}

void TAbArchive::Lock() { Status = asBusy; }

void TAbArchive::Unlock() {
  if (Status == asBusy) Status = asIdle;
}

int32_t TAbArchive::GetItemCount() const { return ItemList ? ItemList->GetCount() : 0; }

TAbArchiveItem* TAbArchive::GetItem(int32_t index) const { return ItemList->Get(index); }

int32_t TAbArchive::FindFile(const std::string& name) const { return ItemList->Find(name); }

int32_t TAbArchive::FindItem(const TAbArchiveItem* item) const {
  // Looks up by name, not by address: with two entries of the same name, either one yields the
  // index of the later.
  return ItemList->Find(item->GetFileName());
}

void TAbArchive::TagItems(const std::string& mask) {
  for (int32_t i = 0; i < GetItemCount(); ++i) {
    TAbArchiveItem* item = ItemList->Get(i);
    // Only adds tags, so calls with several masks accumulate; ClearTags starts afresh.
    if (item->MatchesStoredName(mask)) item->Tagged = true;
  }
}

void TAbArchive::UnTagItems(const std::string& mask) {
  for (int32_t i = 0; i < GetItemCount(); ++i) {
    TAbArchiveItem* item = ItemList->Get(i);
    if (item->MatchesStoredName(mask)) item->Tagged = false;
  }
}

void TAbArchive::ClearTags() {
  for (int32_t i = 0; i < GetItemCount(); ++i) ItemList->Get(i)->Tagged = false;
}

void TAbArchive::SetBaseDirectory(const std::string& value) {
  // Works on a copy, because ExtractFilesEx passes in the very setting that is assigned at the
  // end.
  std::string folder = value;
  // The size test also keeps the index size() - 2 in range. "C:\data\" becomes "C:\data", while
  // "C:\" stays because a colon precedes the backslash.
  if (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':')
    folder.pop_back();
  if (!folder.empty() && !AbDirectoryExists(folder)) throw EAbNoSuchDirectory();
  Settings->BaseDirectory = folder;
}

// ---------------------------------------------------------------------------------------------
// Extraction requests

namespace {

// Runs one item request inside the archive's lock: confirmation, CurrentItem, and any failure
// of the platform's exception kind reported through OnProcessItemFailure instead of raised.
template <class Act>
void AbProcessItem(TAbArchive& archive, TAbArchiveItem* item, Act act) {
  archive.Lock();
  // Unlocks on every way out: a refused item, a handled failure, or an exception passing through.
  struct Unlocker {
    TAbArchive& archive;
    ~Unlocker() { archive.Unlock(); }
  } unlocker{archive};
  bool confirm = true;
  archive.DoConfirmProcessItem(item, ptExtract, confirm);
  // A refusal is not a failure: no event follows, and CurrentItem keeps its former value.
  if (!confirm) return;
  archive.SetCurrentItem(item);
  // Running out of memory is the platform's failure of the item like any other: an archive
  // that claims a huge size for a memory stream to be sized to must not end the request.
  const auto failed = [&] {
    // Must run inside a catch, since it describes the exception being handled. With no failure
    // handler set, the next call raises that exception again and it leaves the request.
    const TAbFailure failure = AbCurrentFailure();
    archive.DoProcessItemFailure(item, ptExtract, failure.ErrorClass, failure.ErrorCode,
                                 failure.Message);
  };
  try {
    act();
  } catch (const Exception&) {
    failed();
  } catch (const std::bad_alloc&) {
    failed();
  }
}

// The loop of the mask and tag requests: one archive progress event per item, selected or
// not; an abort ends the request with EAbUserAbort, files extracted so far stay.
template <class Selected>
void AbExtractSelected(TAbArchive& archive, Selected selected) {
  const int32_t count = archive.GetItemCount();
  // An empty archive raises no progress event, not even the closing 100.
  if (count == 0) return;
  bool abort = false;
  for (int32_t i = 0; i < count; ++i) {
    // The empty name makes ExtractAt use the stored one. A failure that a handler accepts returns
    // normally here, so the loop goes on to the next item.
    if (selected(*archive.GetItem(i))) archive.ExtractAt(i, "");
    archive.DoArchiveProgress(AbPercentage(i + 1, archive.GetItemCount()), abort);
    if (abort) throw EAbUserAbort();
  }
  // The abort flag from this closing event is not read, as nothing is left to stop.
  archive.DoArchiveProgress(100, abort);
}

}  // namespace

void TAbArchive::ExtractAt(int32_t index, const std::string& newName) {
  CheckValid();
  TAbArchiveItem* item = GetItem(index);
  // With an action pending, Save comes first: it throws if the archive is modified, and otherwise
  // does nothing and extraction goes ahead.
  if (item->Action != aaNone) Save();
  AbProcessItem(*this, item,
                [&] { ExtractItemAt(index, newName.empty() ? item->GetFileName() : newName); });
}

void TAbArchive::Extract(TAbArchiveItem* item, const std::string& newName) {
  CheckValid();
  const int32_t index = FindItem(item);
  // An item whose name is not in the list is passed over without an error or event.
  if (index >= 0) ExtractAt(index, newName);
}

void TAbArchive::ExtractToStream(const std::string& name, TStream* stream) {
  CheckValid();
  const int32_t index = FindFile(name);
  // An unknown name returns quietly with the stream untouched, so the caller cannot tell this from
  // a refused item.
  if (index < 0) return;
  TAbArchiveItem* item = GetItem(index);
  if (item->Action != aaNone) Save();
  AbProcessItem(*this, item, [&] { ExtractItemToStreamAt(index, stream); });
}

void TAbArchive::ExtractFiles(const std::string& fileMask) { ExtractFilesEx(fileMask, ""); }

void TAbArchive::ExtractFilesEx(const std::string& fileMask, const std::string& exclusionMask) {
  // The base directory is already in the system's code page (it names a folder that exists),
  // so it is only checked again here, never converted: a second conversion would turn a
  // folder name with non-ASCII letters into another folder's name.
  SetBaseDirectory(Settings->BaseDirectory);
  CheckValid();
  AbExtractSelected(*this, [&](const TAbArchiveItem& item) {
    // Exclusion outweighs selection when an item matches both masks.
    return item.MatchesStoredName(fileMask) && !item.MatchesStoredName(exclusionMask);
  });
}

void TAbArchive::ExtractTaggedItems() {
  CheckValid();
  AbExtractSelected(*this, [](const TAbArchiveItem& item) { return item.Tagged; });
}

void TAbArchive::TestTaggedItems() {
  CheckValid();
  for (int32_t i = 0; i < GetItemCount(); ++i) {
    TAbArchiveItem* item = GetItem(i);
    if (!item->Tagged) continue;
    // Set by hand because tests bypass AbProcessItem: DoProgress needs it to name the item. There
    // is also no lock or confirmation here, and an exception from TestItemAt ends the loop with
    // later items untested.
    CurrentItem = item;
    TestItemAt(i);
  }
}

}  // namespace tav
