// The report of failures: what the engine's failures are called on standard error, what they
// mean as unzip's exit code, and the tally of a run that gives its exit code at the end.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbExcept.h"

namespace tav {

class TAbZipItem;
class TTerminal;

// The engine's text for a failure report, as an item request reports it: the engine's message
// of the code (the whole message, given, of a kind whose message names the fault), or the
// system's reason of a file that could not be written, made or opened.
std::string FailureText(TAbErrorClass errorClass, int32_t errorCode, const std::string& message);

// What the engine's failure means as unzip's exit code.
int ExitCodeOfFailure(TAbErrorClass errorClass, int32_t errorCode);

// A run's failures, each named on standard error as it happens and counted toward the exit
// code that Result gives at the end.
class TFailureReport {
 public:
  // `passwordGiven`: -P was given (otherwise a password is asked for only at a terminal).
  TFailureReport(TTerminal& terminal, bool passwordGiven)
      : terminal_(terminal), passwordGiven_(passwordGiven) {}

  // A failed item: named on standard error, with the text (which may quote the name, or a
  // path made of it), and counted toward the exit code.
  void Failed(const TAbZipItem& item, TAbErrorClass errorClass, int32_t errorCode,
              std::string text);
  // A failed item whose failure was shown already (-t's bad CRC, on standard output as unzip
  // shows it): counted toward the exit code, not named again.
  void Counted(TAbErrorClass errorClass, int32_t errorCode);
  // An existing file kept because nobody could be asked whether to replace it.
  void Skipped() { ++skipped_; }

  // Whether any item failed so far.
  bool AnyFailed() const { return failed_ != 0; }

  // The exit code at the end of a run over `files` items: the gravest failure; a password
  // that opened none of the items is unzip's 82 (5 when there was no way to ask for one).
  int Result(int files) const;

 private:
  bool CanGetPassword() const;

  TTerminal& terminal_;
  const bool passwordGiven_;
  int skipped_ = 0;
  int failed_ = 0;
  int badPassword_ = 0;
  int worstFailure_ = 0;
};

}  // namespace tav
