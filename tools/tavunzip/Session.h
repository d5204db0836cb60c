// The run's session: the options, and the archive as opened, with what every mode asks of it
// (its items, where an item is written, how the archive and output paths are shown, the
// "Archive:" header). The other rooms borrow it; of them it uses only the terminal and the
// failure report (to open the archive), which know nothing of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbExtractor.h"
#include "archive/AbUnZper.h"
#include "archive/Abziptyp.h"
#include "platform/Console.h"
#include "tools/tavunzip/Options.h"

namespace tav {

class TTerminal;

// The engine's path form: "\" between folders (the POSIX runtime turns it back into "/").
std::string EnginePath(std::string path);

class TSession {
 public:
  explicit TSession(Options options);
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  const Options& GetOptions() const { return options_; }
  TAbUnZipper& Unzipper() { return unzipper_; }
  TAbZipArchive& Archive() { return *static_cast<TAbZipArchive*>(unzipper_.GetZipArchive()); }
  const TAbZipArchive& Archive() const {
    return *static_cast<const TAbZipArchive*>(unzipper_.GetZipArchive());
  }
  TAbZipItem& Item(int32_t index) { return *unzipper_.GetItem(index); }
  // The main thread's extractor over the archive as opened. Its context holds the run's
  // settings (the target folder, the extract options, the password), each once: a worker's
  // extractor starts from a copy.
  TAbExtractor& Extractor() { return extractor_; }
  const TAbExtractContext& Settings() const { return extractor_.Context(); }
  // The folder the items are extracted into (-d), made already; engine form.
  void SetTargetFolder(const std::string& folder);
  // The archive's path as opened, ".zip" added where the user left it out.
  const std::string& ArchivePath() const { return archivePath_; }
  // The archive's name as the user gave it, with "/" on POSIX.
  const char* ShownArchive() const { return shownArchive_.c_str(); }

  // Finds and opens the archive. An exit code (after its message) where the run ends here: no
  // such file, no ZIP archive, one that cannot be read, or one without entries.
  std::optional<int> Open(TTerminal& terminal);
  // Whether opening warned (bytes put in front of the archive): a run that is otherwise clean
  // then ends with unzip's warning code.
  bool Warned() const { return warned_; }

  // Indexes of the items that the masks select (Masks.h), in the archive's order. Notes the
  // masks that match no item, and the exclusions that match none of the items the masks take.
  std::vector<int32_t> Select();
  // unzip's cautions for the masks and exclusions that matched nothing, one a line.
  void ShowUnmatched(TConsoleStream stream) const;
  // Whether a mask matched nothing, which makes the run's exit code 11 (see MatchCode).
  bool AnyMaskUnmatched() const { return !unmatchedMasks_.empty(); }
  // The exit code of a run that ended with `code`: unzip's 11 where no item was selected or a
  // mask matched nothing, unless the run failed worse than a warning.
  int MatchCode(int code, bool noneSelected) const;
  // The selected items that hold data, in the archive's order.
  std::vector<int32_t> FileItems(const std::vector<int32_t>& selected);

  // The "Archive:" line and the archive comment that unzip shows before its output (without
  // `archiveLine`: the comment alone, as -z shows it under -q).
  void Header(bool archiveLine = true);

  // The output path of a stored name (engine form), as the extract helper builds it: under the
  // name this system can hold (see AbLocalFileName).
  std::string OutputPath(const std::string& name) const;
  // The output path of a folder entry's name, with no separator at its end (a folder marked by
  // its DOS attribute alone has none in its name).
  std::string FolderPath(const std::string& name) const;
  // An output path as shown: the folder given with -d as the user wrote it, the rest, which
  // came from the archive, with its control characters shown.
  std::string ShownOutput(const std::string& path) const;

 private:
  // The "Archive:" line of an archive that ends the run as it opens (no ZIP archive, one that
  // cannot be read, one without entries), where the run would show it.
  void ArchiveLineAlone();

  const Options options_;
  const std::string shownArchive_;
  std::string archivePath_;
  std::vector<std::string> unmatchedMasks_;
  std::vector<std::string> unmatchedExclusions_;
  TAbUnZipper unzipper_{nullptr};
  TAbExtractor extractor_{TAbExtractContext{}};
  // The main extractor's progress outside the runs that follow it: it stops at a Ctrl-C.
  TAbProgressEvent interruptible_;
  bool warned_ = false;
};

}  // namespace tav
