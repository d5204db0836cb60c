#include "launcher/forms/StdCtrls.h"

#include <commctrl.h>

namespace tav {

namespace Vcl {

bool TLabel::SetProperty(const std::string& name, const TLayoutValue& value) {
  if (SameTextAscii(name, "Caption")) {
    Caption = value.Text;
    return true;
  }
  return TControl::SetProperty(name, value);
}

void TLabel::HandleCreated() {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ControlFont());
  std::wstring text = WindowText();
  // Measured as the control draws its text.
  RECT bounds{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds,
            DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // The static control draws a few pixels wider than the measure on some systems: one
  // average character of room keeps the last letter whole.
  Width = bounds.right + metrics.tmAveCharWidth;
  Height = bounds.bottom;
  SetWindowPos(Handle(), nullptr, 0, 0, Width, Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TMemo::SetProperty(const std::string& name, const TLayoutValue& value) {
  if (SameTextAscii(name, "Lines.Strings")) {
    Lines = value.Items;
  } else if (SameTextAscii(name, "BorderStyle")) {
    border_ = !SameTextAscii(value.Text, "bsNone");
  } else {
    return TControl::SetProperty(name, value);
  }
  return true;
}

DWORD TMemo::WindowStyle() const {
  return ES_MULTILINE | ES_AUTOVSCROLL | WS_TABSTOP | (border_ ? WS_BORDER : 0);
}

void TMemo::HandleCreated() { SetWindowSubclass(Handle(), KeyboardFilter, 0, 0); }

// A multi-line edit control asks the dialog keys for itself and to have all its text selected
// when tabbed into; a memo that takes no tabs gives Tab and Shift+Tab back to the form, which
// moves on through the controls, and keeps its text where it is.
LRESULT CALLBACK TMemo::KeyboardFilter(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  LRESULT result = DefSubclassProc(window, message, wParam, lParam);
  if (message == WM_GETDLGCODE) {
    result &= ~static_cast<LRESULT>(DLGC_HASSETSEL | DLGC_WANTTAB);
    auto* key = reinterpret_cast<const MSG*>(lParam);
    if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB)
      result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
  }
  return result;
}

std::wstring TMemo::WindowText() const {
  std::wstring text;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (i) text += L"\r\n";
    text += WideFromText(Lines[i]);
  }
  return text;
}

}  // namespace Vcl

}  // namespace tav
