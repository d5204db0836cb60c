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
  TAbExtractContext& settings = session_.Extractor().Context();
  const std::optional<std::string>& given = session_.GetOptions().password;
  asking_ = !given && ConsoleIsTerminal(TConsoleStream::Input);
  passwordKnown_ = given.has_value();
  if (given) {
    settings.Password = *given;
  } else if (!asking_) {
    settings.PasswordRetries = 0;
  } else {
    // The password answered before is tried first, then each new answer.
    settings.PasswordRetries = 1 + kPasswordPrompts;
    needPassword_ = [this](void*, std::string& newPassword) {
      const auto* item = static_cast<const TAbZipItem*>(session_.Archive().GetCurrentItem());
      if (!AskPassword(item, newPassword)) throw EAbZipInvalidPassword();
      // Kept for the items after this one.
      session_.Extractor().Context().Password = newPassword;
    };
    settings.OnNeedPassword = &needPassword_;
  }
}

bool TQuestions::TakeUp(const TAbZipItem& item) {
  if (!asking_ || !item.GetIsEncrypted()) return true;
  askedFor_ = &item;
  prompts_ = 0;
  if (passwordKnown_) return true;
  std::string password;
  if (!AskPassword(&item, password)) return false;
  session_.Extractor().Context().Password = password;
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

// A file kept by the user's choice is no failure; one kept because no answer came is. The
// answers are read as unzip reads them, from a terminal or not ("yes | tavunzip a.zip"): by
// their first character, asked again after anything else; "r" asks for the new name (in the
// target folder), asked again when it is empty; the end of input answers "[N]one" for this
// file and every later one, each named, and the run ends with a warning.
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
  const std::string shown = session_.ShownOutput(name);
  for (;;) {
    std::string answer;
    if (inputEnded_ ||
        !terminal_.Ask("replace " + shown + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", answer)) {
      inputEnded_ = true;
      confirm = false;
      report_.Skipped();
      terminal_.Complain("%s: skipped, file exists", shown.c_str());
      return;
    }
    switch (answer.empty() ? '\0' : answer[0]) {
      case 'y':
      case 'Y':
        confirm = true;
        return;
      case 'n':
        confirm = false;
        return;
      case 'A':
        answerAll_ = confirm = true;
        return;
      case 'N':
        answerAll_ = confirm = false;
        return;
      case 'r': {
        std::string newName;
        while (terminal_.Ask("new name: ", newName))
          if (!newName.empty()) {
            // In the target folder, as unzip takes the new name.
            name = session_.OutputPath(EnginePath(newName));
            confirm = true;
            return;
          }
        // No name before the end of input: the question again, which the end answers.
        continue;
      }
      default:
        terminal_.Complain("invalid response [%s]",
                           answer.empty() ? "{ENTER}" : ShownName(answer).c_str());
    }
  }
}

}  // namespace tav
