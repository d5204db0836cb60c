// The open-file dialog and message dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/forms/Controls.h"

namespace tav {

namespace Vcl {

enum TOpenOption : uint32_t {
  ofHideReadOnly = 1u << 0,
  ofPathMustExist = 1u << 1,
  ofFileMustExist = 1u << 2,
  ofEnableSizing = 1u << 3,
};

class TOpenDialog : public TComponent {
 public:
  using TComponent::TComponent;
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;

  std::string Title;   // code-page-1250 text
  std::string Filter;  // "description|mask|description|mask..."
  std::string DefaultExt;
  uint32_t Options = ofHideReadOnly | ofEnableSizing;
  std::string FileName;  // the chosen file's full path, ANSI code page

  // Runs the dialog; true when the user chose a file.
  bool Execute();
};

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint32_t { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = uint32_t;
constexpr int mrOk = IDOK;

// A modal message with the caption and icon of its type; the text is code-page-1250 text.
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

}  // namespace Vcl

}  // namespace tav
