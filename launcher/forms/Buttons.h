// A push button with a caption and a glyph of two images (normal and disabled).
#pragma once

#include <string>

#include "launcher/forms/Controls.h"

#include <commctrl.h>

namespace tav {

namespace Vcl {

class TBitBtn : public TControl {
 public:
  using TControl::TControl;
  ~TBitBtn() override;
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;

  std::string Caption;
  bool Default = false;
  std::string GlyphResource;  // a bitmap resource holding NumGlyphs images side by side
  int NumGlyphs = 1;
  TNotifyEvent OnClick;

  // Runs OnClick when the button is enabled.
  void Click();
  void Command(WORD notification) override;
  bool TakesFocus() const override { return true; }

 protected:
  const wchar_t* WindowClass() const override { return L"BUTTON"; }
  DWORD WindowStyle() const override {
    return WS_TABSTOP | (Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  }
  std::wstring WindowText() const override { return WideFromText(Caption); }
  void HandleCreated() override;

 private:
  HIMAGELIST images_ = nullptr;
};

}  // namespace Vcl

}  // namespace tav
