// The terminal as a command-line tool meets it: whether a standard stream is a terminal, and
// reading a typed line, with or without echo.
#pragma once

#include <string>

enum class TConsoleStream { Input, Output, Error };

bool ConsoleIsTerminal(TConsoleStream stream);
// Reads one line from standard input, without its line end; false at the end of input.
bool ConsoleReadLine(std::string& line);
// As ConsoleReadLine, with echo turned off while a terminal is read (passwords).
bool ConsoleReadSecret(std::string& line);
