// Overwrite rules and questions: whether an existing file is replaced (-u, -f, -o and -n, or
// the user's answer at the terminal), and the password asked for at the terminal.
#pragma once

#include <optional>
#include <string>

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
  void SetPassword();

  // The answer of the rules that need nobody for the file at `name` that `item` would
  // replace: -u and -f pass over an item that is not newer (without a word), then -o replaces
  // and -n keeps; nothing when they leave it open. Safe on any thread.
  std::optional<bool> DecideByRules(const std::string& name, const TAbZipItem* item) const;

  // The session's OnConfirmOverwrite, for the archive's current item: the rules, then an
  // answer to all given before, then the user's answer, which may rename the file (`name`).
  // Where nobody can be asked, the file is kept and the item counts as skipped.
  void ConfirmOverwrite(std::string& name, bool& confirm);

 private:
  TSession& session_;
  TTerminal& terminal_;
  TFailureReport& report_;
  std::optional<bool> answerAll_;  // "A" or "N": the same answer for every later file
};

}  // namespace tav
