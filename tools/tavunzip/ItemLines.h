// The lines unzip prints for each item as it extracts (-x, -c) or tests (-t) it, in its
// columns: the verb of the item's method right-aligned before the colon, the name in a field
// of 22 characters. Each line is written whole, after the progress bar is cleared (Terminal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/AbExcept.h"

namespace tav {

class ProgressBar;
class TAbZipItem;

// unzip's verb for an item's data: "extracting" for stored data, "inflating", "exploding",
// "unshrinking", "unreducing", "bunzipping" for the methods unzip has a word of its own for.
// The methods unzip does not read (LZMA, XZ, Zstandard, PPMd...) are decompressed as deflate
// is, and get its word, "inflating": a script that looks for unzip's words meets no new one.
const char* ExtractionVerb(const TAbZipItem& item);

// "  inflating: docs/a.txt           ", with the path as shown.
void ShowExtracting(const TAbZipItem& item, const std::string& shownPath);
// "   creating: docs/", for a folder entry whose folder was made.
void ShowCreating(const std::string& shownPath);
// "    testing: docs/a.txt               OK", under the stored name.
void ShowTested(const std::string& name);
// A CRC that does not match, as unzip reports it on standard output: on -t's line, or under
// -q on a line of its own.
void ShowBadCrc(const std::string& name, bool quiet, uint32_t found, uint32_t stored);
// -t's line of an item that failed otherwise, ended there: the reason follows on standard
// error.
void ShowTestFailed(const std::string& name);
// "   skipping: a.txt                   incorrect password", -t's line of an item refused before
// its data, with unzip's reason.
void ShowSkipped(const std::string& name, const std::string& reason);
// "    linking: docs/l                  -> ../a.txt ", a link's line among the files' lines.
void ShowLinking(const std::string& shownPath, const std::string& target);
// "  docs/l                 -> ../a.txt", a link's line as it is made, after the files, under
// unzip's "finishing deferred symbolic links:".
void ShowLinkMade(const std::string& shownPath, const std::string& target);

// Whether a file whose extraction failed so had been made: a failure of the data or of a
// write, not one of making the file or its folders, nor a refusal before the item's data
// (which unzip reports without the line).
bool FailedOnceMade(TAbErrorClass errorClass, int32_t errorCode);

// The lines of folder entries (and of links, which are made after the loop), shown among the
// files' lines in the archive's order, where the files are reported by a loop over the files
// alone (the engine's, or the parallel road's): each line before the line of the first file
// after its entry.
class TFolderLines {
 public:
  // testing: -t's lines under the stored name; else "creating:" lines under the path shown.
  explicit TFolderLines(bool testing) : testing_(testing) {}

  // A folder entry (added in the archive's order) after `filesBefore` files of the loop, and
  // its name or path as shown.
  void Add(std::size_t filesBefore, std::string text) {
    lines_.push_back({filesBefore, std::move(text), std::nullopt});
  }
  // A link (added in the same order), its path as shown and its target: a "linking:" line.
  void AddLink(std::size_t filesBefore, std::string shownPath, std::string target) {
    lines_.push_back({filesBefore, std::move(shownPath), std::move(target)});
  }
  // Before the file at `position` of the loop: shows the lines not shown yet of the folders
  // before it (all of them where `position` is past the last file).
  void ShowBefore(std::size_t position);

 private:
  struct TLine {
    std::size_t filesBefore;
    std::string text;
    std::optional<std::string> linkTarget;
  };
  const bool testing_;
  std::vector<TLine> lines_;
  std::size_t shown_ = 0;
};

// The lines of an extraction, told of each file as it is taken up, asked about, written and
// failed (ItemRuns.h). A file's line waits until its file is written to, so that a file that
// cannot be created gets its message alone, as unzip gives it; the lines of the folders before
// a file come before the file's. The progress bar, where there is one, is cleared before each
// line.
class TExtractionLines {
 public:
  TExtractionLines() : folders_(false) {}

  TFolderLines& Folders() { return folders_; }
  void SetBar(ProgressBar* bar) { bar_ = bar; }

  // The file about to be written, at the path shown.
  void Pending(const TAbZipItem& item, std::string shownPath) {
    pendingItem_ = &item;
    pendingPath_ = std::move(shownPath);
  }
  // The pending file is being written (or was): its line.
  void Written();
  // The pending file failed: its line where the failure came after the file was made.
  void Failed(TAbErrorClass errorClass, int32_t errorCode) {
    if (FailedOnceMade(errorClass, errorCode))
      Written();
    else
      pendingItem_ = nullptr;
  }
  // The end of the loop: the lines still waiting.
  void End() {
    Written();
    folders_.ShowBefore(SIZE_MAX);
  }

 private:
  void ClearBar();

  TFolderLines folders_;
  ProgressBar* bar_ = nullptr;
  const TAbZipItem* pendingItem_ = nullptr;
  std::string pendingPath_;
};

}  // namespace tav
