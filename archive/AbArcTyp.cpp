#include "archive/AbArcTyp.h"

#include <new>
#include <utility>

#include "archive/AbExcept.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// TAbArchiveItem

int64_t TAbArchiveItem::GetCompressedSize() const { return CompressedSize; }
int32_t TAbArchiveItem::GetCRC32() const { return CRC32; }
int32_t TAbArchiveItem::GetExternalFileAttributes() const { return ExternalFileAttributes; }
const std::string& TAbArchiveItem::GetFileName() const { return FileName; }
bool TAbArchiveItem::GetIsEncrypted() const { return IsEncrypted; }
uint16_t TAbArchiveItem::GetLastModFileDate() const { return LastModFileDate; }
uint16_t TAbArchiveItem::GetLastModFileTime() const { return LastModFileTime; }
int64_t TAbArchiveItem::GetUncompressedSize() const { return UncompressedSize; }
void TAbArchiveItem::SetCompressedSize(int64_t value) { CompressedSize = value; }
void TAbArchiveItem::SetCRC32(int32_t value) { CRC32 = value; }
void TAbArchiveItem::SetExternalFileAttributes(int32_t value) { ExternalFileAttributes = value; }
void TAbArchiveItem::SetFileName(const std::string& value) { FileName = value; }
void TAbArchiveItem::SetIsEncrypted(bool value) { IsEncrypted = value; }
void TAbArchiveItem::SetLastModFileDate(uint16_t value) { LastModFileDate = value; }
void TAbArchiveItem::SetLastModFileTime(uint16_t value) { LastModFileTime = value; }
void TAbArchiveItem::SetUncompressedSize(int64_t value) { UncompressedSize = value; }

std::string TAbArchiveItem::GetStoredPath() const { return ExtractFilePath(GetFileName()); }

std::string TAbArchiveItem::GetDiskPath() const { return ExtractFilePath(DiskName); }

bool TAbArchiveItem::MatchesStoredName(const std::string& mask) const {
  std::string fixedMask = mask;
  AbUnfixName(fixedMask);
  std::string drive, path, file;
  AbParseFileName(fixedMask, drive, path, file);
  std::string name = GetFileName();
  AbUnfixName(name);
  return AbFileMatch(name, path + file);
}

bool TAbArchiveItem::MatchesDiskName(const std::string& mask) const {
  std::string name = DiskName;
  std::string fixedMask = mask;
  AbUnfixName(name);
  AbUnfixName(fixedMask);
  return AbFileMatch(name, fixedMask);
}

// ---------------------------------------------------------------------------------------------
// TAbArchiveList

TAbArchiveList::TAbArchiveList() = default;

TAbArchiveList::~TAbArchiveList() = default;

int32_t TAbArchiveList::GenerateHash(const std::string& name) {
  // PJW (ELF) hash: after every step h fits in 28 bits. Letters a to z count as A to Z, the
  // folding that the comparison of names makes, and no other byte is folded: names equal to the
  // comparison hash alike, and no copy of the name is made (loading hashes every item's name).
  uint32_t h = 0;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    h = (h << 4) + (byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return static_cast<int32_t>(h % BucketCount);
}

void TAbArchiveList::Link(TAbArchiveItem* item) {
  TAbArchiveItem*& head = Buckets[static_cast<std::size_t>(GenerateHash(item->GetFileName()))];
  item->HashNext = head;
  head = item;
}

void TAbArchiveList::Unlink(const TAbArchiveItem* item) {
  auto unlinkFrom = [item](TAbArchiveItem*& head) {
    for (TAbArchiveItem** link = &head; *link != nullptr; link = &(*link)->HashNext) {
      if (*link == item) {
        *link = item->HashNext;
        return true;
      }
    }
    return false;
  };
  // An item stays in the chain of the name it had when it was linked. If it was renamed since,
  // its present name's chain does not hold it, and every chain is searched so that no chain
  // keeps a reference to an item about to be freed.
  if (unlinkFrom(Buckets[static_cast<std::size_t>(GenerateHash(item->GetFileName()))])) return;
  for (TAbArchiveItem*& head : Buckets)
    if (unlinkFrom(head)) return;
}

int32_t TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> item) {
  TAbArchiveItem* raw = item.get();
  Link(raw);
  return OrderedItems.Add(std::move(item));
}

