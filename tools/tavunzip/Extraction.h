// The runs that read the items' data: -t, -p, -c and extraction, with unzip's line for each
// item (ItemLines.h). Each takes the one-thread road here, item by item through the session's
// unzipper, or the parallel road (ParallelExtraction.h) where the thread count allows;
// extraction also makes the folders of folder entries and gives them their permissions and
// times at the end.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace tav {

class TAbZipItem;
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
  void TakeUp(const TAbZipItem& item);
  std::vector<int32_t> TestOrder(const std::vector<int32_t>& selected);
  void TestItem(int32_t i, const TAbZipItem& item, int quiet);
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
