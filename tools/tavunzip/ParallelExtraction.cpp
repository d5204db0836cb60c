#include "tools/tavunzip/ParallelExtraction.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "archive/AbCodecThreads.h"
#include "archive/AbExcept.h"
#include "platform/Console.h"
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

// What a worker thread found out about one item, for the main thread to report in the
// archive's order.
struct ItemOutcome {
  struct Failure {
    TAbErrorClass errorClass;
    int32_t errorCode;
    std::string text;
    uint32_t foundCrc;  // of a CRC that did not match: the data's
  };
  bool deferred = false;     // the item waits for the main thread (it may need the user)
  bool kept = false;         // the rules kept the file in the way (-n, -u, -f)
  bool interrupted = false;  // Ctrl-C stopped it; its temporary file is gone
  std::optional<Failure> failure;
  std::exception_ptr escaped;  // what a run on one thread would have let out of the run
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

// The main thread's place, lent to the workers while it only reports their items.
THeldCodecPlaces LendMainThread() { return THeldCodecPlaces(AbCodecThreads(), -1); }

struct Worker {
  Worker(const std::string& path, TAbCodecThreads* codecThreads)
      : engine(path), codecScope(codecThreads), codecPlace(codecThreads, 1) {}

  TWorkerExtractor engine;
  // The worker's codecs borrow from the main thread's pool.
  const TAbCodecThreadsScope codecScope;
  const THeldCodecPlaces codecPlace;
  ItemOutcome* outcome = nullptr;
  int64_t weightShown = 0;  // of the item in hand, already added to the shared progress
};

// A worker's extraction, with the password given (none is ever asked for on a worker) and
// progress events that abort at an interruption, lending its codecs the main thread's pool.
// Made on the worker's thread, from nothing that the main thread changes meanwhile.
std::unique_ptr<Worker> OpenWorker(const TSession& session, TAbCodecThreads* codecThreads) {
  auto worker = std::make_unique<Worker>(session.ArchivePath(), codecThreads);
  if (session.GetOptions().password)
    worker->engine.Context().Password = *session.GetOptions().password;
  else
    worker->engine.Context().PasswordRetries = 0;  // no password nobody gave is tried
  worker->engine.OnProgress = [](uint8_t, bool& abort) { abort = ConsoleInterrupted(); };
  return worker;
}

// Runs the action, an item's work on a worker, keeping what a run on one thread would
// report: for -t the exception's text; for extraction what the engine's item request
// reports (the failure event's class, code and text, running out of memory included).
template <class Action>
void CaptureItem(ItemOutcome& outcome, bool extracting, Action action) {
  const auto failed = [&](TAbErrorClass errorClass, int32_t errorCode, std::string text,
                          uint32_t foundCrc = 0) {
    outcome.failure = ItemOutcome::Failure{
        errorClass, errorCode, extracting ? FailureText(errorClass, errorCode, text) : text,
        foundCrc};
  };
  try {
    action();
  } catch (const Exception& e) {
    if (ConsoleInterrupted() && dynamic_cast<const EAbUserAbort*>(&e)) {
      outcome.interrupted = true;
      return;
    }
    if (!extracting && dynamic_cast<const EAbUserAbort*>(&e)) {
      outcome.escaped = std::current_exception();
      return;
    }
    TAbErrorClass errorClass;
    int32_t errorCode;
    AbConvertException(e, errorClass, errorCode);
    const auto* badCrc = dynamic_cast<const EAbZipBadCRC*>(&e);
    failed(errorClass, errorCode, e.what(), badCrc ? badCrc->Found : 0);
  } catch (const std::bad_alloc&) {
    if (extracting)
      failed(ecOther, 0, std::string());
    else
      outcome.escaped = std::current_exception();
  } catch (...) {
    outcome.escaped = std::current_exception();
  }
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

int TestOnThreads(TSession& session, TFailureReport& report, const std::vector<int32_t>& selected,
                  const std::vector<int32_t>& files, unsigned threads) {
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
  TAbCodecThreads* const codecThreads = AbCodecThreads();
  const THeldCodecPlaces lent = LendMainThread();
  TItemWorkers<ItemOutcome> workers(files.size(), threads);
  const bool completed = workers.Run(
      [&session, codecThreads] { return OpenWorker(session, codecThreads); },
      [&items](std::unique_ptr<Worker>& worker, std::size_t k, ItemOutcome& outcome) {
        CaptureItem(outcome, false, [&] { worker->engine.Test(*items[k]); });
      },
      [&](std::size_t k, ItemOutcome& outcome) {
        const TAbZipItem& item = *items[k];
        if (outcome.escaped) std::rethrow_exception(outcome.escaped);
        if (outcome.interrupted) return false;
        folderLines.ShowBefore(k);
        if (!outcome.failure) {
          if (quiet == 0) ShowTested(item.GetFileName());
        } else if (outcome.failure->errorClass == ecEngine &&
                   outcome.failure->errorCode == AbZipBadCRC) {
          ShowBadCrc(item.GetFileName(), quiet != 0, outcome.failure->foundCrc,
                     static_cast<uint32_t>(item.GetCRC32()));
          report.Counted(ecEngine, AbZipBadCRC);
        } else if (RefusedBeforeData(outcome.failure->errorClass, outcome.failure->errorCode)) {
          if (quiet == 0)
            ShowSkipped(item.GetFileName(),
                        report.SkipReason(item, outcome.failure->errorClass,
                                          outcome.failure->errorCode, outcome.failure->text));
          report.Counted(outcome.failure->errorClass, outcome.failure->errorCode);
        } else {
          if (quiet == 0) ShowTestFailed(item.GetFileName());
          report.Failed(item, outcome.failure->errorClass, outcome.failure->errorCode,
                        outcome.failure->text);
        }
        return true;
      },
      [] {}, ConsoleInterrupted);
  if (!completed) return kInterrupted;
  folderLines.ShowBefore(SIZE_MAX);
  return report.Result(static_cast<int>(files.size()));
}

void ExtractOnThreads(TSession& session, TFailureReport& report, const TQuestions& questions,
                      const std::vector<int32_t>& files, unsigned threads, ProgressBar& bar,
                      TExtractionLines* lines) {
  const std::vector<bool> inTurn = ItemsInTurn(session, files);
  const std::string base = session.Unzipper().GetBaseDirectory();
  const TAbExtractOptions extractOptions = session.Unzipper().GetExtractOptions();
  const std::vector<TAbZipItem*> items = ItemsAt(session, files);
  int64_t totalWeight = 0;
  for (const TAbZipItem* item : items) totalWeight += ProgressWeight(*item);
  std::atomic<int64_t> weightDone{0};

  TAbCodecThreads* const codecThreads = AbCodecThreads();
  const auto openWorker = [&] {
    std::unique_ptr<Worker> worker = OpenWorker(session, codecThreads);
    Worker* const w = worker.get();
    TAbExtractContext& context = w->engine.Context();
    context.BaseDirectory = base;
    context.Options = extractOptions;
    w->engine.OnConfirmOverwrite = [&questions, w](std::string& name, bool& confirm) {
      const std::optional<bool> rule = questions.DecideByRules(name, w->engine.CurrentItem());
      confirm = rule.value_or(false);
      if (!rule)
        w->outcome->deferred = true;
      else
        w->outcome->kept = !confirm;
    };
    w->engine.OnProgress = [w, &weightDone](uint8_t progress, bool& abort) {
      abort = ConsoleInterrupted();
      const int64_t now =
          ProgressWeight(*w->engine.CurrentItem()) * std::min<int>(progress, 100) / 100;
      weightDone += now - w->weightShown;
      w->weightShown = now;
    };
    return worker;
  };
  const auto work = [&](std::unique_ptr<Worker>& worker, std::size_t k, ItemOutcome& outcome) {
    TAbZipItem& item = *items[k];
    if (inTurn[k]) {
      outcome.deferred = true;
      return;
    }
    worker->outcome = &outcome;
    worker->weightShown = 0;
    CaptureItem(outcome, true, [&] { worker->engine.Extract(item); });
    worker->outcome = nullptr;
    weightDone += ProgressWeight(item) - worker->weightShown;
  };
  const auto reportItem = [&](std::size_t k, ItemOutcome& outcome) {
    TAbZipItem& item = *items[k];
    if (outcome.escaped) std::rethrow_exception(outcome.escaped);
    if (outcome.interrupted) return false;
    if (lines) {
      bar.Clear();
      lines->Folders().ShowBefore(k);
    }
    if (outcome.deferred) {
      // Its line comes from the session's events, as on one thread.
      session.Unzipper().ExtractAt(files[k], "");
      if (lines) lines->Written();
      return !ConsoleInterrupted();
    }
    // A file that could not be created gets its message alone, as unzip gives it.
    if (lines && !outcome.kept &&
        (!outcome.failure ||
         FailedOnceMade(outcome.failure->errorClass, outcome.failure->errorCode)))
      ShowExtracting(item, session.ShownOutput(session.OutputPath(EnginePath(item.GetFileName()))));
    if (outcome.failure)
      report.Failed(item, outcome.failure->errorClass, outcome.failure->errorCode,
                    outcome.failure->text);
    return true;
  };
  const auto showProgress = [&] {
    bar.ArchiveProgress(static_cast<uint8_t>(
        std::min<int64_t>(100, weightDone * 100 / std::max<int64_t>(1, totalWeight))));
  };
  const THeldCodecPlaces lent = LendMainThread();
  TItemWorkers<ItemOutcome> workers(files.size(), threads);
  workers.Run(openWorker, work, reportItem, showProgress, ConsoleInterrupted);
}

}  // namespace tav
