// Static text and multi-line text controls.
#pragma once

#include <string>
#include <vector>

#include "launcher/forms/Controls.h"

namespace tav {

namespace Vcl {

// A line of text; sizes itself to its text.
class TLabel : public TControl {
 public:
  using TControl::TControl;
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;
  std::string Caption;

 protected:
  const wchar_t* WindowClass() const override { return L"STATIC"; }
  // SS_NOPREFIX shows an ampersand as itself; HandleCreated measures with DT_NOPREFIX to match, so
  // the two change together.
  DWORD WindowStyle() const override { return SS_LEFTNOWORDWRAP | SS_NOPREFIX; }
  std::wstring WindowText() const override { return WideFromText(Caption); }
  // Replaces any Width and Height set before with the measured size of Caption; the position
  // stays.
  void HandleCreated() override;
};

// Multi-line text without a border.
class TMemo : public TControl {
 public:
  using TControl::TControl;
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;
  std::vector<std::string> Lines;
  bool TakesFocus() const override { return true; }

 protected:
  const wchar_t* WindowClass() const override { return L"EDIT"; }
  DWORD WindowStyle() const override;
  // Puts CRLF between Lines and none after the last; no lines give an empty text.
  std::wstring WindowText() const override;
  void HandleCreated() override;

 private:
  // Lets the control answer first, then clears bits in its WM_GETDLGCODE reply, where lParam may
  // be null.
  static LRESULT CALLBACK KeyboardFilter(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
  // Any BorderStyle but bsNone sets this true.
  bool border_ = true;
};

}  // namespace Vcl

}  // namespace tav
