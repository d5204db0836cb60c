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
// system's reason of a file that could not be written, made or opened; for a bad CRC, unzip's
// "bad CRC" and the CRC the data had (`foundCrc`, where known: not 0).
std::string FailureText(TAbErrorClass errorClass, int32_t errorCode, const std::string& message,
                        uint32_t foundCrc = 0);

// What the engine's failure means as unzip's exit code.
int ExitCodeOfFailure(TAbErrorClass errorClass, int32_t errorCode);

// Whether the failure refused the item before its data were read: a method, version or
// encryption not read here, or no right password. unzip calls such an item skipped and shows
// it without its "inflating:" or "testing:" line.
bool RefusedBeforeData(TAbErrorClass errorClass, int32_t errorCode);

// A run's failures, each named on standard error as it happens and counted toward the exit
// code that Result gives at the end.
class TFailureReport {
 public:
  // `passwordGiven`: -P was given (otherwise a password is asked for only at a terminal).
  TFailureReport(TTerminal& terminal, bool passwordGiven)
      : terminal_(terminal), passwordGiven_(passwordGiven) {}

  // A failed item: named on standard error, with the text (which may quote the name, or a
  // path made of it), and counted toward the exit code. A wrong password and a bad CRC get
  // unzip's words ("incorrect password", "bad CRC 1a2b3c4d  (should be 5e6f7a8b)", the CRC
  // found from FailureText's text).
  void Failed(const TAbZipItem& item, TAbErrorClass errorClass, int32_t errorCode,
              std::string text);
  // A failed item whose failure was shown already (-t's bad CRC, or an item refused before
  // its data, on standard output as unzip shows them): counted toward the exit code, not
  // named again.
  void Counted(TAbErrorClass errorClass, int32_t errorCode);
  // unzip's words for an item refused before its data (RefusedBeforeData), as -t shows them:
  // "incorrect password", "unable to get password", "`PPMd' method not supported"...
  std::string SkipReason(const TAbZipItem& item, TAbErrorClass errorClass, int32_t errorCode,
                         const std::string& message) const;
  // An existing file kept because nobody could be asked whether to replace it.
  void Skipped() { ++skipped_; }

  // The items skipped so far, as unzip counts them: refused for their method, version or
  // encryption, and for a wrong password (an item that no password could be asked for is a
  // failure, not skipped).
  int Unsupported() const { return unsupported_; }
  int BadPasswords() const { return CanGetPassword() ? badPassword_ : 0; }
  // Whether any item failed so far otherwise than by being skipped.
  bool AnyDataFailed() const { return failed_ > unsupported_ + BadPasswords(); }

  // The exit code at the end of a run over `files` items, as unzip gives it: the gravest
  // failure; items skipped for their method give 81 where nothing graver failed; a password
  // that opened none of the items is 82 (5 when there was no way to ask for one).
  int Result(int files) const;

 private:
  bool CanGetPassword() const;
  // Counts a failure by its exit code; returns the code.
  int Count(TAbErrorClass errorClass, int32_t errorCode);

  TTerminal& terminal_;
  const bool passwordGiven_;
  int skipped_ = 0;
  int failed_ = 0;
  int badPassword_ = 0;
  int unsupported_ = 0;
  int worstFailure_ = 0;
};

}  // namespace tav
