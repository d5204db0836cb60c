/*
 * Implements a picture shown by a static control and a timer driven by window messages. TImage
 * keeps its resource name until its window exists, then loads the bitmap and hands it over. TTimer
 * funnels changes of its state and the end of loading into UpdateTimer, which alone starts and
 * stops the system timer; TimerProc brings each tick back to the object and runs OnTimer through
 * Application.
 */
#include "launcher/forms/ExtCtrls.h"

#include "launcher/forms/Forms.h"

namespace tav {

namespace Vcl {

TImage::~TImage() {
  // The bitmap stays the property of this object, so it is freed here and not by the static
  // control.
  if (bitmap_) DeleteObject(bitmap_);
}

bool TImage::SetProperty(const std::string& name, const TLayoutValue& value) {
  if (SameTextAscii(name, "Picture.Resource")) {
    PictureResource = value.Text;
    return true;
  }
  return TControl::SetProperty(name, value);
}

void TImage::HandleCreated() {
  if (PictureResource.empty()) return;
  bitmap_ = LoadBitmapFor(PictureResource, PixelsPerInch());
  if (bitmap_)
    SendMessageW(Handle(), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap_));
  // The static control sizes itself to the bitmap; the layout's size stands.
  SetWindowPos(Handle(), nullptr, 0, 0, Width, Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TTimer::~TTimer() {
  if (window_) DestroyWindow(window_);
}

bool TTimer::SetProperty(const std::string& name, const TLayoutValue& value) {
  if (SameTextAscii(name, "Enabled")) {
    SetEnabled(SameTextAscii(value.Text, "True"));
  } else if (SameTextAscii(name, "Interval")) {
    Interval = static_cast<uint32_t>(value.Integer);
    UpdateTimer();
  } else if (SameTextAscii(name, "OnTimer")) {
    return false;  // bound by the reader through the form's handlers
  } else {
    return TComponent::SetProperty(name, value);
  }
  return true;
}

void TTimer::Loaded() {
  TComponent::Loaded();
  UpdateTimer();
}

void TTimer::SetEnabled(bool enabled) {
  // Enabling a running timer keeps its period going.
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

// Stops the timer and starts it again if it should run, so a new Interval counts from zero. While
// loading it starts nothing: an Enabled line may precede the Interval and OnTimer lines, and
// Loaded calls again when all are read. The window is made on the first real start and then
// reused.
void TTimer::UpdateTimer() {
  if (window_) KillTimer(window_, 1);
  if (!enabled_ || Interval == 0 || IsLoading()) return;
  if (!window_) {
    static const wchar_t* const className = L"TTimerWindow";
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = TimerProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = className;
      RegisterClassW(&wc);
      registered = true;
    }
    window_ = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    // TimerProc is static and finds its object through this pointer, so it must be set before
    // SetTimer.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  SetTimer(window_, 1, Interval, nullptr);
}

LRESULT CALLBACK TTimer::TimerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    auto* timer = reinterpret_cast<TTimer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A tick already under way when the timer is disabled is dropped by the enabled_ test.
    // Dispatch keeps a handler's exception from passing through the system's call.
    if (timer && timer->enabled_) Application->Dispatch([&] { timer->OnTimer(timer); });
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace Vcl

}  // namespace tav
