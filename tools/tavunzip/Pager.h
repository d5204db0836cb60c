// Standard output a screenful at a time (zipinfo's -M), where it is a terminal: after each
// screenful the user is asked to go on. Elsewhere, and without -M, text passes as it is.
#pragma once

#include <string_view>

#include "platform/Console.h"

namespace tav {

class TTerminal;

class TPager {
 public:
  // `wanted`: -M was given. The screen's height is LINES where that is set, else 24 lines (as
  // zipinfo assumes where it cannot tell).
  TPager(TTerminal& terminal, bool wanted);
  TPager(const TPager&) = delete;
  TPager& operator=(const TPager&) = delete;

  // Writes the text. Before a line that would scroll the screenful out of sight, asks
  // "--More--": Enter (or any answer) goes on, "q" ends the listing, and so does the end of
  // input; nothing is written after that.
  void Write(std::string_view text);
  void Print(const char* pattern, ...) TAV_CONSOLE_PRINTF(2, 3);
  // Whether the user ended the listing.
  bool Ended() const { return ended_; }

 private:
  TTerminal& terminal_;
  bool enabled_;
  int pageLines_;
  int linesShown_ = 0;
  bool ended_ = false;
};

}  // namespace tav
