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

TWorkerExtractor::TWorkerExtractor(const TAbZipArchive& archive)
    : archive_(AbReopenArchiveSource(archive)) {
  context_.Source = archive_.get();
  context_.OnProgress = &OnProgress;
  context_.OnConfirmOverwrite = &OnConfirmOverwrite;
}

void TWorkerExtractor::Test(const TAbZipItem& item) {
  const TItemInHand inHand(current_, item);
  AbTestZipItem(context_, item);
}

void TWorkerExtractor::Extract(const TAbZipItem& item) {
  const TItemInHand inHand(current_, item);
  AbUnzip(context_, item, item.GetFileName());
}

void UnzipToStream(TAbZipArchive& archive, TAbZipItem& item, TStream& output) {
  AbUnzipToStream(&archive, &item, &output);
}

}  // namespace tav
