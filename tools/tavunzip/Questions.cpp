#include "tools/tavunzip/Questions.h"

#include <cstdint>
#include <utility>

#include "archive/AbExcept.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/Terminal.h"

namespace tav {

namespace {

// Whether the item is newer than the file at the path (true when the file's time cannot be
// read). DOS date and time, the date in the high word, order as unsigned numbers.
bool ItemIsNewer(const TAbZipItem& item, const std::string& path) {
  const int32_t fileTime = FileAge(path);
  const uint32_t itemTime =
      (static_cast<uint32_t>(item.GetLastModFileDate()) << 16) | item.GetLastModFileTime();
  return fileTime == -1 || itemTime > static_cast<uint32_t>(fileTime);
}

}  // namespace

void TQuestions::SetPassword() {
  TAbUnZipper& unzipper = session_.Unzipper();
  const std::optional<std::string>& given = session_.GetOptions().password;
  asking_ = !given && ConsoleIsTerminal(TConsoleStream::Input);
  passwordKnown_ = given.has_value();
  if (given) {
    unzipper.SetPassword(*given);
  } else if (!asking_) {
    unzipper.SetPasswordRetries(0);
  } else {
    // The password answered before is tried first, then each new answer.
    unzipper.SetPasswordRetries(1 + kPasswordPrompts);
    unzipper.OnNeedPassword = [this](void*, std::string& newPassword) {
      const auto* item = static_cast<const TAbZipItem*>(session_.Archive().GetCurrentItem());
      if (!AskPassword(item, newPassword)) throw EAbZipInvalidPassword();
    };
  }
}

bool TQuestions::TakeUp(const TAbZipItem& item) {
  if (!asking_ || !item.GetIsEncrypted()) return true;
  askedFor_ = &item;
  prompts_ = 0;
  if (passwordKnown_) return true;
  std::string password;
  if (!AskPassword(&item, password)) return false;
  session_.Unzipper().SetPassword(password);
  return true;
}

bool TQuestions::AskPassword(const TAbZipItem* item, std::string& password) {
  if (item != askedFor_) {
    askedFor_ = item;
    prompts_ = 0;
  }
  if (prompts_ >= kPasswordPrompts) return false;
  const std::string question = prompts_++ == 0
                                   ? Format("[%s] %s password: ", session_.ShownArchive(),
                                            item ? ShownName(item->GetFileName()).c_str() : "")
                                   : std::string("password incorrect--reenter: ");
  std::string answer;
  if (!terminal_.Ask(question, answer, true) || answer.empty()) {
    prompts_ = kPasswordPrompts;
    return false;
  }
  password = std::move(answer);
  passwordKnown_ = true;
  return true;
}

std::optional<bool> TQuestions::DecideByRules(const std::string& name,
                                              const TAbZipItem* item) const {
  const Options& options = session_.GetOptions();
  if (options.freshness != Freshness::All && item && !ItemIsNewer(*item, name)) return false;
  if (options.overwrite != Overwrite::Ask) return options.overwrite == Overwrite::Always;
  return std::nullopt;
}

// A file kept by the user's choice is no failure; one kept because nobody could be asked is.
void TQuestions::ConfirmOverwrite(std::string& name, bool& confirm) {
  const auto* item = static_cast<const TAbZipItem*>(session_.Archive().GetCurrentItem());
  if (const std::optional<bool> rule = DecideByRules(name, item)) {
    confirm = *rule;
    return;
  }
  if (answerAll_) {
    confirm = *answerAll_;
    return;
  }
  if (!ConsoleIsTerminal(TConsoleStream::Input)) {
    confirm = false;
    report_.Skipped();
    terminal_.Complain("%s: skipped, file exists", session_.ShownOutput(name).c_str());
    return;
  }
  for (;;) {
    std::string answer;
    if (!terminal_.Ask(
            "replace " + session_.ShownOutput(name) + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ",
            answer))
      answer.assign(1, 'N');
    if (answer == "y" || answer == "Y") {
      confirm = true;
    } else if (answer == "n") {
      confirm = false;
    } else if (answer == "A") {
      answerAll_ = confirm = true;
    } else if (answer == "N") {
      answerAll_ = confirm = false;
    } else if (answer == "r") {
      std::string newName;
      if (!terminal_.Ask("new name: ", newName) || newName.empty()) continue;
      name = EnginePath(newName);
      confirm = true;
    } else {
      continue;
    }
    break;
  }
}

}  // namespace tav
