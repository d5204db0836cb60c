#include "tools/tavunzip/EngineCalls.h"

#include "archive/AbUnZPrc.h"

void TWorkerArchive::Test(TAbZipItem& item) {
  archive_.SetCurrentItem(&item);
  AbTestZipItem(&archive_, &item);
}

void TWorkerArchive::Extract(TAbZipItem& item) {
  archive_.SetCurrentItem(&item);
  AbUnzip(&archive_, &item, item.GetFileName());
}

void UnzipToStream(TAbZipArchive& archive, TAbZipItem& item, TStream& output) {
  AbUnzipToStream(&archive, &item, &output);
}
