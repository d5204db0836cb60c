// A worker thread's way into the engine: the engine's extractor over a handle of the archive
// file of the worker's own, with its own position. The items it decodes are the main thread's,
// read from the central directory once: the engine only reads an item, and each item is in the
// hands of one thread at a time (a worker's until the main thread takes its outcome under the
// workers' lock).
#pragma once

#include <memory>
#include <string>

#include "archive/AbExtractor.h"
#include "archive/Abziptyp.h"
#include "platform/Classes.h"

namespace tav {

class TWorkerExtractor {
 public:
  // The settings are the run's (`settings`, the main thread's); the source and the events are
  // the worker's own: the archive's file, or the parts of its set, through handles of its own.
  TWorkerExtractor(const TAbZipArchive& archive, const TAbExtractContext& settings);
  TWorkerExtractor(const TWorkerExtractor&) = delete;
  TWorkerExtractor& operator=(const TWorkerExtractor&) = delete;

  TAbExtractContext& Context() { return engine_.Context(); }
  // The item in hand, for the events; null between items.
  const TAbZipItem* CurrentItem() const { return current_; }

  TAbItemOutcome Test(const TAbZipItem& item);
  // Under its stored name.
  TAbItemOutcome Extract(const TAbZipItem& item);

  // The item's progress in percent; the handler may abort. Unset: none.
  TAbProgressEvent OnProgress;
  // Asked before an existing file is replaced. Unset: it is replaced.
  TAbConfirmOverwriteEvent OnConfirmOverwrite;

 private:
  std::unique_ptr<TStream> archive_;
  TAbExtractor engine_;
  const TAbZipItem* current_ = nullptr;
};

}  // namespace tav
