#include "archive/AbZBrows.h"

#include "archive/AbArchiveParts.h"
#include "archive/AbExcept.h"
#include "archive/AbSegmentedStream.h"

namespace tav {

TAbCustomZipBrowser::TAbCustomZipBrowser(TComponent* owner) : TAbBaseBrowser(owner) {}

TAbCustomZipBrowser::~TAbCustomZipBrowser() { ZipArchive.reset(); }

TAbZipArchive* TAbCustomZipBrowser::GetZip() const {
  // The only archive this browser ever creates is a ZIP archive.
  return static_cast<TAbZipArchive*>(ZipArchive.get());
}

void TAbCustomZipBrowser::SetFileName(const std::string& name) {
  FileName = name;
  if (IsDesigning()) return;
  if (ZipArchive) {
    try {
      ZipArchive->Save();
    } catch (...) {
      // Closing goes on whatever saving the old archive says.
    }
    ZipArchive.reset();
  }
  SetStream.reset();
  SetNames.reset();
  if (!FileName.empty() && FileExists(FileName)) {
    if (ReadsSplitSets) {
      SetNames = std::make_unique<TAbArchiveParts>(TAbArchiveParts::Of(FileName));
      SetStream = std::make_unique<TAbSegmentedStream>(SetNames->KnownParts());
      // The part that holds the directory: without it nothing of the set can be read.
      if (!SetStream->Segments().back().Present)
        throw EAbZipMissingPart(SetStream->Segments().back().Path);
      ZipArchive = std::make_unique<TAbZipArchive>(SetStream.get(), FileName);
      // Item progress (and the abort it carries) as an archive opened from its file has it.
      ZipArchive->OnProgress = TAbProgressEvent(ZipArchive.get(), &TAbArchive::DoProgress);
      GetZip()->ReadSplitSets(*SetNames, *SetStream);
    } else {
      ZipArchive = std::make_unique<TAbZipArchive>(FileName, fmOpenRead | fmShareDenyNone);
    }
    InitArchive();
    ZipArchive->Load();
  }
  DoChange();
}

TAbZipItem* TAbCustomZipBrowser::GetItem(int32_t index) const {
  RequireArchive();
  return GetZip()->GetItem(index);
}

std::string TAbCustomZipBrowser::GetZipfileComment() const {
  return ZipArchive ? GetZip()->GetZipFileComment() : std::string();
}

void TAbCustomZipBrowser::SetPassword(const std::string& value) { Settings.Password = value; }

void TAbCustomZipBrowser::InitArchive() {
  TAbBaseBrowser::InitArchive();
  if (!ZipArchive) return;
  GetZip()->SetNameCodePages(NameCodePages);
  GetZip()->SetRefusesOverlaps(RefusesOverlaps);
}

}  // namespace tav
