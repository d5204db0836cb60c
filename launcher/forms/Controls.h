// The base of our small window layer: components that own their children and take their
// properties from a form layout, window-backed controls, fonts, colours and text conversion.
//
// Texts of the layer are 8-bit code-page-1250 text, as the launcher keeps them; they meet the
// window system only through its wide (UTF-16) functions, so they read the same whatever the
// system's ANSI code page is.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Component.h"
#include "platform/SysUtils.h"

namespace tav {

namespace Vcl {

constexpr UINT TextCodePage = 1250;

// Layouts are drawn on a screen of 96 dots per inch; a scaled form multiplies their positions,
// sizes and font heights by the screen's DPI / 96, rounded as MulDiv rounds.
constexpr int DesignPixelsPerInch = 96;
// The system DPI, as a DPI-aware program sees it.
int ScreenPixelsPerInch();
// A bitmap resource as drawn for the given DPI. "<name>" is drawn for 96 dpi; "<name>_<percent>"
// (125, 150, 175, 200) for larger scales. The variant of the exact size is taken as it is;
// otherwise the nearest larger one (or the largest) is resampled to the size the DPI asks for.
// Null when there is no such resource; the caller owns the bitmap.
HBITMAP LoadBitmapFor(const std::string& name, int pixelsPerInch);

// Code-page-1250 text to UTF-16 and the system's ANSI text (paths) to and from UTF-16.
std::wstring WideFromText(const std::string& text);
std::wstring WideFromAnsi(const std::string& text);
std::string AnsiFromWide(const std::wstring& text);

// A property value as the layout reader hands it over.
struct TLayoutValue {
  enum TKind { lvInteger, lvIdent, lvString, lvSet, lvList };
  TKind Kind = lvInteger;
  int32_t Integer = 0;
  std::string Text;                // identifier or code-page-1250 string
  std::vector<std::string> Items;  // set members or list strings
};

// A component of this layer: it has a name, takes properties from a layout and owns the
// components handed to it, which are destroyed with it, the last one first.
class TComponent : public tav::TComponent {
 public:
  explicit TComponent(tav::TComponent* owner) : tav::TComponent(owner) {}
  ~TComponent() override;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int OwnedCount() const { return static_cast<int>(owned_.size()); }
  tav::TComponent* Owned(int index) const { return owned_[static_cast<size_t>(index)].get(); }

  template <class T>
  T* Adopt(std::unique_ptr<T> component) {
    owned_.push_back(std::move(component));
    return static_cast<T*>(owned_.back().get());
  }

  // Applies one property of the layout; false when the component has no such property.
  virtual bool SetProperty(const std::string& name, const TLayoutValue& value);

 private:
  std::string name_;
  std::vector<std::unique_ptr<tav::TComponent>> owned_;
};

// Colours: an RGB value or a system colour (0x80000000 | COLOR_xxx).
using TColor = uint32_t;
constexpr TColor clBtnFace = 0x80000000u | COLOR_BTNFACE;
constexpr TColor clWindow = 0x80000000u | COLOR_WINDOW;
COLORREF ColorToRGB(TColor color);
bool IdentToColor(const std::string& ident, TColor& color);

struct TFontSpec {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  bool Bold = false;
  bool operator==(const TFontSpec&) const = default;
};

// A window-backed control. Its window exists once its form has been shown.
class TControl : public TComponent {
 public:
  explicit TControl(tav::TComponent* owner) : TComponent(owner) {}
  ~TControl() override;

  bool SetProperty(const std::string& name, const TLayoutValue& value) override;

  int Left = 0, Top = 0, Width = 0, Height = 0;
  int TabOrder = -1;
  bool ParentFont = true;
  TFontSpec Font;
  TColor Color = clBtnFace;
  HWND Handle() const { return handle_; }
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // Scales the place, the size and the control's own font by m / d.
  void ChangeScale(int m, int d);
  // Creates the window inside the parent's client area, for a screen of the given DPI.
  void CreateHandle(HWND parent, HFONT parentFont, int pixelsPerInch);
  // The parent destroyed the window with its own.
  void HandleDestroyed() { handle_ = nullptr; }
  // A WM_COMMAND notification for this control's window.
  virtual void Command(WORD /*notification*/) {}
  virtual bool TakesFocus() const { return false; }

 protected:
  virtual const wchar_t* WindowClass() const = 0;
  virtual DWORD WindowStyle() const = 0;
  virtual std::wstring WindowText() const { return {}; }
  // Runs once the window exists, before it is shown.
  virtual void HandleCreated() {}
  HFONT ControlFont() const { return font_ ? font_ : parentFont_; }
  int PixelsPerInch() const { return pixelsPerInch_; }

 private:
  HWND handle_ = nullptr;
  HFONT font_ = nullptr;  // own font when the control does not take its parent's
  HFONT parentFont_ = nullptr;
  int pixelsPerInch_ = DesignPixelsPerInch;
  bool enabled_ = true;
};

HFONT CreateFontOf(const TFontSpec& spec);

}  // namespace Vcl

}  // namespace tav
