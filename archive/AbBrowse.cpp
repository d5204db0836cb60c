/*
 * Passes calls and settings from a component to the archive it owns, and the archive's events back
 * to the component's handlers. InitArchive makes the connection, so it has to run after ZipArchive
 * is set and before the archive's events are needed. Without an archive the queries give fixed
 * answers, while tagging goes through RequireArchive and raises EAbNoArchive.
 */
#include "archive/AbBrowse.h"

namespace tav {

TAbBaseBrowser::TAbBaseBrowser(TComponent* owner) : TAbBaseComponent(owner) {}

// The archive is dropped without saving: this engine never changes an archive.
TAbBaseBrowser::~TAbBaseBrowser() = default;

void TAbBaseBrowser::OpenArchive(const std::string& name) { SetFileName(name); }

// The test is on the name and not on the archive, so SetFileName also runs for a name under which
// no archive was opened.
void TAbBaseBrowser::CloseArchive() {
  if (!FileName.empty()) SetFileName(std::string());
}

int32_t TAbBaseBrowser::GetCount() const { return ZipArchive ? ZipArchive->GetItemCount() : 0; }

int32_t TAbBaseBrowser::FindFile(const std::string& name) const {
  return ZipArchive ? ZipArchive->FindFile(name) : -1;
}

int32_t TAbBaseBrowser::FindItem(const TAbArchiveItem* item) const {
  return ZipArchive ? ZipArchive->FindItem(item) : -1;
}

TAbArchiveStatus TAbBaseBrowser::GetStatus() const {
  return ZipArchive ? ZipArchive->GetStatus() : asInvalid;
}

TAbArchive& TAbBaseBrowser::RequireArchive() const {
  if (!ZipArchive) throw EAbNoArchive();
  return *ZipArchive;
}

void TAbBaseBrowser::TagItems(const std::string& mask) { RequireArchive().TagItems(mask); }
void TAbBaseBrowser::UnTagItems(const std::string& mask) { RequireArchive().UnTagItems(mask); }
void TAbBaseBrowser::ClearTags() { RequireArchive().ClearTags(); }

// With an archive open, Settings is not written here: the archive does that through the settings
// it shares. A folder stored without an archive is passed to one only when InitArchive runs.
void TAbBaseBrowser::SetBaseDirectory(const std::string& value) {
  if (ZipArchive)
    ZipArchive->SetBaseDirectory(value);
  else
    Settings.BaseDirectory = value;
}

void TAbBaseBrowser::Loaded() {
  TAbBaseComponent::Loaded();
  DoChange();
}

void TAbBaseBrowser::DoArchiveItemProgress(void*, TAbArchiveItem* item, uint8_t progress,
                                           bool& abort) {
  abort = false;
  OnArchiveItemProgress(this, item, progress, abort);
}

void TAbBaseBrowser::DoArchiveProgress(void*, uint8_t progress, bool& abort) {
  abort = false;
  OnArchiveProgress(this, progress, abort);
}

void TAbBaseBrowser::DoChange() { OnChange(this); }

void TAbBaseBrowser::DoConfirmProcessItem(void*, TAbArchiveItem* item, TAbProcessType processType,
                                          bool& confirm) {
  confirm = true;
  OnConfirmProcessItem(this, item, processType, confirm);
}

void TAbBaseBrowser::DoLoad(void*) { OnLoad(this); }

void TAbBaseBrowser::DoProcessItemFailure(void*, TAbArchiveItem* item, TAbProcessType processType,
                                          TAbErrorClass errorClass, int32_t errorCode,
                                          const std::string& message) {
  // InitArchive binds the archive's event whether or not the component has a handler, so the
  // archive cannot tell that one is missing; that case has to be caught here.
  if (!OnProcessItemFailure) AbRaiseUnhandledFailure();
  OnProcessItemFailure(this, item, processType, errorClass, errorCode, message);
}

void TAbBaseBrowser::InitArchive() {
  if (!ZipArchive) return;
  ZipArchive->ShareSettings(Settings);
  // The archive exists by now, so this hands it the folder that was stored before it was opened.
  // If the archive refuses the folder, the exception leaves the events below unbound.
  SetBaseDirectory(Settings.BaseDirectory);
  // Bound through the virtual table, so a derived component's forwarders take part.
  ZipArchive->OnArchiveProgress = TAbArchiveProgressEvent(this, &TAbBaseBrowser::DoArchiveProgress);
  ZipArchive->OnArchiveItemProgress =
      TAbArchiveItemProgressEvent(this, &TAbBaseBrowser::DoArchiveItemProgress);
  ZipArchive->OnConfirmProcessItem =
      TAbArchiveItemConfirmEvent(this, &TAbBaseBrowser::DoConfirmProcessItem);
  ZipArchive->OnLoad = TAbArchiveEvent(this, &TAbBaseBrowser::DoLoad);
  ZipArchive->OnProcessItemFailure =
      TAbArchiveItemFailureEvent(this, &TAbBaseBrowser::DoProcessItemFailure);
}

}  // namespace tav
