#include "tools/tavunzip/ItemRuns.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "archive/AbCodecThreads.h"
#include "archive/AbExcept.h"
#include "archive/AbExtractor.h"
#include "archive/AbFileWriter.h"
#include "platform/Console.h"
#include "platform/SysUtils.h"
#include "tools/tavunzip/EngineCalls.h"
#include "tools/tavunzip/ExitCode.h"
#include "tools/tavunzip/FailureReport.h"
#include "tools/tavunzip/ItemLines.h"
#include "tools/tavunzip/ItemWorkers.h"
#include "tools/tavunzip/ParallelPlan.h"
#include "tools/tavunzip/Questions.h"
#include "tools/tavunzip/Session.h"
#include "tools/tavunzip/Terminal.h"

namespace tav {

namespace {

// What the main thread learns of one item: the extractor's outcome, from a worker; or that the
// item is the main thread's to extract, where the user may be asked.
struct ItemOutcome {
  bool onMainThread = false;
  TAbItemOutcome engine;
};

// Places of the codecs' pool (AbCodecThreads.h) held while this lives: a worker's own, so that
// the codecs borrow only the threads the workers leave, and the last items of a run get the
// places of the workers that have finished.
class THeldCodecPlaces {
 public:
  THeldCodecPlaces(TAbCodecThreads* threads, int places) : threads_(threads), places_(places) {
    if (threads_) threads_->Hold(places_);
  }
  ~THeldCodecPlaces() {
    if (threads_) threads_->Hold(-places_);
  }
  THeldCodecPlaces(const THeldCodecPlaces&) = delete;
  THeldCodecPlaces& operator=(const THeldCodecPlaces&) = delete;

 private:
  TAbCodecThreads* const threads_;
  const int places_;
};

struct Worker {
  Worker(const TAbZipArchive& archive, const TAbExtractContext& settings,
         TAbCodecThreads* codecThreads)
      : engine(archive, settings), codecScope(codecThreads), codecPlace(codecThreads, 1) {}

  TWorkerExtractor engine;
  // The worker's codecs borrow from the main thread's pool.
  const TAbCodecThreadsScope codecScope;
  const THeldCodecPlaces codecPlace;
  ItemOutcome* outcome = nullptr;
  int64_t weightShown = 0;  // of the item in hand, already added to the shared progress
};

// A worker's extraction, by the run's settings (copied by the main thread before the workers
// start), with progress events that abort at an interruption, its codecs borrowing from
// `codecThreads`. No password is ever asked for on a worker, and none that nobody gave is tried.
std::unique_ptr<Worker> OpenWorker(const TSession& session, const TAbExtractContext& settings,
                                   TAbCodecThreads* codecThreads) {
  auto worker = std::make_unique<Worker>(session.Archive(), settings, codecThreads);
  if (!session.GetOptions().password) worker->engine.Context().PasswordRetries = 0;
  worker->engine.OnProgress = [](uint8_t, bool& abort) { abort = ConsoleInterrupted(); };
  return worker;
}

// Runs every item: on `threads` workers, with each outcome reported in the items' order; with
// fewer than two, each on the calling thread in turn, as the main thread's own. False when an
// interruption or the report ended the run. While workers run, the calling thread only reports:
// its place in the codecs' pool is lent to them.
template <class MakeContext, class Work, class Report, class Idle>
bool RunItems(std::size_t count, unsigned threads, MakeContext makeContext, Work work,
              Report report, Idle idle) {
  if (threads < 2) {
    for (std::size_t k = 0; k < count; ++k) {
      if (ConsoleInterrupted()) return false;
      ItemOutcome outcome;
      outcome.onMainThread = true;
      if (!report(k, outcome)) return false;
    }
    return true;
  }
  const THeldCodecPlaces lent(AbCodecThreads(), -1);
  TItemWorkers<ItemOutcome> workers(count, threads);
  return workers.Run(makeContext, work, report, idle, ConsoleInterrupted);
}

// The main extractor's events for a run, put back as they were when the run ends.
class TMainEventsInScope {
 public:
  TMainEventsInScope(TAbExtractContext& context, const TAbProgressEvent* progress,
                     const TAbConfirmOverwriteEvent* confirmOverwrite)
      : context_(context),
        progress_(context.OnProgress),
        confirmOverwrite_(context.OnConfirmOverwrite) {
    context.OnProgress = progress;
    context.OnConfirmOverwrite = confirmOverwrite;
  }
  ~TMainEventsInScope() {
    context_.OnProgress = progress_;
    context_.OnConfirmOverwrite = confirmOverwrite_;
  }
  TMainEventsInScope(const TMainEventsInScope&) = delete;
  TMainEventsInScope& operator=(const TMainEventsInScope&) = delete;

