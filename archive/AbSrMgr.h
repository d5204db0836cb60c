// Reader of the engine's message tables: raw-data resources in the STR0 format. The engine's
// own tables are built into the library; a program may carry a table of the same name as a
// resource of its own, which is then read instead.
//
// STR0 (integers 32-bit little-endian, offsets from the table's first byte):
//   0   "STR0"
//   4   Count N
//   8   N index entries of 12 bytes, sorted by ascending Ident: Ident, Offset, Length
//       (the text's offset and its length in UTF-16 code units)
//   ... the UTF-16LE texts, back to back, without terminators
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "../platform/Resources.h"
#include "../platform/SysUtils.h"

namespace tav {

// A failure of the message-table reader itself; not an engine kind, it has no ErrorCode.
class EStringResourceError : public Exception {
 public:
  using Exception::Exception;
};

// One index entry, decoded from its 12 bytes.
struct TIndexRec {
  int32_t Ident;
  int32_t Offset;
  int32_t Length;
};

// The table's bytes are read with explicit little-endian loads and every entry and text is
// checked against the table's size, so a damaged table can never lead a read outside it.
namespace AbStr0 {
constexpr std::size_t HeaderSize = 8;
constexpr std::size_t EntrySize = 12;
// True when the table starts with "STR0" and its whole index lies inside it.
bool IsValidTable(const unsigned char* table, std::size_t size);
// Binary search of the index for ident; nothing when absent or when the table is not valid.
std::optional<TIndexRec> FindIdent(const unsigned char* table, std::size_t size, int32_t ident);
// The entry's UTF-16 text; nothing when it does not lie wholly inside the table.
std::optional<std::u16string> EntryText(const unsigned char* table, std::size_t size,
                                        const TIndexRec& entry);
}  // namespace AbStr0

class TAbStringResource {
 public:
  TAbStringResource(TModuleInstance instance, const std::string& resourceName);
  ~TAbStringResource();
  TAbStringResource(const TAbStringResource&) = delete;
  TAbStringResource& operator=(const TAbStringResource&) = delete;

  void ChangeResource(TModuleInstance instance, const std::string& resourceName);
  // The text of an id in the system's 8-bit code page; empty when the id is not in the table.
  std::string GetString(int32_t ident);
  // Zero-terminated into buffer[size]; texts that do not fit are cut at a whole code unit.
  char* GetAsciiZ(int32_t ident, char* buffer, int32_t size);
  char16_t* GetWideChar(int32_t ident, char16_t* buffer, int32_t size);

 private:
  void srOpenResource(TModuleInstance instance, const std::string& resourceName);
  void srLoadResource(TModuleInstance instance, const std::string& resourceName);
  void srLock();
  void srUnLock();
  void srCloseResource();
  // The entry of ident, or nothing. Only while the table is locked.
  std::optional<TIndexRec> srFindIdent(int32_t ident) const;
  // The text of ident, or nothing when the id is absent (or its entry is damaged).
  std::optional<std::u16string> srFindText(int32_t ident);

  // Lookups lock and unlock the table through ResourceData, so threads that ask for texts
  // at once (engine messages raised on several threads) take turns.
  std::mutex lookup_;
  TResourceHandle ResourceHandle = nullptr;
  // The library's built-in copy of the table when the program carries none (then no handle).
  const unsigned char* builtinData_ = nullptr;
  const unsigned char* ResourceData = nullptr;
  std::size_t resourceSize_ = 0;
};

// The engine's message table ("AB_STRINGS_ENGLISH"), created on first use and kept for the
// whole run. Safe to call from several threads.
TAbStringResource& AbStrRes();

}  // namespace tav
