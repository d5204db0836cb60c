/*
 * Print formats its arguments into a string and hands it to Write, which passes text straight
 * through when paging is off, and otherwise cuts it at newlines and counts finished lines across
 * calls.
 */
#include "tools/tavunzip/Pager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/tavunzip/Terminal.h"

namespace tav {

namespace {

constexpr int kDefaultScreenLines = 24;

int ScreenLines() {
  const char* lines = std::getenv("LINES");
  const int count = lines != nullptr ? std::atoi(lines) : 0;
  // The question takes one line, so a page needs at least 2: LINES=25 shows 24 at a time, while
  // non-numeric text reads as 0 and gets the default.
  return count >= 2 ? count : kDefaultScreenLines;
}

}  // namespace

TPager::TPager(TTerminal& terminal, bool wanted)
    : terminal_(terminal),
      enabled_(wanted && ConsoleIsTerminal(TConsoleStream::Output)),
      // The last line of the screen holds the question.
      pageLines_(enabled_ ? ScreenLines() - 1 : 0) {}

void TPager::Write(std::string_view text) {
  if (!enabled_) {
    ConsoleWrite(TConsoleStream::Output, text);
    return;
  }
  while (!text.empty() && !ended_) {
    // Tested only with more text in hand, so output that exactly fills the page ends without a
    // question.
    if (linesShown_ == pageLines_) {
      std::string answer;
      ended_ =
          !terminal_.Ask("--More--", answer) || answer.starts_with('q') || answer.starts_with('Q');
      linesShown_ = 0;
      if (ended_) return;
    }
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    ConsoleWrite(TConsoleStream::Output, text.substr(0, length));
    // An unfinished line isn't counted until a later call brings its newline.
    if (end != std::string_view::npos) ++linesShown_;
    text.remove_prefix(length);
  }
}

void TPager::Print(const char* pattern, ...) {
  std::va_list arguments;
  va_start(arguments, pattern);
  std::va_list again;
  // The measuring pass uses up `arguments`, so the writing pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  // One extra byte holds vsnprintf's terminating null, which pop_back then drops.
  std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), pattern, again);
  text.pop_back();
  va_end(again);
  va_end(arguments);
  Write(text);
}

}  // namespace tav