 private:
  TAbExtractContext& context_;
  const TAbProgressEvent* const progress_;
  const TAbConfirmOverwriteEvent* const confirmOverwrite_;
};

// The outcome of an item whose password the user did not give: failed as one with a wrong
// password.
TAbItemOutcome NoPassword() {
  TAbItemOutcome outcome;
  outcome.Kind = TAbOutcomeKind::Failed;
  try {
    throw EAbZipInvalidPassword();
  } catch (const Exception&) {
    outcome.Failure = AbCurrentFailure();
  }
  return outcome;
}

// An item's work on the main thread begins: the item in hand for the questions, and its
// password question, where it is asked before any password is tried (TQuestions::TakeUp).
bool TakeUpOnMainThread(TSession& session, TQuestions& questions, TAbZipItem& item) {
  session.Archive().SetCurrentItem(&item);
  return questions.TakeUp(item);
}

// The items at the given indexes, looked up once for the workers.
std::vector<TAbZipItem*> ItemsAt(TSession& session, const std::vector<int32_t>& files) {
  std::vector<TAbZipItem*> items;
  items.reserve(files.size());
  for (const int32_t i : files) items.push_back(&session.Item(i));
  return items;
}

// An item's share of the progress bar: its bytes, and a fixed cost per item, so that a run
// over many small (or empty) files moves too.
int64_t ProgressWeight(const TAbZipItem& item) {
  constexpr int64_t kPerItem = 4096;
  return std::max<int64_t>(0, item.GetUncompressedSize()) + kPerItem;
}

// For each file, whether its output meets an earlier file's (see TOutputClashes).
std::vector<bool> ItemsInTurn(TSession& session, const std::vector<int32_t>& files) {
  std::vector<bool> inTurn(files.size(), false);
  TOutputClashes clashes(files.size());
  for (std::size_t k = 0; k < files.size(); ++k)
    inTurn[k] = clashes.Meets(session.OutputPath(EnginePath(session.Item(files[k]).GetFileName())));
  return inTurn;
}

}  // namespace

int TestItems(TSession& session, TFailureReport& report, TQuestions& questions,
              const std::vector<int32_t>& selected, const std::vector<int32_t>& files,
              unsigned threads) {
  const std::vector<TAbZipItem*> items = ItemsAt(session, files);
  const int quiet = session.GetOptions().quiet;
  TFolderLines folderLines(true);
  if (quiet == 0) {
    std::size_t filesBefore = 0;
    for (const int32_t i : selected) {
      const TAbZipItem& item = session.Item(i);
      if (item.GetIsFolder())
        folderLines.Add(filesBefore, item.GetFileName());
      else
        ++filesBefore;
    }
  }
  const TAbProgressEvent interruptible = [](uint8_t, bool& abort) {
    abort = ConsoleInterrupted();
  };
  const TMainEventsInScope events(session.Extractor().Context(), &interruptible, nullptr);
  const TAbExtractContext settings = session.Settings();
  TAbCodecThreads* const codecThreads = AbCodecThreads();
  const bool completed = RunItems(
      files.size(), threads, [&] { return OpenWorker(session, settings, codecThreads); },
      [&items](std::unique_ptr<Worker>& worker, std::size_t k, ItemOutcome& outcome) {
        outcome.engine = worker->engine.Test(*items[k]);
      },
      [&](std::size_t k, ItemOutcome& outcome) {
        TAbZipItem& item = *items[k];
        if (outcome.onMainThread) {
          try {
            outcome.engine = TakeUpOnMainThread(session, questions, item)
                                 ? session.Extractor().Test(item)
                                 : NoPassword();
          } catch (const EAbUserAbort&) {
            // A Ctrl-C in answer to the password question.
            if (ConsoleInterrupted()) return false;
            throw;
          }
        }
        const TAbItemOutcome& tested = outcome.engine;
        const TAbFailure& failure = tested.Failure;
        // An abort that no interruption asked for, and running out of memory, end the run
        // as they would end any other.
        if (tested.Kind == TAbOutcomeKind::Aborted) {
          if (ConsoleInterrupted()) return false;
          std::rethrow_exception(failure.Error);
        }
        if (failure.OutOfMemory) std::rethrow_exception(failure.Error);
        folderLines.ShowBefore(k);
        if (!tested.Failed()) {
          if (quiet == 0) ShowTested(item.GetFileName());
        } else if (failure.ErrorClass == ecEngine && failure.ErrorCode == AbZipBadCRC) {
          ShowBadCrc(item.GetFileName(), quiet != 0, failure.FoundCrc,
                     static_cast<uint32_t>(item.GetCRC32()));
          report.Counted(ecEngine, AbZipBadCRC);
        } else if (RefusedBeforeData(failure.ErrorClass, failure.ErrorCode)) {
          if (quiet == 0)
            ShowSkipped(item.GetFileName(), report.SkipReason(item, failure.ErrorClass,
                                                              failure.ErrorCode, failure.Message));
          report.Counted(failure.ErrorClass, failure.ErrorCode);
        } else {
          if (quiet == 0) ShowTestFailed(item.GetFileName());
          report.Failed(item, failure.ErrorClass, failure.ErrorCode, failure.Message);
        }
        return true;
      },
      [] {});
  if (!completed) return kInterrupted;
  folderLines.ShowBefore(SIZE_MAX);
  return report.Result(static_cast<int>(files.size()));
}

void ExtractItems(TSession& session, TFailureReport& report, TQuestions& questions,
                  const std::vector<int32_t>& files, unsigned threads, ProgressBar& bar,
                  TExtractionLines* lines) {
  const std::vector<bool> inTurn =
      threads > 1 ? ItemsInTurn(session, files) : std::vector<bool>(files.size(), true);
  const std::vector<TAbZipItem*> items = ItemsAt(session, files);
  int64_t totalWeight = 0;
  for (const TAbZipItem* item : items) totalWeight += ProgressWeight(*item);
  std::atomic<int64_t> weightDone{0};
  const auto showProgress = [&] {
    bar.ArchiveProgress(static_cast<uint8_t>(
        std::min<int64_t>(100, weightDone * 100 / std::max<int64_t>(1, totalWeight))));
  };

  // The main thread's items: the questions, the line once the file is written to, and the
  // bar fed as the workers feed it.
  const TAbZipItem* mainItem = nullptr;
  int64_t mainWeightShown = 0;
  const TAbConfirmOverwriteEvent confirmOverwrite = [&](std::string& name, bool& confirm) {
    questions.ConfirmOverwrite(name, confirm);
    if (confirm && lines) lines->Pending(*mainItem, session.ShownOutput(name));
  };
  const TAbProgressEvent progress = [&](uint8_t percent, bool& abort) {
    abort = ConsoleInterrupted();
    if (abort) return;
    if (lines) lines->Written();
    const int64_t now = ProgressWeight(*mainItem) * std::min<int>(percent, 100) / 100;
    weightDone += now - mainWeightShown;
    mainWeightShown = now;
    showProgress();
  };
  const TAbExtractContext settings = session.Settings();
  const TMainEventsInScope events(session.Extractor().Context(), &progress, &confirmOverwrite);
  const bool junkPaths = session.GetOptions().junkPaths;
  // False at an interruption.
  const auto extractOnMainThread = [&](TAbZipItem& item) {
    mainItem = &item;
    mainWeightShown = 0;
    if (lines) lines->Written();
    if (!TakeUpOnMainThread(session, questions, item)) {
      report.Failed(item, ecEngine, AbInvalidPassword, EAbZipInvalidPassword().what());
      return true;
    }
    if (lines) {
      const std::string name = EnginePath(item.GetFileName());
      // A stored name the engine refuses gets its message alone; a file in the way gets its
      // line once the user lets it be replaced.
      bool safe = true;
      try {
        AbCheckStoredName(name, !junkPaths, session.GetOptions().parentFolders);
      } catch (const Exception&) {
        safe = false;
      }
      const std::string path = session.OutputPath(name);
      if (safe && !FileExists(path) && !AbDirectoryExists(path))
        lines->Pending(item, session.ShownOutput(path));
    }
    const TAbItemOutcome extracted = session.Extractor().Extract(item, item.GetFileName());
    weightDone += ProgressWeight(item) - mainWeightShown;
    // An interruption ends the run; the item it stopped is not a failure of its own.
    if (ConsoleInterrupted()) return false;
    if (extracted.Kind == TAbOutcomeKind::Failed || extracted.Kind == TAbOutcomeKind::Aborted) {
      const TAbFailure& failure = extracted.Failure;
      if (lines) lines->Failed(failure.ErrorClass, failure.ErrorCode);
      report.Failed(item, failure.ErrorClass, failure.ErrorCode,
                    FailureText(failure.ErrorClass, failure.ErrorCode, failure.Message,
                                failure.FoundCrc));
    }
    if (lines) lines->Written();
    return true;
  };

  TAbCodecThreads* const codecThreads = AbCodecThreads();
  const auto openWorker = [&] {
    std::unique_ptr<Worker> worker = OpenWorker(session, settings, codecThreads);
    Worker* const w = worker.get();
    w->engine.OnConfirmOverwrite = [&questions, w](std::string& name, bool& confirm) {
      const std::optional<bool> rule = questions.DecideByRules(name, w->engine.CurrentItem());
      confirm = rule.value_or(false);
      if (!rule) w->outcome->onMainThread = true;
    };
    w->engine.OnProgress = [w, &weightDone](uint8_t percent, bool& abort) {
      abort = ConsoleInterrupted();
      const int64_t now =
          ProgressWeight(*w->engine.CurrentItem()) * std::min<int>(percent, 100) / 100;
      weightDone += now - w->weightShown;
      w->weightShown = now;
    };
    return worker;
  };
  const auto work = [&](std::unique_ptr<Worker>& worker, std::size_t k, ItemOutcome& outcome) {
    TAbZipItem& item = *items[k];
    if (inTurn[k]) {
      outcome.onMainThread = true;
      return;
    }
    worker->outcome = &outcome;
    worker->weightShown = 0;
    outcome.engine = worker->engine.Extract(item);
    worker->outcome = nullptr;
    weightDone += ProgressWeight(item) - worker->weightShown;
  };
  const auto reportItem = [&](std::size_t k, ItemOutcome& outcome) {
    TAbZipItem& item = *items[k];
    const TAbItemOutcome& extracted = outcome.engine;
    if (!outcome.onMainThread && extracted.Kind == TAbOutcomeKind::Aborted &&
        ConsoleInterrupted())
      return false;
    if (lines) {
      bar.Clear();
      lines->Folders().ShowBefore(k);
    }
    if (outcome.onMainThread) return extractOnMainThread(item);
    // A file that could not be created gets its message alone, as unzip gives it.
    const TAbFailure& failure = extracted.Failure;
    const bool failed = extracted.Kind == TAbOutcomeKind::Failed ||
                        extracted.Kind == TAbOutcomeKind::Aborted;
    if (lines && extracted.Kind != TAbOutcomeKind::Kept &&
        (!failed || FailedOnceMade(failure.ErrorClass, failure.ErrorCode)))
      ShowExtracting(item, session.ShownOutput(session.OutputPath(EnginePath(item.GetFileName()))));
    if (failed)
      report.Failed(item, failure.ErrorClass, failure.ErrorCode,
                    FailureText(failure.ErrorClass, failure.ErrorCode, failure.Message,
                                failure.FoundCrc));
    return true;
  };
  RunItems(files.size(), threads, openWorker, work, reportItem, showProgress);
}

}  // namespace tav
