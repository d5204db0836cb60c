// Strict UTF-8 for text from archives and the command line (names, comments, masks): no
// overlong form, no surrogate and nothing above U+10FFFF passes as a character. Reads only
// inside the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tav {

// What DecodeUtf8 gives where no valid sequence starts.
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code point of the sequence at text[at] (at < text.size()) and its length in bytes;
// kNotUtf8 and length 1 for a byte that starts no valid sequence (a stray continuation byte, a
// lead byte that is never used, or a sequence that is cut short or broken).
inline char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [text](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(at);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need;
  char32_t code;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kNotUtf8;
  }
  if (text.size() - at < need || byte(at + 1) < low || byte(at + 1) > high) return kNotUtf8;
  for (std::size_t k = 1; k < need; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return kNotUtf8;
    code = (code << 6) | (byte(at + k) & 0x3Fu);
  }
  length = need;
  return code;
}

inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0, length; at < text.size(); at += length)
    if (DecodeUtf8(text, at, length) == kNotUtf8) return false;
  return true;
}

}  // namespace tav
