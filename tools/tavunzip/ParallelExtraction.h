// The parallel road: -t and extraction with the items decoded on several threads (see
// ItemWorkers.h), while the main thread reports each item in the archive's order with the
// same lines, messages and exit code as a run on one thread. How many threads, and which
// items must wait their turn, is planned in ParallelPlan.h.
#pragma once

#include <cstdint>
#include <vector>

namespace tav {

class ProgressBar;
class TFailureReport;
class TExtractionLines;
class TQuestions;
class TSession;

// -t of the files (items that hold data) of the selected items on `threads` threads, with the
// lines of the selected folder entries among theirs. Returns the run's exit code.
int TestOnThreads(TSession& session, TFailureReport& report, const std::vector<int32_t>& selected,
                  const std::vector<int32_t>& files, unsigned threads);

// Extraction of the files (tagged items that hold data) on `threads` threads, with the
// session's unzipper set up for extraction on the main thread (its base folder, options and
// events). The rules that need nobody (-o, -n, -u, -f) are applied by the workers. An item the
// rules leave open (an existing file where nobody can be asked, or one that appeared since the
// run began) or whose output meets an earlier item's waits for the main thread, which extracts
// it in its turn with the user's rules and messages, as one thread would. Each file written
// gets its line as it is reported, after the lines of the folders before it (`lines`, whose
// events the deferred items also pass through; null under -q). Returns at the end, or at an
// interruption once every worker has let go of its item.
void ExtractOnThreads(TSession& session, TFailureReport& report, const TQuestions& questions,
                      const std::vector<int32_t>& files, unsigned threads, ProgressBar& bar,
                      TExtractionLines* lines);

}  // namespace tav
