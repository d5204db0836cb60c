#include "archive/AbSrMgr.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace tav {

namespace {

// Ids of the reader's own messages in "ABSRMGR_STRINGS".
constexpr int32_t srLockFailed = 2;
constexpr int32_t srResourceNotFound = 3;
constexpr int32_t srCannotOpen = 4;
constexpr int32_t srInvalidResource = 5;

constexpr std::size_t MaxResourceName = 255;

// The engine's own tables, built into the library (made from resources/*.txt by the build).
constexpr unsigned char kEnglishTable[] = {
#include "AbStrings.inc"
};
constexpr unsigned char kReaderTable[] = {
#include "AbSrMgrStrings.inc"
};
struct TBuiltinTable {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};
constexpr TBuiltinTable kBuiltinTables[] = {
    {"AB_STRINGS_ENGLISH", kEnglishTable, sizeof kEnglishTable},
    {"ABSRMGR_STRINGS", kReaderTable, sizeof kReaderTable},
};

const TBuiltinTable* FindBuiltinTable(const std::string& name) {
  for (const TBuiltinTable& table : kBuiltinTables)
    if (SameTextAscii(name, table.name)) return &table;
  return nullptr;
}

uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t LoadLeInt32(const unsigned char* p) { return static_cast<int32_t>(LoadLe32(p)); }

TIndexRec LoadEntry(const unsigned char* table, std::size_t index) {
  const unsigned char* p = table + AbStr0::HeaderSize + AbStr0::EntrySize * index;
  return TIndexRec{LoadLeInt32(p), LoadLeInt32(p + 4), LoadLeInt32(p + 8)};
}

// The reader that holds the reader's own messages. While it is being opened (or when its table
// cannot be read at all) its failures fall back to the texts below, so that an error about the
// message tables themselves still says what went wrong.
TAbStringResource* OwnMessages() {
  // Recursive: opening the reader may fail and report through this reader again.
  static std::recursive_mutex turn;
  const std::lock_guard<std::recursive_mutex> hold(turn);
  static bool opening = false;
  static std::unique_ptr<TAbStringResource> reader;
  if (!reader && !opening) {
    opening = true;
    try {
      reader = std::make_unique<TAbStringResource>(MainInstance(), "ABSRMGR_STRINGS");
    } catch (...) {
      opening = false;
      throw;
    }
    opening = false;
  }
  return reader.get();
}

const char* FallbackMessage(int32_t id) {
  switch (id) {
    case srLockFailed:
      return "Cannot lock resource";
    case srResourceNotFound:
      return "String resource not found: %s";
    case srCannotOpen:
      return "Unable to open string resource: %s";
    default:
      return "Invalid string resource";
  }
}

// Replaces the first "%s" of the message by the argument. Done by hand so that a table text is
// never used as a format string.
[[noreturn]] void RaiseReaderError(int32_t id, const std::string& argument = {}) {
  std::string message;
  TAbStringResource* own = nullptr;
  try {
    own = OwnMessages();
  } catch (const EStringResourceError&) {
    own = nullptr;
  }
  if (own) message = own->GetString(id);
  if (message.empty()) message = FallbackMessage(id);
  if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, argument);
  throw EStringResourceError(message);
}

}  // namespace

namespace AbStr0 {

bool IsValidTable(const unsigned char* table, std::size_t size) {
  if (!table || size < HeaderSize || std::memcmp(table, "STR0", 4) != 0) return false;
  const int32_t count = LoadLeInt32(table + 4);
  return count >= 0 && static_cast<std::size_t>(count) <= (size - HeaderSize) / EntrySize;
}

std::optional<TIndexRec> FindIdent(const unsigned char* table, std::size_t size, int32_t ident) {
  if (!IsValidTable(table, size)) return std::nullopt;
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(LoadLeInt32(table + 4)) - 1;
  while (high >= low) {
    const int64_t middle = (low + high) / 2;
    const TIndexRec entry = LoadEntry(table, static_cast<std::size_t>(middle));
    if (entry.Ident == ident) return entry;
    if (entry.Ident < ident)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return std::nullopt;
}

std::optional<std::u16string> EntryText(const unsigned char* table, std::size_t size,
                                        const TIndexRec& entry) {
  if (entry.Offset < 0 || entry.Length < 0) return std::nullopt;
  const uint64_t begin = static_cast<uint32_t>(entry.Offset);
  const uint64_t end = begin + 2 * static_cast<uint64_t>(static_cast<uint32_t>(entry.Length));
  if (end > size) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(entry.Length), u'\0');
  const unsigned char* p = table + begin;
  for (char16_t& unit : text) {
    unit = static_cast<char16_t>(p[0] | p[1] << 8);
    p += 2;
  }
  return text;
}

}  // namespace AbStr0