TAbArchiveItem* TAbArchiveList::Get(int32_t index) const { return OrderedItems.Get(index); }

void TAbArchiveList::Put(int32_t index, std::unique_ptr<TAbArchiveItem> item) {
  Unlink(OrderedItems.Get(index));  // raises for a bad index before anything changes
  Link(item.get());
  OrderedItems.Put(index, std::move(item));
}

void TAbArchiveList::Delete(int32_t index) {
  Unlink(OrderedItems.Get(index));
  OrderedItems.Delete(index);
}

int32_t TAbArchiveList::Find(const std::string& name) const {
  for (const TAbArchiveItem* item = Buckets[static_cast<std::size_t>(GenerateHash(name))];
       item != nullptr; item = item->HashNext) {
    if (SameTextAscii(item->GetFileName(), name)) return OrderedItems.IndexOf(item);
  }
  return -1;
}

bool TAbArchiveList::IsActiveDupe(const std::string& name) const {
  for (const TAbArchiveItem* item = Buckets[static_cast<std::size_t>(GenerateHash(name))];
       item != nullptr; item = item->HashNext) {
    if (SameTextAscii(item->GetFileName(), name) && item->Action != aaDelete) return true;
  }
  return false;
}

void TAbArchiveList::Clear() {
  Buckets.fill(nullptr);
  OrderedItems.Clear();
}

// ---------------------------------------------------------------------------------------------
// TAbArchive

namespace {

// An archive opened for reading reads through a buffer: loading and testing it take many small
// pieces (headers, names, 4 KiB blocks), each of which would otherwise cost system calls.
std::unique_ptr<TStream> OpenArchiveFile(const std::string& fileName, uint16_t mode) {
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
  OnProgress = TAbProgressEvent(this, &TAbArchive::DoProgress);
  Init();
}

TAbArchive::TAbArchive(TStream* stream, const std::string& archiveName)
    : ArchiveName(archiveName), OpenMode(0), OwnsStream(false), Status(asInvalid), Stream(stream) {
  Init();
}

void TAbArchive::Init() {
  Modified = false;
  SaveAfterChange = false;
  ItemList = std::make_unique<TAbArchiveList>();
  PadLock = std::make_unique<TAbPadLock>();
  StoreOptions = {};
  ExtractOptions = {};
  Status = asIdle;
}

TAbArchive::~TAbArchive() {
  // The items go with their list, before the lock and an owned stream (members). Not one by
  // one: unlinking each from its hash chain asks it its converted name again, which an
  // archive of many small files pays for at every close.
  ItemList.reset();
}

void TAbArchive::RaiseWritingNotAvailable() {
  throw EAbException("Archive writing and modification are not available");
}

std::unique_ptr<TAbArchiveItem> TAbArchive::CreateItem(const std::string&) {
  throw EAbstractError();
}
void TAbArchive::ExtractItemAt(int32_t, const std::string&) { throw EAbstractError(); }
void TAbArchive::ExtractItemToStreamAt(int32_t, TStream*) { throw EAbstractError(); }
void TAbArchive::LoadArchive() { throw EAbstractError(); }
void TAbArchive::SaveArchive() { throw EAbstractError(); }
void TAbArchive::TestItemAt(int32_t) { throw EAbstractError(); }

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                      TAbErrorClass errorClass, int32_t errorCode) {
  OnProcessItemFailure(this, item, processType, errorClass, errorCode);
}

