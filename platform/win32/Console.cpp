#include "platform/Console.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

namespace {

HANDLE StandardHandle(TConsoleStream stream) {
  return GetStdHandle(stream == TConsoleStream::Input    ? STD_INPUT_HANDLE
                      : stream == TConsoleStream::Output ? STD_OUTPUT_HANDLE
                                                         : STD_ERROR_HANDLE);
}

}  // namespace

bool ConsoleIsTerminal(TConsoleStream stream) {
  DWORD mode = 0;
  const HANDLE handle = StandardHandle(stream);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

bool ConsoleReadLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ConsoleReadSecret(std::string& line) {
  const HANDLE input = StandardHandle(TConsoleStream::Input);
  DWORD saved = 0;
  const bool console = GetConsoleMode(input, &saved) != 0;
  if (console) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const bool read = ConsoleReadLine(line);
  if (console) {
    SetConsoleMode(input, saved);
    std::fputs("\n", stderr);
  }
  return read;
}
