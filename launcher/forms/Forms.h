// Forms, the application object and the screen: a form is built from a layout resource,
// shows its controls in one window and dispatches their messages to its handlers.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/forms/Controls.h"

namespace tav {

namespace Vcl {

class TBitBtn;

// What a form publishes to its layout: fields that receive the created components and the
// handlers that the layout's events name.
class TPublished {
 public:
  template <class T>
  void Field(const std::string& name, T*& slot) {
    fields_[name] = [&slot](tav::TComponent* component) {
      slot = dynamic_cast<T*>(component);
      return slot != nullptr;
    };
  }
  template <class F>
  void Method(const std::string& name, F* form, void (F::*method)(void*)) {
    methods_[name] = TNotifyEvent(form, method);
  }
  const std::function<bool(tav::TComponent*)>* FindField(const std::string& name) const;
  const TNotifyEvent* FindMethod(const std::string& name) const;

 private:
  std::map<std::string, std::function<bool(tav::TComponent*)>> fields_;
  std::map<std::string, TNotifyEvent> methods_;
};

// A class that layouts may name: how to make one under an owner and how to set its
// properties (false: no such property).
struct TComponentClass {
  std::function<std::unique_ptr<tav::TComponent>(tav::TComponent* owner)> Create;
  std::function<bool(tav::TComponent&, const std::string&, const TLayoutValue&)> SetProperty;
};
void RegisterComponentClass(const std::string& className, TComponentClass componentClass);

class TForm : public TComponent {
 public:
  explicit TForm(tav::TComponent* owner) : TComponent(owner) {}
  ~TForm() override;

  // Reads the layout resource named as the form's class (upper case), creates and binds its
  // components while they are in the loading state, then ends the loading, which calls
  // Loaded on each.
  void InitializeForm();
  bool SetProperty(const std::string& name, const TLayoutValue& value) override;
  virtual bool SetEvent(const std::string& name, const TNotifyEvent& event);

  std::string Caption;
  int ClientWidth = 0, ClientHeight = 0;
  bool ScreenCenter = false;
  TColor Color = clBtnFace;
  TFontSpec Font;
  TNotifyEvent OnShow;
  // A scaled form is laid out for a screen of PixelsPerInch and grows or shrinks with the
  // screen's DPI when its window is created.
  bool Scaled = true;
  int PixelsPerInch = DesignPixelsPerInch;

  HWND Handle() const { return handle_; }
  // Creates the window if needed, runs OnShow and shows it.
  void Show();
  // Closes the form; closing the main form ends the application.
  void Close();
  // Enter, as a Windows dialog takes it: presses the focused button, or the default button
  // (when it is enabled) while the focus is on anything else.
  void PressEnter();

 protected:
  virtual const char* ClassName() const = 0;
  virtual void Publish(TPublished& published) = 0;

 private:
  void CreateHandle();
  void ReleaseHandles();
  TControl* FindControl(HWND window) const;
  void PressDefaultButton();
  // Scales the client area, the font and every control by m / d.
  void ScaleBy(int m, int d);
  // Gives the focus to the first enabled control in tab order.
  void FocusFirstControl();
  HBRUSH BrushOf(TColor color);
  std::vector<TControl*> Controls() const;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;
  HWND activeControl_ = nullptr;  // the control that had the focus when the form was left
  HFONT font_ = nullptr;
  std::map<TColor, HBRUSH> brushes_;
};

class TApplication {
 public:
  TApplication() = default;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize();
  std::string Title;
  // Creates a form, loads its layout and keeps it; the first form is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>(nullptr);
    reference = form.get();
    forms_.push_back(std::move(form));
    reference->InitializeForm();
    if (!mainForm_) mainForm_ = reference;
  }
  // Shows the main form and runs the message loop until it closes; then frees the forms.
  void Run();
  void Terminate();
  void ShowException(const std::exception& error);
  // Runs a handler; an exception that escapes it is shown and the program goes on.
  template <class F>
  void Dispatch(F&& handler) {
    try {
      handler();
    } catch (const std::exception& error) {
      ShowException(error);
    } catch (...) {
      ShowException(Exception("Unknown exception"));
    }
  }
  // Full path of the running program, in the ANSI code page.
  std::string ExeName() const;
  // A message box over the main form; the texts are code-page-1250 text.
  int MessageBox(const std::string& text, const std::string& caption, UINT flags);
  TForm* MainForm() const { return mainForm_; }
  HWND OwnerWindow() const;

 private:
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
};

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

// The cursor of the whole application: anything but crDefault is shown over every form.
class TScreen {
 public:
  TCursor GetCursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

extern TApplication* Application;
extern TScreen* Screen;

}  // namespace Vcl

}  // namespace tav
