// Text that came from an archive (names, comments, messages that quote them), made fit to
// print: a terminal shows its control characters and never obeys them, so a name cannot clear
// the screen, retitle the window or forge a line of the listing that a script reads.
#pragma once

#include <string>

namespace tav {

enum class TPrintableKind {
  // One line: every control character is shown, TAB, CR and LF too.
  Name,
  // Lines: LF, and CR LF (as zip stores a comment's lines), end a line and are written as LF;
  // TAB is kept, as unzip keeps it in comments (it moves the cursor and nothing else); a CR
  // of its own, which would let the text after it overwrite the line, is shown.
  Comment,
};

// The form shown for each control character, as Info-ZIP's unzip shows names (C0) and as
// `cat -v` shows the rest, for which unzip has no form:
//   C0, 0x00-0x1F:                "^@".."^_" (a caret, then the character plus 0x40: ESC "^[")
//   DEL, 0x7F:                    "^?"
//   C1, U+0080-U+009F:            "M-^@".."M-^_" (`cat -v`'s form of the byte 0x80-0x9F:
//                                 U+009B, the one-character CSI, is "M-^[")
// In UTF-8 (`utf8`), a C1 control is the pair C2 80..C2 9F; a byte 0x80-0x9F outside any valid
// sequence is shown in the same form, since a terminal in an 8-bit mode takes it as C1. Every
// other valid sequence passes as it is, and so do the other stray bytes (no terminal obeys
// them). In an 8-bit code page (Windows before UTF-8 became the program's code page), bytes
// from 0x80 up are that code page's letters (cp1250's "Ś" is 0x8C) and pass as they are.
//
// Returns `text` itself when nothing in it needs showing, which is the usual case and costs no
// copy; otherwise `shown` (the caller's room for the work), filled with the shown form.
const std::string& Printable(const std::string& text, std::string& shown, TPrintableKind kind,
                             bool utf8);

}  // namespace tav
