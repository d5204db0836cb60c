/*
 * Builds the console lines that testing and extraction print for items, folders and links, and
 * decides when held-back ones appear. Most lines go through one writer that pads the name to a
 * fixed column, so front, name and ending are composed by the callers. Parameters called shownPath
 * are printed as they come, while names and link targets pass through ShownName here first. The
 * two line classes keep what is still to be printed and release it as the run advances.
 */
#include "tools/tavunzip/ItemLines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "archive/AbMethodTable.h"
#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/Terminal.h"

namespace tav {

namespace {

// unzip's name field: 22 characters, longer names push the rest right.
constexpr int kNameWidth = 22;

// printf("%s%-22s%s", front, text, back), put together without parsing a format: an archive
// of tiny files spends a tenth of its testing time on its lines.
void WriteLine(std::string_view front, const std::string& text, std::string_view back) {
  // No terminator is stored, so a line of exactly 256 bytes still fits; a longer one takes the
  // printf path, whose literal 22 must match kNameWidth. With a 5-character name, "    testing: "
  // and "   OK\n" give 13 + 22 + 6 = 41 bytes.
  char line[256];
  const std::size_t width = std::max(text.size(), static_cast<std::size_t>(kNameWidth));
  if (front.size() + width + back.size() > sizeof line) {
    ConsolePrint(TConsoleStream::Output, "%.*s%-22s%.*s", static_cast<int>(front.size()),
                 front.data(), text.c_str(), static_cast<int>(back.size()), back.data());
    return;
  }
  char* end = std::copy(front.begin(), front.end(), line);
  end = std::copy(text.begin(), text.end(), end);
  end = std::fill_n(end, width - text.size(), ' ');
  end = std::copy(back.begin(), back.end(), end);
  ConsoleWrite(TConsoleStream::Output,
               std::string_view(line, static_cast<std::size_t>(end - line)));
}

}  // namespace

const char* ExtractionVerb(const TAbZipItem& item) {
  const TAbMethodInfo* info = AbFindMethodInfo(item.GetMethodNumber());
  return info ? info->Verb : TAbMethodInfo().Verb;
}

void ShowExtracting(const TAbZipItem& item, const std::string& shownPath) {
  // "%11s: ", the verb right-aligned: "unshrinking" fills the column.
  const char* const verb = ExtractionVerb(item);
  // The test keeps the unsigned subtraction from wrapping for verbs over 11 characters; a 9-letter
  // verb gets 2 spaces.
  const std::size_t length = std::strlen(verb);
  std::string front(length < 11 ? 11 - length : 0, ' ');
  front.append(verb, length).append(": ");
  WriteLine(front, shownPath, "  \n");
}

void ShowCreating(const std::string& shownPath) {
  ConsolePrint(TConsoleStream::Output, "   creating: %s\n", shownPath.c_str());
}

void ShowTested(const std::string& name) {
  std::string shown;
  WriteLine("    testing: ", ShownName(name, shown), "   OK\n");
}

void ShowBadCrc(const std::string& name, bool quiet, uint32_t found, uint32_t stored) {
  std::string shown;
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, "bad CRC %08x  (should be %08x)\n", static_cast<unsigned>(found),
                static_cast<unsigned>(stored));
  WriteLine(quiet ? "" : "    testing: ", ShownName(name, shown),
            std::string(quiet ? "  " : "   ") + crcs);
}

void ShowTestFailed(const std::string& name) {
  std::string shown;
  WriteLine("    testing: ", ShownName(name, shown), "  \n");
}

// Creation errors, system errors and refusals before the data give false; a bad CRC gives true.
bool FailedOnceMade(TAbErrorClass errorClass, int32_t errorCode) {
  return errorClass != ecFileCreateError && errorClass != ecInOutError &&
         !RefusedBeforeData(errorClass, errorCode);
}

void ShowSkipped(const std::string& name, const std::string& reason) {
  std::string shown;
  WriteLine("   skipping: ", ShownName(name, shown), "  " + reason + "\n");
}

void ShowLinking(const std::string& shownPath, const std::string& target) {
  std::string shown;
  WriteLine("    linking: ", shownPath, "  -> " + ShownName(target, shown) + " \n");
}

void ShowLinkMade(const std::string& shownPath, const std::string& target) {
  std::string shown;
  WriteLine("  ", shownPath, " -> " + ShownName(target, shown) + "\n");
}

// Lines must be stored in ascending filesBefore, since the loop stops at the first later one. With
// 0, 0, 2, position 0 prints two lines, 1 none, 2 the last; shown_ prevents repeats.
void TFolderLines::ShowBefore(std::size_t position) {
  for (; shown_ < lines_.size() && lines_[shown_].filesBefore <= position; ++shown_) {
    const TLine& line = lines_[shown_];
    if (line.linkTarget)
      ShowLinking(line.text, *line.linkTarget);
    else if (testing_)
      ShowTested(line.text);
    else
      ShowCreating(line.text);
  }
}

// Clearing pendingItem_ makes a second call do nothing. The item must stay alive until then, and
// the bar goes first so that the line doesn't run into it.
void TExtractionLines::Written() {
  if (!pendingItem_) return;
  ClearBar();
  ShowExtracting(*pendingItem_, pendingPath_);
  pendingItem_ = nullptr;
}

void TExtractionLines::ClearBar() {
  if (bar_) bar_->Clear();
}

}  // namespace tav
