#include "platform/Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace tav {

namespace {

std::atomic<bool> interrupted{false};

HANDLE StandardHandle(TConsoleStream stream) {
  return GetStdHandle(stream == TConsoleStream::Input    ? STD_INPUT_HANDLE
                      : stream == TConsoleStream::Output ? STD_OUTPUT_HANDLE
                                                         : STD_ERROR_HANDLE);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI NoteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

// How many bytes at the front of UTF-8 text end on a whole character: a last character whose
// lead byte is among the final three bytes, and which needs more bytes than follow it, is cut.
std::size_t Utf8WholeLength(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// One standard stream as ConsoleWrite serves it. A console gets UTF-16 through WriteConsoleW,
// which no code page stands between: the bytes the C library writes to a console are read in
// the console's code page, and even in code page 65001 the consoles of Windows 7 and 8 lose
// text written so, and Wine's shows each byte as a character of its own ("ż" as "Å¼").
// Anything else gets the bytes through the C library's stream.
class TStandardWriter {
 public:
  TStandardWriter(DWORD which, FILE* file) : file_(file), handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr &&
               GetConsoleMode(handle_, &mode) != 0;
  }
  // What waits is sent when the program ends (C++ objects of this kind are destroyed before
  // the process goes).
  ~TStandardWriter() { Flush(true); }
  TStandardWriter(const TStandardWriter&) = delete;
  TStandardWriter& operator=(const TStandardWriter&) = delete;

  void Write(std::string_view text, bool sendAtOnce) {
    if (!console_) {
      std::fwrite(text.data(), 1, text.size(), file_);
      return;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    pending_.append(text);
    if (sendAtOnce || text.find('\n') != std::string_view::npos || pending_.size() >= kMostHeld)
      Send(false);
  }

  void Print(const char* format, std::va_list arguments, bool sendAtOnce) {
    if (!console_) {
      std::vfprintf(file_, format, arguments);
      return;
    }
    // Most lines fit the room on the stack; a longer one is made again in a string.
    char line[512];
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) {
      va_end(again);
      return;
    }
    if (static_cast<std::size_t>(length) < sizeof line) {
      Write(std::string_view(line, static_cast<std::size_t>(length)), sendAtOnce);
    } else {
      std::string longer(static_cast<std::size_t>(length) + 1, '\0');
      std::vsnprintf(longer.data(), longer.size(), format, again);
      longer.pop_back();
      Write(longer, sendAtOnce);
    }
    va_end(again);
  }

  // `everything`: a character still waiting for its last bytes is sent as it is (shown as
  // U+FFFD) too: the program ends, or writes to the stream by other means.
  bool Flush(bool everything) {
    if (console_) {
      const std::lock_guard<std::mutex> hold(lock_);
      Send(everything);
    }
    return std::fflush(file_) == 0;
  }

 private:
  // Text without a line end is held until it is this long.
  static constexpr std::size_t kMostHeld = 16 * 1024;
  // What one WriteConsoleW call is given at most: consoles before Windows 8 take a call's text
  // through a 64 KiB shared buffer.
  static constexpr std::size_t kMostPerCall = 8 * 1024;

  // Sends the held text, all but a cut last character unless `everything`. Held under lock_.
  void Send(bool everything) {
    // Text in another code page (Windows before 1903 runs the program in the ANSI code page)
    // comes in whole names and lines: only UTF-8 is waited for.
    const UINT codePage = GetACP();
    const std::size_t whole =
        everything || codePage != CP_UTF8 ? pending_.size() : Utf8WholeLength(pending_);
    if (whole == 0) return;
    // "\n" as "\r\n", as the C library writes a line end in text mode.
    const int capacity = static_cast<int>(whole);
    converted_.resize(whole);
    const int length = MultiByteToWideChar(codePage, 0, pending_.data(), capacity,
                                           converted_.data(), capacity);
    wide_.clear();
    for (int k = 0; k < length; ++k) {
      if (converted_[static_cast<std::size_t>(k)] == L'\n') wide_.push_back(L'\r');
      wide_.push_back(converted_[static_cast<std::size_t>(k)]);
    }
    std::size_t sent = 0;
    while (sent < wide_.size()) {
      std::size_t piece = std::min(wide_.size() - sent, kMostPerCall);
      // A surrogate pair stays in one call.
      if (piece < wide_.size() - sent && IS_HIGH_SURROGATE(wide_[sent + piece - 1])) --piece;
      DWORD written = 0;
      if (!WriteConsoleW(handle_, wide_.data() + sent, static_cast<DWORD>(piece), &written,
                         nullptr) ||
          written == 0)
        break;
      sent += written;
    }
    if (sent < wide_.size()) {
      // The console refused the text (it is gone): the bytes go through the C library, which
      // notes a failure for the program to find (ferror).
      std::fwrite(pending_.data(), 1, whole, file_);
      std::fflush(file_);
    }
    pending_.erase(0, whole);
  }

  FILE* file_;
  HANDLE handle_;
  bool console_ = false;
  std::mutex lock_;
  std::string pending_;
  std::wstring converted_;
  std::wstring wide_;
};

TStandardWriter& Writer(TConsoleStream stream) {
  static TStandardWriter output(STD_OUTPUT_HANDLE, stdout);
  static TStandardWriter error(STD_ERROR_HANDLE, stderr);
  return stream == TConsoleStream::Error ? error : output;
}

}  // namespace

void ConsoleWrite(TConsoleStream stream, std::string_view text) {
  Writer(stream).Write(text, stream == TConsoleStream::Error);
}

void ConsolePrint(TConsoleStream stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  Writer(stream).Print(format, arguments, stream == TConsoleStream::Error);
  va_end(arguments);
}

bool ConsoleFlush(TConsoleStream stream) { return Writer(stream).Flush(false); }

bool ConsoleIsTerminal(TConsoleStream stream) {
  DWORD mode = 0;
  const HANDLE handle = StandardHandle(stream);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

bool ConsoleReadLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Ctrl-C ends a console read early; the handler may run just after it returned.
  if (!interrupted && ConsoleIsTerminal(TConsoleStream::Input) && std::cin.eof()) Sleep(50);
  return !interrupted;
}

bool ConsoleReadSecret(std::string& line) {
  const HANDLE input = StandardHandle(TConsoleStream::Input);
  DWORD saved = 0;
  const bool console = GetConsoleMode(input, &saved) != 0;
  if (console) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const bool read = ConsoleReadLine(line);
  if (console) {
    SetConsoleMode(input, saved);
    ConsoleWrite(TConsoleStream::Error, "\n");
  }
  return read;
}

void ConsoleSetBinary(TConsoleStream stream) {
  if (stream != TConsoleStream::Input) Writer(stream).Flush(true);
  _setmode(stream == TConsoleStream::Input    ? 0
           : stream == TConsoleStream::Output ? 1
                                              : 2,
           _O_BINARY);
}

bool ConsoleEnableEscapes(TConsoleStream stream) {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
  constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
  const HANDLE handle = StandardHandle(stream);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode))
    return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Refused before Windows 10: the caller draws without escapes there.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void ConsoleCatchInterrupts() { SetConsoleCtrlHandler(NoteInterrupt, TRUE); }

bool ConsoleInterrupted() { return interrupted; }

TConsoleCodePage::TConsoleCodePage() {
  // Only for UTF-8: a program in the ANSI code page keeps the console as it has always been.
  const UINT program = GetACP();
  if (program != CP_UTF8) return;
  if (GetConsoleOutputCP() != 0 && GetConsoleOutputCP() != program) {
    output_ = GetConsoleOutputCP();
    SetConsoleOutputCP(program);
  }
  if (GetConsoleCP() != 0 && GetConsoleCP() != program) {
    input_ = GetConsoleCP();
    SetConsoleCP(program);
  }
}

TConsoleCodePage::~TConsoleCodePage() {
  Writer(TConsoleStream::Output).Flush(true);
  Writer(TConsoleStream::Error).Flush(true);
  if (output_ != 0) SetConsoleOutputCP(output_);
  if (input_ != 0) SetConsoleCP(input_);
}

}  // namespace tav