TAbStringResource::TAbStringResource(TModuleInstance instance, const std::string& resourceName) {
  ChangeResource(instance, resourceName);
}

TAbStringResource::~TAbStringResource() { srCloseResource(); }

void TAbStringResource::ChangeResource(TModuleInstance instance, const std::string& resourceName) {
  srCloseResource();
  if (resourceName.empty()) return;
  try {
    srOpenResource(instance, resourceName);
  } catch (...) {
    // A table that failed to open leaves the reader closed, with nothing held.
    srCloseResource();
    throw;
  }
}

std::string TAbStringResource::GetString(int32_t ident) {
  const auto text = srFindText(ident);
  if (!text) return {};
  return Utf16ToAnsi(text->data(), text->size());
}

char* TAbStringResource::GetAsciiZ(int32_t ident, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return buffer;
  buffer[0] = '\0';
  const auto text = srFindText(ident);
  if (!text) return buffer;
  std::size_t units = text->size();
  while (units > 0 && Utf16ToAnsiLength(text->data(), units) >= static_cast<std::size_t>(size))
    --units;
  const std::string converted = Utf16ToAnsi(text->data(), units);
  const std::size_t length = std::min(converted.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, converted.data(), length);
  buffer[length] = '\0';
  return buffer;
}

char16_t* TAbStringResource::GetWideChar(int32_t ident, char16_t* buffer, int32_t size) {
  if (!buffer || size <= 0) return buffer;
  buffer[0] = u'\0';
  const auto text = srFindText(ident);
  if (!text) return buffer;
  const std::size_t length = std::min(text->size(), static_cast<std::size_t>(size) - 1);
  std::copy_n(text->data(), length, buffer);
  buffer[length] = u'\0';
  return buffer;
}

void TAbStringResource::srOpenResource(TModuleInstance instance, const std::string& resourceName) {
  srLoadResource(instance, resourceName);
  srLock();
  // Beyond the signature, the whole index must lie inside the resource: every later read
  // relies on it.
  const bool valid = AbStr0::IsValidTable(ResourceData, resourceSize_);
  srUnLock();
  if (!valid) RaiseReaderError(srInvalidResource);
}

void TAbStringResource::srLoadResource(TModuleInstance instance, const std::string& resourceName) {
  const std::string name = resourceName.substr(0, MaxResourceName);
  const TResourceInfo info = FindRCDataResource(instance, name);
  // A table the program carries under the name comes first; the library's own copy stands in
  // for one it does not carry, as a program that only links the library never does.
  if (!info) {
    if (const TBuiltinTable* builtin = FindBuiltinTable(name)) {
      builtinData_ = builtin->data;
      resourceSize_ = builtin->size;
      return;
    }
    RaiseReaderError(srResourceNotFound, name);
  }
  ResourceHandle = LoadResourceData(instance, info);
  if (!ResourceHandle) RaiseReaderError(srCannotOpen, name);
  resourceSize_ = ResourceDataSize(instance, info);
}

void TAbStringResource::srLock() {
  if (builtinData_)
    ResourceData = builtinData_;
  else
    ResourceData = ResourceHandle
                       ? static_cast<const unsigned char*>(LockResourceData(ResourceHandle))
                       : nullptr;
  if (!ResourceData) RaiseReaderError(srLockFailed);
}

void TAbStringResource::srUnLock() {
  if (!builtinData_) UnlockResourceData(ResourceHandle);
  ResourceData = nullptr;
}

void TAbStringResource::srCloseResource() {
  if (ResourceData) srUnLock();
  if (ResourceHandle) {
    FreeResourceData(ResourceHandle);
    ResourceHandle = nullptr;
  }
  builtinData_ = nullptr;
  resourceSize_ = 0;
}

std::optional<TIndexRec> TAbStringResource::srFindIdent(int32_t ident) const {
  return AbStr0::FindIdent(ResourceData, resourceSize_, ident);
}

std::optional<std::u16string> TAbStringResource::srFindText(int32_t ident) {
  const std::lock_guard<std::mutex> turn(lookup_);
  srLock();
  struct UnlockOnExit {
    TAbStringResource& reader;
    ~UnlockOnExit() { reader.srUnLock(); }
  } unlock{*this};
  const auto entry = srFindIdent(ident);
  if (!entry) return std::nullopt;
  return AbStr0::EntryText(ResourceData, resourceSize_, *entry);
}

TAbStringResource& AbStrRes() {
  static TAbStringResource strings(MainInstance(), "AB_STRINGS_ENGLISH");
  return strings;
}

}  // namespace tav
