// A component that owns an archive and forwards its events: base directory, file name,
// counting, finding and tagging. Creating the archive from the file name is left to the
// format's browser (SetFileName).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AbArcTyp.h"
#include "AbBase.h"

namespace tav {

class TAbBaseBrowser : public TAbBaseComponent {
 public:
  explicit TAbBaseBrowser(TComponent* owner);
  ~TAbBaseBrowser() override;

  // Opens the archive of that name (SetFileName); a name that is no existing file leaves
  // the component without an archive, which is no error.
  void OpenArchive(const std::string& name);
  // Drops the archive when a file name is set; otherwise does nothing.
  void CloseArchive();

  // Queries, safe without an archive (then 0, -1, -1 and asInvalid).
  int32_t GetCount() const;
  int32_t FindFile(const std::string& name) const;
  int32_t FindItem(const TAbArchiveItem* item) const;
  TAbArchiveStatus GetStatus() const;
  // The open archive, or null. The component owns it.
  TAbArchive* GetZipArchive() const { return ZipArchive.get(); }

  // Tagging; without an archive these raise EAbNoArchive.
  void TagItems(const std::string& mask);
  void UnTagItems(const std::string& mask);
  void ClearTags();

  const std::string& GetBaseDirectory() const { return Settings.BaseDirectory; }
  // With an archive, the archive validates the folder (EAbNoSuchDirectory) and the component
  // takes the archive's result; without one, the value is stored as it stands.
  void SetBaseDirectory(const std::string& value);
  const std::string& GetFileName() const { return FileName; }
  virtual void SetFileName(const std::string& name) = 0;

  TAbArchiveProgressEvent OnArchiveProgress;
  TAbArchiveItemProgressEvent OnArchiveItemProgress;
  TNotifyEvent OnChange;
  TAbArchiveItemConfirmEvent OnConfirmProcessItem;
  TAbArchiveEvent OnLoad;
  TAbArchiveItemFailureEvent OnProcessItemFailure;

 protected:
  void Loaded() override;

  // Forwarders of the archive's events: each calls the component's event, if set, with the
  // component as Sender; out-parameters are preset (Abort false, Confirm true).
  virtual void DoArchiveItemProgress(void* sender, TAbArchiveItem* item, uint8_t progress,
                                     bool& abort);
  virtual void DoArchiveProgress(void* sender, uint8_t progress, bool& abort);
  virtual void DoChange();
  virtual void DoConfirmProcessItem(void* sender, TAbArchiveItem* item, TAbProcessType processType,
                                    bool& confirm);
  virtual void DoLoad(void* sender);
  virtual void DoProcessItemFailure(void* sender, TAbArchiveItem* item, TAbProcessType processType,
                                    TAbErrorClass errorClass, int32_t errorCode,
                                    const std::string& message);
  // Hands the component's settings to a new archive and binds its events; overrides call
  // the base first. Nothing happens without an archive.
  virtual void InitArchive();

  // The archive or EAbNoArchive.
  TAbArchive& RequireArchive() const;

  // The settings of extraction, kept here once: the open archive reads and writes them here
  // (TAbArchive::ShareSettings). Declared before the archive, which they outlive.
  TAbExtractSettings Settings;
  std::unique_ptr<TAbArchive> ZipArchive;
  std::string FileName;
};

}  // namespace tav
