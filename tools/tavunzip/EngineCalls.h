// Every call tavunzip makes into the engine's item functions other than through its
// TAbUnZipper: a worker thread's way into the engine, which tests and extracts the main
// thread's items, and -p's copy of an item to standard output. The engine's item entry points
// are named here and nowhere else in the tool.
#pragma once

#include <memory>
#include <string>

#include "archive/AbUnZPrc.h"
#include "archive/Abziptyp.h"
#include "platform/Classes.h"

namespace tav {

// One worker thread's extraction: its own buffered handle of the archive file, with its own
// position, and its own extraction context (password, base folder, extract options, events).
// The items it decodes are the main thread's, read from the central directory once: the
// engine only reads an item, and each item is in the hands of one thread at a time (a
// worker's until the main thread takes its outcome under the workers' lock).
class TWorkerExtractor {
 public:
  // Reads the archive's file, or the parts of its set, through handles of its own.
  explicit TWorkerExtractor(const TAbZipArchive& archive);
  TWorkerExtractor(const TWorkerExtractor&) = delete;
  TWorkerExtractor& operator=(const TWorkerExtractor&) = delete;

  // The settings, set before the first item. Source and the events' places are the
  // extractor's own.
  TAbExtractContext& Context() { return context_; }
  // The item in hand, for the events; null between items.
  const TAbZipItem* CurrentItem() const { return current_; }

  // Tests the item, or throws the engine's exception.
  void Test(const TAbZipItem& item);
  // Extracts the item under its stored name, by the context, or throws.
  void Extract(const TAbZipItem& item);

  // The item's progress in percent; the handler may abort. Unset: none.
  TAbProgressEvent OnProgress;
  // Asked before an existing file is replaced. Unset: it is replaced.
  TAbConfirmOverwriteEvent OnConfirmOverwrite;

 private:
  std::unique_ptr<TStream> archive_;
  TAbExtractContext context_;
  const TAbZipItem* current_ = nullptr;
};

// Writes the item's data to the stream, through the archive that holds it; throws on failure.
void UnzipToStream(TAbZipArchive& archive, TAbZipItem& item, TStream& output);

}  // namespace tav
