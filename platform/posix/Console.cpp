#include "platform/Console.h"

#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

bool ConsoleIsTerminal(TConsoleStream stream) {
  const int fd = stream == TConsoleStream::Input    ? STDIN_FILENO
                 : stream == TConsoleStream::Output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  return isatty(fd) == 1;
}

bool ConsoleReadLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ConsoleReadSecret(std::string& line) {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool read = ConsoleReadLine(line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputs("\n", stderr);  // the user's Enter was not echoed
  }
  return read;
}
