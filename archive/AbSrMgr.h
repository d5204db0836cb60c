// Reader of the engine's message tables: raw-data resources in the STR0 format.
//
// STR0 (integers 32-bit little-endian, offsets from the table's first byte):
//   0   "STR0"
//   4   Count N
//   8   N index entries of 12 bytes, sorted by ascending Ident: Ident, Offset, Length
//       (the text's offset and its length in UTF-16 code units)
//   ... the UTF-16LE texts, back to back, without terminators
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Resources.h"
#include "platform/SysUtils.h"

// A failure of the message-table reader itself; not an engine kind, it has no ErrorCode.
class EStringResourceError : public Exception {
 public:
  using Exception::Exception;
};

#pragma pack(push, 1)
struct TIndexRec {
  int32_t Ident;
  int32_t Offset;
  int32_t Length;
};
#pragma pack(pop)
static_assert(sizeof(TIndexRec) == 12);
using PIndexRec = const TIndexRec*;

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
  // The entry of ident, or null. Valid only while the table is locked.
  PIndexRec srFindIdent(int32_t ident) const;
  // The entry's text, bounds-checked against the resource's size; null length when damaged.
  const char16_t* srText(PIndexRec entry, std::size_t& length) const;

  TResourceHandle ResourceHandle = nullptr;
  const unsigned char* ResourceData = nullptr;
  std::size_t resourceSize_ = 0;
};

// The engine's message table ("AB_STRINGS_ENGLISH"), created on first use and kept for the
// whole run.
TAbStringResource& AbStrRes();