void TAbArchive::DoArchiveProgress(uint8_t progress, bool& abort) {
  abort = false;
  OnArchiveProgress(this, progress, abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* item, uint8_t progress, bool& abort) {
  abort = false;
  OnArchiveItemProgress(this, item, progress, abort);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType,
                                      bool& confirm) {
  confirm = true;
  OnConfirmProcessItem(this, item, processType, confirm);
}

void TAbArchive::DoConfirmSave(bool& confirm) {
  confirm = true;
  OnConfirmSave(this, confirm);
}

void TAbArchive::DoLoad() { OnLoad(this); }

void TAbArchive::DoProgress(uint8_t progress, bool& abort) {
  abort = false;
  DoArchiveItemProgress(CurrentItem, progress, abort);
}

void TAbArchive::DoSave() { OnSave(this); }

void TAbArchive::FixName(std::string&) { RaiseWritingNotAvailable(); }
void TAbArchive::Add(TAbArchiveItem*) { RaiseWritingNotAvailable(); }
void TAbArchive::Move(TAbArchiveItem*, const std::string&) { RaiseWritingNotAvailable(); }

void TAbArchive::Save() {
  if (Modified) RaiseWritingNotAvailable();
}

void TAbArchive::Load() {
  Lock();
  try {
    LoadArchive();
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

void TAbArchive::Lock() {
  PadLock->SetLocked(true);
  Status = asBusy;
}

void TAbArchive::Unlock() {
  if (Status == asBusy) Status = asIdle;
  PadLock->SetLocked(false);
}

int32_t TAbArchive::GetItemCount() const { return ItemList ? ItemList->GetCount() : 0; }

TAbArchiveItem* TAbArchive::GetItem(int32_t index) const { return ItemList->Get(index); }

int32_t TAbArchive::FindFile(const std::string& name) const { return ItemList->Find(name); }

int32_t TAbArchive::FindItem(const TAbArchiveItem* item) const {
  return ItemList->Find(item->GetFileName());
}

void TAbArchive::TagItems(const std::string& mask) {
  for (int32_t i = 0; i < GetItemCount(); ++i) {
    TAbArchiveItem* item = ItemList->Get(i);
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
  std::string folder = value;
  if (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':')
    folder.pop_back();
  if (!folder.empty() && !AbDirectoryExists(folder)) throw EAbNoSuchDirectory();
  BaseDirectory = folder;
}

// ---------------------------------------------------------------------------------------------
// Extraction requests

namespace {

// Runs one item request inside the archive's lock: confirmation, CurrentItem, and any failure
// of the platform's exception kind reported through OnProcessItemFailure instead of raised.
template <class Act>
void AbProcessItem(TAbArchive& archive, TAbArchiveItem* item, Act act) {
  archive.Lock();
  struct Unlocker {
    TAbArchive& archive;
    ~Unlocker() { archive.Unlock(); }
  } unlocker{archive};
  bool confirm = true;
  archive.DoConfirmProcessItem(item, ptExtract, confirm);
  if (!confirm) return;
  archive.SetCurrentItem(item);
  try {
    act();
  } catch (const Exception& e) {
    TAbErrorClass errorClass = ecOther;
    int32_t errorCode = 0;
    AbConvertException(e, errorClass, errorCode);
    archive.DoProcessItemFailure(item, ptExtract, errorClass, errorCode);
  } catch (const std::bad_alloc&) {
    // Running out of memory is the platform's failure of the item like any other: an archive
    // that claims a huge size for a memory stream to be sized to must not end the request.
    archive.DoProcessItemFailure(item, ptExtract, ecOther, 0);
  }
}

// The loop of the mask and tag requests: one archive progress event per item, selected or
// not; an abort ends the request with EAbUserAbort, files extracted so far stay.
template <class Selected>
void AbExtractSelected(TAbArchive& archive, Selected selected) {
  const int32_t count = archive.GetItemCount();
  if (count == 0) return;
  bool abort = false;
  for (int32_t i = 0; i < count; ++i) {
    if (selected(*archive.GetItem(i))) archive.ExtractAt(i, "");
    archive.DoArchiveProgress(AbPercentage(i + 1, archive.GetItemCount()), abort);
    if (abort) throw EAbUserAbort();
  }
  archive.DoArchiveProgress(100, abort);
}

}  // namespace

void TAbArchive::ExtractAt(int32_t index, const std::string& newName) {
  CheckValid();
  TAbArchiveItem* item = GetItem(index);
  if (item->Action != aaNone) Save();
  AbProcessItem(*this, item,
                [&] { ExtractItemAt(index, newName.empty() ? item->GetFileName() : newName); });
}

void TAbArchive::Extract(TAbArchiveItem* item, const std::string& newName) {
  CheckValid();
  const int32_t index = FindItem(item);
  if (index >= 0) ExtractAt(index, newName);
}

void TAbArchive::ExtractToStream(const std::string& name, TStream* stream) {
  CheckValid();
  const int32_t index = FindFile(name);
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
  SetBaseDirectory(BaseDirectory);
  CheckValid();
  AbExtractSelected(*this, [&](const TAbArchiveItem& item) {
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
    CurrentItem = item;
    TestItemAt(i);
  }
}
