// The launcher's one window: it decides at start-up which program to launch, watches the
// launched program's window, installs the update and the examples.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbUnZper.h"
#include "launcher/forms/Buttons.h"
#include "launcher/forms/Dialogs.h"
#include "launcher/forms/ExtCtrls.h"
#include "launcher/forms/Forms.h"
#include "launcher/forms/StdCtrls.h"

namespace tav {

class TMainForm : public Vcl::TForm {
 public:
  explicit TMainForm(tav::TComponent* owner) : Vcl::TForm(owner) {}
  ~TMainForm() override = default;

  Vcl::TImage* Image1 = nullptr;
  Vcl::TBitBtn* InstallBtn = nullptr;
  Vcl::TBitBtn* ExitBtn = nullptr;
  Vcl::TLabel* Label1 = nullptr;
  Vcl::TLabel* Label4 = nullptr;
  TAbUnZipper* MainZipper = nullptr;
  Vcl::TOpenDialog* OpenDlg = nullptr;
  Vcl::TTimer* MainTimer = nullptr;
  Vcl::TBitBtn* RunBtn = nullptr;
  Vcl::TMemo* Memo1 = nullptr;
  Vcl::TLabel* Label2 = nullptr;
  Vcl::TLabel* Label3 = nullptr;
  Vcl::TTimer* CheckTimer = nullptr;

  void FormShow(void* Sender);
  void ExitBtnClick(void* Sender);
  void InstallBtnClick(void* Sender);
  void RunBtnClick(void* Sender);
  void MainTimerTimer(void* Sender);
  void CheckTimerTimer(void* Sender);

 protected:
  const char* ClassName() const override { return "TMainForm"; }
  void Publish(Vcl::TPublished& published) override;
  void Loaded() override;

 private:
  // -1: nothing attempted; 0: the update failed; 1: the update is installed.
  int32_t InstallUpdate();
  // Confirms ProgramPath or lets the user point to the program; false when cancelled.
  bool LocateProgram();
  // MainZipper reports an item that could not be extracted.
  void MainZipperProcessItemFailure(void* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                                    TAbErrorClass ErrorClass, int32_t ErrorCode,
                                    const std::string& Message);

  bool ProgramFound = false;
  std::string ProgramPath;
  bool extractionFailed_ = false;
};

extern TMainForm* MainForm;

}  // namespace tav
