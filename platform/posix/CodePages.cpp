// The POSIX side of the code pages: tables made at build time (platform/detail/CodePageTables.h)
// and the locale's variables.
#include "platform/CodePages.h"

#include <stdlib.h>

#include "platform/detail/CodePageTables.h"

namespace tav {

namespace {

const detail::TCodePageTable* FindTable(uint32_t codePage) {
  for (std::size_t i = 0; i < detail::kCodePageTableCount; ++i)
    if (detail::kCodePageTables[i].Number == codePage) return &detail::kCodePageTables[i];
  return nullptr;
}

void AppendUtf8(std::string& out, char16_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool CodePageAvailable(uint32_t codePage) {
  return codePage == kCodePageUtf8 || FindTable(codePage) != nullptr;
}

uint32_t UserOemCodePage() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = getenv(variable); value != nullptr && *value != '\0')
      return OemCodePageOfLocale(value);
  return OemCodePageOfLocale("C");
}

std::string CodePageToAnsiText(uint32_t codePage, std::string_view bytes) {
  if (codePage == kCodePageUtf8) return std::string(bytes);
  const detail::TCodePageTable* table = FindTable(codePage);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      continue;
    }
    char16_t code = table ? table->High[byte - 0x80] : u'\uFFFD';
    if (code == detail::kLeadByte) {
      // A lead byte without a trail byte the page defines is one bad character; the byte
      // after it is read again on its own, as it may start the next character.
      const detail::TCodePageRow& row = table->Rows[byte - 0x80];
      code = u'\uFFFD';
      if (i + 1 < bytes.size()) {
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        if (trail >= row.First && trail <= row.Last) {
          code = table->Pairs[row.Offset + (trail - row.First)];
          ++i;
        }
      }
    }
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace tav
