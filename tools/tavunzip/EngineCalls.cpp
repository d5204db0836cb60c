/*
 * Gives a worker thread an extractor of its own, with the run's settings but a reopened archive
 * source. Test and Extract keep the item in current_ while the engine works, so that event
 * handlers can tell which item they are called for.
 */
#include "tools/tavunzip/EngineCalls.h"

#include "archive/AbArchiveParts.h"

namespace tav {

namespace {

// Clears the item in hand however the engine's call ends.
class TItemInHand {
 public:
  TItemInHand(const TAbZipItem*& slot, const TAbZipItem& item) : slot_(slot) { slot_ = &item; }
  ~TItemInHand() { slot_ = nullptr; }
  TItemInHand(const TItemInHand&) = delete;
  TItemInHand& operator=(const TItemInHand&) = delete;

 private:
  const TAbZipItem*& slot_;
};

}  // namespace

TWorkerExtractor::TWorkerExtractor(const TAbZipArchive& archive,
                                   const TAbExtractContext& settings)
    : archive_(AbReopenArchiveSource(archive)), engine_(settings) {
  TAbExtractContext& context = engine_.Context();
  context.Source = archive_.get();
  context.OnNeedPassword = nullptr;  // nobody is asked on a worker
  // The engine gets the addresses of these members, so handlers may be set after construction, but
  // the object must not move.
  context.OnProgress = &OnProgress;
  context.OnConfirmOverwrite = &OnConfirmOverwrite;
}

TAbItemOutcome TWorkerExtractor::Test(const TAbZipItem& item) {
  const TItemInHand inHand(current_, item);
  return engine_.Test(item);
}

TAbItemOutcome TWorkerExtractor::Extract(const TAbZipItem& item) {
  const TItemInHand inHand(current_, item);
  return engine_.Extract(item, item.GetFileName());
}

}  // namespace tav
