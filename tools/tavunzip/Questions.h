// Overwrite rules and questions: whether an existing file is replaced (-u, -f, -o and -n, or
// the answer read from standard input), and the password asked for at the terminal.
#pragma once

#include <optional>
#include <string>

#include "archive/Abziptyp.h"

namespace tav {

class TAbZipItem;
class TFailureReport;
class TSession;
class TTerminal;

class TQuestions {
 public:
  TQuestions(TSession& session, TTerminal& terminal, TFailureReport& report)
      : session_(session), terminal_(terminal), report_(report) {}
  TQuestions(const TQuestions&) = delete;
  TQuestions& operator=(const TQuestions&) = delete;

  // The archive's password: -P's, or else, at a terminal, asked for when an item needs one.
  // A password nobody gave is never tried (an empty one would pass an item's one-byte check
  // one time in 256, and fail it as bad data instead of asking): without -P and without a
  // terminal, an encrypted item fails at once as "unable to get password".
  void SetPassword();

  // On the main thread, as an item is taken up, before anything else is asked
  // about it: an encrypted item, with passwords asked for at the terminal and none given yet,
  // gets its question now, as unzip puts it. False when the user gave no password (an empty
  // answer): the item is to be skipped as one with a wrong password.
  bool TakeUp(const TAbZipItem& item);

  // The answer of the rules that need nobody for the file at `name` that `item` would
  // replace: -u and -f pass over an item that is not newer (without a word), then -o replaces
  // and -n keeps; nothing when they leave it open. Safe on any thread.
  std::optional<bool> DecideByRules(const std::string& name, const TAbZipItem* item) const;

  // The session's OnConfirmOverwrite, for the archive's current item: the rules, then an
  // answer to all given before, then the answer read from standard input (a terminal or not,
  // as unzip reads it), which may rename the file (`name`). Once the input has ended, the
  // file is kept and the item counts as skipped.
  void ConfirmOverwrite(std::string& name, bool& confirm);

 private:
  // unzip's password questions for the item: "[archive] name password: " first, "password
  // incorrect--reenter: " after; at most kPasswordPrompts of them. False when none may be
  // asked any more or the answer was empty.
  bool AskPassword(const TAbZipItem* item, std::string& password);

  static constexpr int kPasswordPrompts = 3;

  TSession& session_;
  TTerminal& terminal_;
  TFailureReport& report_;
  TAbNeedPasswordEvent needPassword_;    // the extractor's question for the next password
  std::optional<bool> answerAll_;         // "A" or "N": the same answer for every later file
  bool inputEnded_ = false;               // no answer is left to read
  bool asking_ = false;                   // passwords are asked for at the terminal
  bool passwordKnown_ = false;            // given with -P, or answered once
  const TAbZipItem* askedFor_ = nullptr;  // the item the prompts so far were for
  int prompts_ = 0;
};

}  // namespace tav
