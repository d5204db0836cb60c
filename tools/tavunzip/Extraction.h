// The runs that read the items' data: -t, -p, -c and extraction, with unzip's line for each
// item (ItemLines.h). -t and extraction run the items on one road (ItemRuns.h), on as many
// threads as the run allows; extraction also makes the folders of folder entries, the links
// after every file, and gives the folders it made their permissions and times at the end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tav {

class TAbZipItem;
class TExtractionLines;
class TFailureReport;
class TQuestions;
class TSession;
class TTerminal;

class TExtraction {
 public:
  TExtraction(TSession& session, TTerminal& terminal, TFailureReport& report, TQuestions& questions)
      : session_(session), terminal_(terminal), report_(report), questions_(questions) {}
  TExtraction(const TExtraction&) = delete;
  TExtraction& operator=(const TExtraction&) = delete;

  // Each returns the run's exit code.
  int Test(const std::vector<int32_t>& selected);
  // The items' bytes one after the other on standard output, and nothing else there (-p);
  // `named` (-c): each after unzip's line naming it, and a line end.
  int Pipe(const std::vector<int32_t>& selected, bool named);
  int Extract(const std::vector<int32_t>& selected);

 private:
  template <class Action, class OnFolder>
  int EachFile(const std::vector<int32_t>& selected, Action action, OnFolder onFolder);
  template <class Action>
  bool EachFileItem(int32_t i, TAbZipItem& item, Action action);
  // What extraction takes up before the files: the files to write (in the archive's order),
  // the links to make after them with their targets, the folder entries met, and the folders
  // made for them.
  struct TItemsTakenUp {
    std::vector<int32_t> files;
    std::vector<std::pair<int32_t, std::string>> links;
    int32_t folders = 0;
    std::unordered_set<std::string> madeFolders;  // below the target, as MakeFoldersBelow names them
  };
  bool TakeUpItems(const std::vector<int32_t>& selected, TExtractionLines* lines,
                   TItemsTakenUp& taken);
  bool MakeLinks(const std::vector<std::pair<int32_t, std::string>>& links, bool lines);
  void TakeUp(const TAbZipItem& item);
  std::vector<int32_t> TestOrder(const std::vector<int32_t>& selected);
  unsigned Threads(const std::vector<int32_t>& files, bool extracting);
  void ReportLocalNames(const std::vector<int32_t>& selected);
  void RestoreMetadata(const std::vector<int32_t>& selected,
                       const std::unordered_set<std::string>& madeFolders);

  TSession& session_;
  TTerminal& terminal_;
  TFailureReport& report_;
  TQuestions& questions_;
};

}  // namespace tav
