/*
 * Lists the files an archive name with wildcards matches, and sums up how a run over several
 * archives went. MatchingArchives looks in one folder only, without going into its subfolders. Add
 * sorts each archive's exit code into a count, and Show prints the counts that are not zero.
 */
#include "tools/tavunzip/ArchiveNames.h"

#include <filesystem>
#include <system_error>

#include "platform/Console.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/ShownText.h"
#include "tools/tavunzip/Wildcards.h"

namespace tav {

bool HasWildcards(const std::string& name) {
  return name.find_first_of("*?[") != std::string::npos;
}

std::vector<std::string> MatchingArchives(const std::string& pattern) {
#ifdef _WIN32
  // The colon counts too, so "C:*.zip" splits into "C:" and "*.zip".
  const std::size_t cut = pattern.find_last_of("/\\:");
  // Windows' names match without regard to case, as its own wildcards do.
  constexpr bool kIgnoreCase = true;
#else
  const std::size_t cut = pattern.rfind('/');
  constexpr bool kIgnoreCase = false;
#endif
  const std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  const std::string mask = pattern.substr(folder.size());
  std::vector<std::string> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
  // A folder that cannot be opened yields no names; an error midway keeps those found so far.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code kind;
    // With an error code of its own, an unreadable entry is skipped without ending the loop.
    if (!entries->is_regular_file(kind)) continue;
    const std::string name = entries->path().filename().string();
    if (UnzipMatch(mask, name, kIgnoreCase, SystemTextIsUtf8())) found.push_back(folder + name);
  }
  return found;
}

void TArchivesSummary::Add(int code) {
  if (code == kOk)
    ++processed_;
  else if (code == kWarning)
    ++warned_;
  else if (code == kNoArchive)
    ++notArchives_;
  else
    ++failed_;
  // The gravest code is simply the highest number.
  if (code > worst_) worst_ = code;
}

void TArchivesSummary::Show(bool testing) const {
  const TConsoleStream stream = testing ? TConsoleStream::Output : TConsoleStream::Error;
  // Output still buffered must come out before a summary on standard error.
  ConsoleFlush(TConsoleStream::Output);
  ConsoleWrite(stream, "\n");
  if (processed_ > 0)
    ConsolePrint(stream, "%d archive%s successfully processed.\n", processed_,
                 processed_ == 1 ? " was" : "s were");
  if (warned_ > 0)
    ConsolePrint(stream, "%d archive%s warnings but no fatal errors.\n", warned_,
                 warned_ == 1 ? " had" : "s had");
  if (failed_ > 0)
    ConsolePrint(stream, "%d archive%s had fatal errors.\n", failed_, failed_ == 1 ? "" : "s");
  if (notArchives_ > 0)
    ConsolePrint(stream, "%d file%s had no zipfile directory.\n", notArchives_,
                 notArchives_ == 1 ? "" : "s");
}

}  // namespace tav
