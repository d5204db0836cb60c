#include "platform/Console.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <iostream>

namespace tav {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void NoteInterrupt(int) { interrupted = true; }

// Waits until the terminal has a line to read; false when an interruption came first. The
// signals are held back until the wait has begun, so that one arriving just before it still
// ends the wait instead of being noted while a read blocks on.
bool WaitForTerminalInput() {
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (!interrupted && ppoll(&input, 1, nullptr, &previous) < 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return !interrupted;
}

}  // namespace

bool ConsoleIsTerminal(TConsoleStream stream) {
  const int fd = stream == TConsoleStream::Input    ? STDIN_FILENO
                 : stream == TConsoleStream::Output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  return isatty(fd) == 1;
}

// A terminal takes UTF-8 as it is: the C library's streams serve every kind of output.
void ConsoleWrite(TConsoleStream stream, std::string_view text) {
  fwrite(text.data(), 1, text.size(), stream == TConsoleStream::Error ? stderr : stdout);
}

void ConsolePrint(TConsoleStream stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stream == TConsoleStream::Error ? stderr : stdout, format, arguments);
  va_end(arguments);
}

bool ConsoleFlush(TConsoleStream stream) {
  return fflush(stream == TConsoleStream::Error ? stderr : stdout) == 0;
}

bool ConsoleReadLine(std::string& line) {
  // A terminal hands over whole lines, so nothing waits in the input buffer when it polls
  // empty; other input is read as it comes.
  if (isatty(STDIN_FILENO) == 1 && !WaitForTerminalInput()) return false;
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return !interrupted;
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
    ConsoleWrite(TConsoleStream::Error, "\n");  // the user's Enter was not echoed
  }
  return read;
}

void ConsoleSetBinary(TConsoleStream) {}

bool ConsoleEnableEscapes(TConsoleStream stream) { return ConsoleIsTerminal(stream); }

void ConsoleCatchInterrupts() {
  // Without SA_RESTART: a read of the terminal waiting for an answer returns with EINTR.
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool ConsoleInterrupted() { return interrupted; }

// A terminal takes the bytes as they are.
TConsoleCodePage::TConsoleCodePage() = default;
TConsoleCodePage::~TConsoleCodePage() = default;

}  // namespace tav
