// The unzipper component: extraction and test requests on its ZIP archive, extract options,
// password retries, and the overwrite and password events.
#pragma once

#include <cstdint>
#include <string>

#include "AbZBrows.h"

namespace tav {

class TAbCustomUnZipper : public TAbCustomZipBrowser {
 public:
  // ExtractOptions [eoCreateDirs], PasswordRetries 3; everything else empty or unset.
  explicit TAbCustomUnZipper(TComponent* owner);

  // Requests forwarded to the archive; without one they raise EAbNoArchive. A failed item is
  // reported through OnProcessItemFailure and does not leave these as an exception, except
  // in TestTaggedItems, which passes the failing item's exception on.
  void ExtractAt(int32_t index, const std::string& newName);
  void ExtractFiles(const std::string& fileMask);
  void ExtractFilesEx(const std::string& fileMask, const std::string& exclusionMask);
  void ExtractTaggedItems();
  void ExtractToStream(const std::string& name, TStream* stream);
  void TestTaggedItems();

  TAbExtractOptions GetExtractOptions() const { return Settings.ExtractOptions; }
  void SetExtractOptions(TAbExtractOptions value) { Settings.ExtractOptions = value; }
  uint8_t GetPasswordRetries() const { return Settings.PasswordRetries; }
  void SetPasswordRetries(uint8_t value) { Settings.PasswordRetries = value; }

  // Called with the output path when a file of that name exists; the handler may refuse or
  // change the path. Unset: every existing file is replaced.
  TAbConfirmOverwriteEvent OnConfirmOverwrite;
  // Asked for another password when the current one fails; the answer becomes the
  // component's and the archive's Password. Unset: the password is never replaced.
  TAbNeedPasswordEvent OnNeedPassword;

 protected:
  void InitArchive() override;
  virtual void DoConfirmOverwrite(std::string& name, bool& confirm);
  virtual void DoNeedPassword(void* sender, std::string& newPassword);

  // The item procedures installed on the archive.
  void UnzipProc(void* sender, TAbArchiveItem* item, const std::string& newName);
  void TestItemProc(void* sender, TAbArchiveItem* item);
};

class TAbUnZipper : public TAbCustomUnZipper {
 public:
  explicit TAbUnZipper(TComponent* owner) : TAbCustomUnZipper(owner) {}
};

}  // namespace tav
