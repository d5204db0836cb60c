// The terminal as a command-line tool meets it: whether a standard stream is a terminal,
// reading a typed line, with or without echo, escape sequences, and interruptions.
#pragma once

#include <string>

enum class TConsoleStream { Input, Output, Error };

bool ConsoleIsTerminal(TConsoleStream stream);
// Reads one line from standard input, without its line end; false at the end of input, and
// when an interruption (see ConsoleCatchInterrupts) cut the reading short.
bool ConsoleReadLine(std::string& line);
// As ConsoleReadLine, with echo turned off while a terminal is read (passwords).
bool ConsoleReadSecret(std::string& line);

// Bytes written to the stream pass unchanged (Windows: no "\r" added before "\n").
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

// While it lives, a console shows and reads text in UTF-8 when that is the process's code page
// (by its manifest), and gets its code pages back afterwards: Windows gives a console the OEM
// code page whatever the program's code page is, and names would show garbled.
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
