// The terminal: the progress bar, the lines on standard error, and the questions put to the
// user. Everything tavunzip writes on standard error goes through here, and the bar is cleared
// before a line of standard output (ItemLines) too, so that no line is written into the bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Console.h"

namespace tav {

// A progress bar on standard error, shown only on a terminal and only once the work has run
// long enough to be noticed; cleared when the work ends. Progress over the items comes from
// the archive's progress events, progress within an item from the item progress events. Time
// spent waiting for the user's answers is left out of "long enough".
class ProgressBar {
 public:
  explicit ProgressBar(int32_t items);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { Clear(); }

  void ArchiveProgress(uint8_t percent) {
    archivePercent_ = percent;
    Show(percent);
  }
  void ItemProgress(uint8_t percent) {
    if (items_ > 0) Show(archivePercent_ + percent / items_);
  }
  // Before anything else is written to standard error.
  void Clear();
  void Waited(std::chrono::steady_clock::duration spent) { start_ += spent; }

 private:
  static constexpr int kBarWidth = 40;
  static constexpr int kLineWidth = kBarWidth + 7;  // "[", the bar, "] ", "100%"

  void Show(int percent);

  int32_t items_;
  bool enabled_;
  bool escapes_;
  bool shown_ = false;
  int archivePercent_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_;
};

class TTerminal {
 public:
  // A progress bar over `items` items, shown while they are extracted, until EndBar (or the
  // terminal's end) clears it.
  ProgressBar& StartBar(int32_t items) { return bar_.emplace(items); }
  void EndBar() { bar_.reset(); }

  // One line on standard error, "tavunzip: " and the text made by printf's rules, starting on
  // a line of its own: the progress bar is cleared and what is waiting on standard output goes
  // first. The line is written in one piece.
  void Complain(const char* pattern, ...) TAV_CONSOLE_PRINTF(2, 3);

  // Asks on standard error and reads the answer from standard input, a terminal or not
  // (`secret`: without echo); false at the end of input. An interruption while asking throws EAbUserAbort, whose path through the engine
  // removes what the current item has written so far. The time the user takes does not count
  // toward showing the progress bar.
  bool Ask(const std::string& question, std::string& answer, bool secret = false);

 private:
  std::optional<ProgressBar> bar_;
};

}  // namespace tav
