// console_screen: runs a program with its standard output and error on a console screen buffer
// of its own, then prints what the screen shows, line by line in UTF-8, on standard output, and
// ends with the program's exit code. What a person would read in a console window, for a test
// to compare.
//
//   console_screen [--output FILE] [--error FILE] program [arguments...]
//
// A stream given a FILE goes to that file instead of the screen. Where no console can be made
// (a Wine without one), it says so in one line and ends with 77.
//
//   console_screen --writes
//
// writes, through ConsoleWrite, text that the platform layer must put together: characters whose
// bytes are split over two writes, lines longer than it holds, a surrogate pair at the end of
// what one console call takes, standard output held back before standard error.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Console.h"

using namespace tav;

namespace {

constexpr int kNoConsole = 77;
constexpr SHORT kColumns = 300, kRows = 2000;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

// One argument as the C library of the program started splits its command line back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

int NoConsole(const char* what) {
  std::printf("console_screen: no console under this system (%s failed, error %lu): skipped\n",
              what, GetLastError());
  return kNoConsole;
}

// The text of --writes, each std::string one ConsoleWrite call.
int Writes() {
  const auto out = [](std::string_view text) { ConsoleWrite(TConsoleStream::Output, text); };
  // "zażółć" with "ż" (C5 BC) and "ć" (C4 87) cut between two writes, then a 4-byte character
  // cut after each of its bytes.
  out("split: za\xC5");
  out("\xBC\xC3\xB3\xC5\x82\xC4");
  out("\x87 \xF0");
  out("\x9F");
  out("\x98");
  out("\x80 end\n");
  // A line longer than the writer holds, ending in a 4-byte character, and a pair at the end
  // of a console call's share.
  std::string longLine(20000, 'x');
  longLine += "\xF0\x9F\x98\x80\n";
  out(longLine);
  std::string pairAtEdge(8191, 'y');
  pairAtEdge += "\xF0\x9F\x98\x80 after\n";
  out(pairAtEdge);
  // Standard output without a line end waits; ConsoleFlush sends it before standard error.
  out("held ");
  ConsoleFlush(TConsoleStream::Output);
  ConsoleWrite(TConsoleStream::Error, "error \xC5\x82\n");
  ConsolePrint(TConsoleStream::Output, "printed %s %d\n", "\xD0\x9F\xD1\x80\xD0\xB8", 42);
  // A cut character at the very end is sent when the program ends.
  out("last \xC5");
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  if (args.size() == 2 && args[1] == L"--writes") return Writes();

  std::wstring outputFile, errorFile;
  std::size_t first = 1;
  for (; first + 1 < args.size() && args[first].rfind(L"--", 0) == 0; first += 2) {
    if (args[first] == L"--output")
      outputFile = args[first + 1];
    else if (args[first] == L"--error")
      errorFile = args[first + 1];
    else
      break;
  }
  if (first >= args.size()) {
    std::fputs("usage: console_screen [--output FILE] [--error FILE] program [arguments...]\n",
               stderr);
    return 2;
  }
  std::wstring command;
  for (std::size_t k = first; k < args.size(); ++k)
    command += (command.empty() ? L"" : L" ") + Quoted(args[k]);

  // A console of our own, whatever we were started with (Wine gives a program started from a
  // pipe an invisible one that cannot make screen buffers).
  FreeConsole();
  if (!AllocConsole()) return NoConsole("AllocConsole");
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                                  CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return NoConsole("CreateConsoleScreenBuffer");
  if (!SetConsoleScreenBufferSize(screen, COORD{kColumns, kRows}))
    return NoConsole("SetConsoleScreenBufferSize");
  const auto open = [&](const std::wstring& file) {
    if (file.empty()) return screen;
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, 0, nullptr);
  start.hStdOutput = open(outputFile);
  start.hStdError = open(errorFile);
  if (start.hStdOutput == INVALID_HANDLE_VALUE || start.hStdError == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "console_screen: cannot create the output files (error %lu)\n",
                 GetLastError());
    return 2;
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    std::fprintf(stderr, "console_screen: cannot start %s (error %lu)\n", Utf8(args[first]).c_str(),
                 GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (start.hStdOutput != screen) CloseHandle(start.hStdOutput);
  if (start.hStdError != screen) CloseHandle(start.hStdError);

  // The lines down to the cursor's, each without the blanks that fill it out. A row filled to
  // its last column goes on in the next one, as a line longer than the screen is wide does.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(screen, &info);
  std::wstring row(static_cast<std::size_t>(kColumns), L' ');
  const SHORT last = info.dwCursorPosition.X > 0 ? info.dwCursorPosition.Y
                                                 : static_cast<SHORT>(info.dwCursorPosition.Y - 1);
  std::wstring line;
  std::string shown;
  for (SHORT y = 0; y <= last; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                &read);
    line.append(row.data(), read);
    if (read == row.size() && row.back() != L' ' && y < last) continue;
    line.erase(line.find_last_not_of(L' ') + 1);
    shown += Utf8(line) + "\n";
    line.clear();
  }
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  return static_cast<int>(code);
}
