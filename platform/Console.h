// The terminal as a command-line tool meets it: whether a standard stream is a terminal,
// writing text to it, reading a typed line, with or without echo, escape sequences, and
// interruptions.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tav {

// printf's checks of a format and its arguments, as the C library's own functions get them.
#if defined(__MINGW_PRINTF_FORMAT)
#define TAV_CONSOLE_PRINTF(patternAt, firstArgument) \
  __attribute__((__format__(__MINGW_PRINTF_FORMAT, patternAt, firstArgument)))
#elif defined(__GNUC__)
#define TAV_CONSOLE_PRINTF(patternAt, firstArgument) \
  __attribute__((__format__(__printf__, patternAt, firstArgument)))
#else
#define TAV_CONSOLE_PRINTF(patternAt, firstArgument)
#endif

enum class TConsoleStream { Input, Output, Error };

bool ConsoleIsTerminal(TConsoleStream stream);

// Text for the user on standard output or standard error (not Input), in the program's code
// page: UTF-8 on POSIX and for a Windows program whose manifest asks for it. Files, pipes and
// POSIX terminals get the bytes as they are, through the C library's stdout and stderr and
// their buffers. A Windows console gets the text through its wide-character interface, so that
// names in every script show whatever its code page is (its font must still have the glyphs):
// there standard output is passed on at the end of each write that ends a line and standard
// error at once, "\n" becomes "\r\n", and a character whose bytes are split over two writes
// waits for its last byte. As with the C library's streams, standard output is not sent before
// standard error on its own: call ConsoleFlush(TConsoleStream::Output) where the order matters.
// Safe on any thread; a write is not cut into by another thread's.
void ConsoleWrite(TConsoleStream stream, std::string_view text);
// As ConsoleWrite, the text made by printf's rules.
void ConsolePrint(TConsoleStream stream, const char* format, ...) TAV_CONSOLE_PRINTF(2, 3);
// Sends on what waits for the stream, in ConsoleWrite's buffer and in the C library's; false
// when it could not be written (errno says why, as fflush leaves it).
bool ConsoleFlush(TConsoleStream stream);
// Reads one line from standard input, without its line end; false at the end of input, and
// when an interruption (see ConsoleCatchInterrupts) cut the reading short.
bool ConsoleReadLine(std::string& line);
// As ConsoleReadLine, with echo turned off while a terminal is read (passwords).
bool ConsoleReadSecret(std::string& line);

// Bytes written to the stream through the C library pass unchanged (Windows: no "\r" added
// before "\n"), even to a console, where they are read in its code page (see TConsoleCodePage).
// What ConsoleWrite holds for the stream is sent first.
void ConsoleSetBinary(TConsoleStream stream);

// Makes a terminal stream take the escape sequences of VT100 terminals (on Windows, the
// console's virtual-terminal processing, Windows 10 and later); false where it cannot, or
// when the stream is no terminal.
bool ConsoleEnableEscapes(TConsoleStream stream);

// From here on an interruption (SIGINT and SIGTERM; Ctrl-C and Ctrl-Break in a Windows
// console) no longer ends the process at once: it is noted, and the program asks
// ConsoleInterrupted where it can stop cleanly. A prompt being read returns at once.
void ConsoleCatchInterrupts();
bool ConsoleInterrupted();

// While it lives, a console reads typed text in UTF-8, and shows the bytes of the C library's
// streams (ConsoleSetBinary) so, when that is the process's code page (by its manifest); it gets
// its code pages back afterwards, with what waits for standard output and error sent. Windows
// gives a console the OEM code page whatever the program's code page is, and answers typed in
// it would reach the program garbled. ConsoleWrite needs none of this.
class TConsoleCodePage {
 public:
  TConsoleCodePage();
  ~TConsoleCodePage();
  TConsoleCodePage(const TConsoleCodePage&) = delete;
  TConsoleCodePage& operator=(const TConsoleCodePage&) = delete;

 private:
  unsigned input_ = 0;
  unsigned output_ = 0;
};

}  // namespace tav
