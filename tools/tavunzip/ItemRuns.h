// The runs over the items' data, -t and extraction, on one road: each item goes to the
// engine's extractor, on a worker thread where the thread count allows (ItemWorkers.h, planned
// in ParallelPlan.h) and on the main thread otherwise, and every item's outcome is reported by
// the main thread in the archive's order, with the same lines, messages and exit code however
// many threads decoded the items.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class ProgressBar;
class TFailureReport;
class TExtractionLines;
class TQuestions;
class TSession;

// -t of the files (items that hold data) of the selected items on `threads` threads (one: the
// main thread alone), with the lines of the selected folder entries among theirs. Returns the
// run's exit code.
int TestItems(TSession& session, TFailureReport& report, TQuestions& questions,
              const std::vector<int32_t>& selected, const std::vector<int32_t>& files,
              unsigned threads);

// Extraction of the files on `threads` threads, by the session's settings. The rules that need
// nobody (-o, -n, -u, -f) are applied by the workers. An item the rules leave open (an existing
// file where nobody can be asked, or one that appeared since the run began), one whose output
// meets an earlier item's, and every item of a run on one thread, is extracted by the main
// thread in its turn, with the user's questions. Each file written gets its line as it is
// reported, after the lines of the folders before it (`lines`; null under -q). Returns at the
// end, or at an interruption once every worker has let go of its item.
void ExtractItems(TSession& session, TFailureReport& report, TQuestions& questions,
                  const std::vector<int32_t>& files, unsigned threads, ProgressBar& bar,
                  TExtractionLines* lines);

}  // namespace tav
