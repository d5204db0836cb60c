// A picture control and the timer.
#pragma once

#include <string>

#include "launcher/forms/Controls.h"

namespace tav {

namespace Vcl {

// Shows a bitmap resource at its place.
class TImage : public TControl {
 public:
  using TControl::TControl;
  ~TImage() override;
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;
  std::string PictureResource;

 protected:
  const wchar_t* WindowClass() const override { return L"STATIC"; }
  DWORD WindowStyle() const override { return SS_BITMAP; }
  void HandleCreated() override;

 private:
  HBITMAP bitmap_ = nullptr;
};

// Calls OnTimer every Interval milliseconds while enabled.
class TTimer : public TComponent {
 public:
  using TComponent::TComponent;
  ~TTimer() override;
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;
  void Loaded() override;

  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  uint32_t Interval = 1000;
  TNotifyEvent OnTimer;

 private:
  void UpdateTimer();
  static LRESULT CALLBACK TimerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool enabled_ = true;
  HWND window_ = nullptr;  // a message-only window that receives WM_TIMER
};

}  // namespace Vcl

}  // namespace tav
