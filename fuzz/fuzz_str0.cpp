// The STR0 message-table reader over any bytes: the table check, the index search and the
// texts it hands out must stay inside the table. A second part fills caller buffers of any
// size from the program's own table: the result must fit its buffer.
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/AbSrMgr.h"
#include "fuzz/FuzzSupport.h"

using namespace tav;

namespace {

uint32_t LoadLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void CheckTable(const uint8_t* table, size_t size) {
  const bool valid = AbStr0::IsValidTable(table, size);
  std::vector<int32_t> idents = {0, 1, -1, INT32_MAX, INT32_MIN};
  // The idents the index claims, read here independently of the reader.
  for (size_t at = AbStr0::HeaderSize; at + AbStr0::EntrySize <= size && idents.size() < 80;
       at += AbStr0::EntrySize)
    idents.push_back(static_cast<int32_t>(LoadLe32(table + at)));
  for (const int32_t ident : idents) {
    const auto entry = AbStr0::FindIdent(table, size, ident);
    if (!entry) continue;
    if (!valid || entry->Ident != ident) __builtin_trap();
    const auto text = AbStr0::EntryText(table, size, *entry);
    if (!text) continue;
    // A text handed out lies wholly inside the table.
    if (entry->Offset < 0 || entry->Length < 0 ||
        static_cast<uint64_t>(entry->Offset) + 2ull * static_cast<uint64_t>(entry->Length) > size ||
        text->size() != static_cast<size_t>(entry->Length))
      __builtin_trap();
  }
}

// Copies texts of the program's table into exactly sized buffers.
void CheckBuffers(const uint8_t* data, size_t size) {
  fuzz::FieldReader fields(data, size);
  const auto ident = static_cast<int32_t>(fields.U16() % 64);
  const int32_t length = fields.U8();
  if (length == 0) {
    // Size 0: nothing may be written, so no buffer at all.
    AbStrRes().GetAsciiZ(ident, nullptr, 0);
    AbStrRes().GetWideChar(ident, nullptr, 0);
    return;
  }
  auto narrow = std::make_unique<char[]>(static_cast<size_t>(length));
  AbStrRes().GetAsciiZ(ident, narrow.get(), length);
  auto wide = std::make_unique<char16_t[]>(static_cast<size_t>(length));
  AbStrRes().GetWideChar(ident, wide.get(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::FuzzBytes input(data, size);
  CheckTable(input.Data(), input.Size());
  CheckBuffers(input.Data(), input.Size());
  return 0;
}
