#include "platform/Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>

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

}  // namespace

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
    std::fputs("\n", stderr);
  }
  return read;
}

void ConsoleSetBinary(TConsoleStream stream) {
  std::fflush(stream == TConsoleStream::Output ? stdout : stderr);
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
  std::fflush(stdout);
  std::fflush(stderr);
  if (output_ != 0) SetConsoleOutputCP(output_);
  if (input_ != 0) SetConsoleCP(input_);
}
