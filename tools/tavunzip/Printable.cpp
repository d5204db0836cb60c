#include "tools/tavunzip/Printable.h"

#include <cstddef>
#include <cstdint>

#include "archive/AbUtf8.h"

namespace tav {

namespace {

constexpr uint8_t kDel = 0x7F;

// The length of the valid UTF-8 sequence at text[at], or 0.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
  std::size_t length;
  return DecodeUtf8(text, at, length) == kNotUtf8 ? 0 : length;
}

void AppendCaret(std::string& out, uint8_t control) {
  out += '^';
  out += control == kDel ? '?' : static_cast<char>(control + 0x40);
}

// A C1 control, 0x80-0x9F, as `cat -v` shows that byte.
void AppendMeta(std::string& out, uint8_t control) {
  out += "M-";
  AppendCaret(out, static_cast<uint8_t>(control - 0x80));
}

// Whether the text may need a change: a control or DEL, or (in UTF-8) anything past ASCII,
// which may be a C1 control.
bool MayNeedShowing(const std::string& text, bool utf8) {
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == kDel || (utf8 && byte >= 0x80)) return true;
  }
  return false;
}

}  // namespace

const std::string& Printable(const std::string& text, std::string& shown, TPrintableKind kind,
                             bool utf8) {
  if (!MayNeedShowing(text, utf8)) return text;
  const bool lines = kind == TPrintableKind::Comment;
  shown.clear();
  shown.reserve(text.size() + 8);
  bool changed = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte >= 0x20 && byte < kDel) {
      shown += text[at++];
    } else if (byte < 0x20 || byte == kDel) {
      if (lines && (byte == '\n' || byte == '\t')) {
        shown += text[at];
      } else if (lines && byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
        changed = true;  // the CR of a CR LF pair: the line ends at its LF
      } else {
        AppendCaret(shown, byte);
        changed = true;
      }
      ++at;
    } else if (!utf8) {
      shown += text[at++];
    } else if (const std::size_t length = Utf8SequenceLength(text, at); length != 0) {
      const auto second = static_cast<uint8_t>(text[at + 1]);
      if (byte == 0xC2 && second <= 0x9F) {
        AppendMeta(shown, second);
        changed = true;
      } else {
        shown.append(text, at, length);
      }
      at += length;
    } else {
      if (byte <= 0x9F) {
        AppendMeta(shown, byte);
        changed = true;
      } else {
        shown += text[at];
      }
      ++at;
    }
  }
  return changed ? shown : text;
}

}  // namespace tav
