/*
 * Shares the terminal between a progress bar, messages and questions, of which the bar and the
 * prompts go to standard error. Complain and Ask first clear a bar that is shown and flush
 * standard output, so that their text starts on a free line and after the output written before
 * it. Show redraws the bar at a later call.
 */
#include "tools/tavunzip/Terminal.h"

#include <cstdarg>
#include <cstdio>

#include "archive/AbExcept.h"
#include "tools/tavunzip/ShownText.h"

namespace tav {

ProgressBar::ProgressBar(int32_t items)
    : items_(items),
      enabled_(ConsoleIsTerminal(TConsoleStream::Error)),
      escapes_(enabled_ && ConsoleEnableEscapes(TConsoleStream::Error)) {}

void ProgressBar::Clear() {
  if (!shown_) return;
  // Without escape sequences (older Windows consoles) the bar is overwritten with blanks.
  if (escapes_)
    ConsoleWrite(TConsoleStream::Error, "\r\x1b[K");
  else
    ConsolePrint(TConsoleStream::Error, "\r%*s\r", kLineWidth, "");
  shown_ = false;
}

void ProgressBar::Show(int percent) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::milliseconds(500)) return;
  // Limits redrawing to ten times a second; a bar just cleared is not held back by this.
  if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  // Above 100, `filled` would exceed the bar's width and the unsigned subtraction below would wrap
  // round to a huge length.
  percent = percent > 100 ? 100 : percent;
  const auto filled = static_cast<std::size_t>(percent * kBarWidth / 100);
  ConsolePrint(TConsoleStream::Error, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
               std::string(static_cast<std::size_t>(kBarWidth) - filled, '.').c_str(), percent);
  shown_ = true;
}

void TTerminal::Complain(const char* pattern, ...) {
  if (bar_) bar_->Clear();
  ConsoleFlush(TConsoleStream::Output);
  std::va_list arguments;
  va_start(arguments, pattern);
  std::va_list again;
  // The measuring call uses up `arguments`, so the writing call needs a list of its own.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  std::string line = "tavunzip: ";
  const std::size_t start = line.size();
  if (length > 0) {
    // One more byte for the zero that vsnprintf writes at the end, which the newline then
    // replaces: the text "ab" makes 10 + 2 + 1 bytes.
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, line.size() - start, pattern, again);
    line.back() = '\n';
  } else {
    line += '\n';
  }
  va_end(again);
  va_end(arguments);
  ConsoleWrite(TConsoleStream::Error, line);
}

bool TTerminal::Ask(const std::string& question, std::string& answer, bool secret) {
  if (bar_) bar_->Clear();
  ConsoleFlush(TConsoleStream::Output);
  ConsoleWrite(TConsoleStream::Error, question);
  const auto asked = std::chrono::steady_clock::now();
  const bool read = secret ? ConsoleReadSecret(answer) : ConsoleReadLine(answer);
  // The bar is told how long the user took to answer.
  if (bar_) bar_->Waited(std::chrono::steady_clock::now() - asked);
  // Checked before the answer is used, so a Ctrl-C at the prompt ends in an abort and does not
  // count as a reply.
  if (ConsoleInterrupted()) throw EAbUserAbort();
  // Answers from a pipe or a file are not echoed: the answer is written after its question,
  // as a terminal shows it, so that the next line starts a line of its own.
  if (!ConsoleIsTerminal(TConsoleStream::Input))
    ConsolePrint(TConsoleStream::Error, "%s\n", read && !secret ? ShownName(answer).c_str() : "");
  return read;
}

}  // namespace tav
