#include "archive/AbZBrows.h"

namespace tav {

TAbCustomZipBrowser::TAbCustomZipBrowser(TComponent* owner) : TAbBaseBrowser(owner) {}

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
  if (!FileName.empty() && FileExists(FileName)) {
    ZipArchive = std::make_unique<TAbZipArchive>(FileName, fmOpenRead | fmShareDenyNone);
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
}

}  // namespace tav
