// The extractor: one item at a time, by a context its caller fills in once (AbUnZPrc.h), with
// what became of the item returned as a typed outcome instead of an exception. A program that
// runs items on several threads gives each thread an extractor (and a stream) of its own; every
// thread's outcomes read the same.
#pragma once

#include <cstdint>
#include <string>

#include "AbExcept.h"
#include "AbUnZPrc.h"

namespace tav {

// What became of an item.
enum class TAbOutcomeKind : uint8_t {
  Done,     // extracted, tested or copied, whole and checked
  Kept,     // the file in the way was kept: the overwrite question declined to replace it
  Aborted,  // the progress handler asked to stop (EAbUserAbort); nothing of it is left
  Failed,   // Failure says why
};

struct TAbItemOutcome {
  TAbOutcomeKind Kind = TAbOutcomeKind::Done;
  TAbFailure Failure;  // of Aborted and Failed
  // Extraction: the file written or kept, or the one meant (engine form), where its name was
  // made before the item ended.
  std::string Path;

  bool Failed() const { return Kind == TAbOutcomeKind::Failed; }
};

class TAbExtractor {
 public:
  explicit TAbExtractor(TAbExtractContext context) : Settings(std::move(context)) {}
  TAbExtractor(const TAbExtractor&) = delete;
  TAbExtractor& operator=(const TAbExtractor&) = delete;

  // The settings, which the caller may change between items.
  TAbExtractContext& Context() { return Settings; }
  const TAbExtractContext& Context() const { return Settings; }

  // Writes the item into its file (AbUnzip, under newName: the stored name, or the caller's).
  TAbItemOutcome Extract(const TAbZipItem& item, const std::string& newName);
  // Checks the item's local header and its data (AbTestZipItem).
  TAbItemOutcome Test(const TAbZipItem& item);
  // Decodes the item's data into output (AbUnzipToStream).
  TAbItemOutcome ToStream(const TAbZipItem& item, TStream& output);

 private:
  TAbExtractContext Settings;
};

}  // namespace tav
