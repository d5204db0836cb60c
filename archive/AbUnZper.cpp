/*
 * Forwards extraction and test requests to the open archive, which works back through the handlers
 * that InitArchive installs on it. For an item to extract or test, the archive calls UnzipProc or
 * TestItemProc, and these pass it to the unzip driver. Questions about overwriting and passwords
 * return the same way and end at the component's own events.
 */
#include "archive/AbUnZper.h"

#include "archive/AbUnZPrc.h"

namespace tav {

TAbCustomUnZipper::TAbCustomUnZipper(TComponent* owner) : TAbCustomZipBrowser(owner) {
  SetExtractOptions({eoCreateDirs});
  SetPasswordRetries(3);
}

void TAbCustomUnZipper::ExtractAt(int32_t index, const std::string& newName) {
  RequireArchive().ExtractAt(index, newName);
}

void TAbCustomUnZipper::ExtractFiles(const std::string& fileMask) {
  RequireArchive().ExtractFiles(fileMask);
}

void TAbCustomUnZipper::ExtractFilesEx(const std::string& fileMask,
                                       const std::string& exclusionMask) {
  RequireArchive().ExtractFilesEx(fileMask, exclusionMask);
}

void TAbCustomUnZipper::ExtractTaggedItems() { RequireArchive().ExtractTaggedItems(); }

void TAbCustomUnZipper::ExtractToStream(const std::string& name, TStream* stream) {
  RequireArchive().ExtractToStream(name, stream);
}

void TAbCustomUnZipper::TestTaggedItems() { RequireArchive().TestTaggedItems(); }

// The answer is set to yes before the event runs, so a handler that leaves confirm alone lets the
// file be replaced.
void TAbCustomUnZipper::DoConfirmOverwrite(std::string& name, bool& confirm) {
  confirm = true;
  OnConfirmOverwrite(name, confirm);
}

// Without a handler newPassword stays as it came. An answer is also stored in the component's
// settings, so it outlasts this one item.
void TAbCustomUnZipper::DoNeedPassword(void*, std::string& newPassword) {
  if (!OnNeedPassword) return;
  OnNeedPassword(this, newPassword);
  SetPassword(newPassword);
}

void TAbCustomUnZipper::UnzipProc(void* sender, TAbArchiveItem* item, const std::string& newName) {
  // The sender is the ZIP archive this component created, and its items are ZIP items.
  AbUnzip(static_cast<TAbZipArchive*>(sender), static_cast<TAbZipItem*>(item), newName);
}

void TAbCustomUnZipper::TestItemProc(void* sender, TAbArchiveItem* item) {
  AbTestZipItem(static_cast<TAbZipArchive*>(sender), static_cast<TAbZipItem*>(item));
}

// SetFileName calls this between creating the archive and loading it, so the handlers are in place
// before Load runs.
void TAbCustomUnZipper::InitArchive() {
  TAbCustomZipBrowser::InitArchive();
  TAbZipArchive* archive = GetZip();
  if (archive == nullptr) return;
  archive->OnConfirmOverwrite =
      TAbConfirmOverwriteEvent(this, &TAbCustomUnZipper::DoConfirmOverwrite);
  archive->OnNeedPassword = TAbNeedPasswordEvent(this, &TAbCustomUnZipper::DoNeedPassword);
  archive->TestHelper = TAbArchiveItemTestEvent(this, &TAbCustomUnZipper::TestItemProc);
  archive->ExtractHelper = TAbArchiveItemExtractEvent(this, &TAbCustomUnZipper::UnzipProc);
}

}  // namespace tav
