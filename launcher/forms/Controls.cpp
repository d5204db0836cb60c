/*
 * Turns layout properties into Win32 child windows and holds the text, colour, font and bitmap
 * helpers they need. SetProperty stores values in fields, ChangeScale adapts them to the screen's
 * DPI, and CreateHandle builds the window from them, in that order; afterwards only SetEnabled
 * passes a change on to the window. A control owns its window and its own font, but borrows the
 * parent's font, which must stay valid while the window uses it.
 */
#include "launcher/forms/Controls.h"

#include <algorithm>

namespace tav {

namespace Vcl {

namespace {

// The first conversion call only measures and the second fills the buffer. The explicit length
// keeps the terminator out of the count. Empty text returns early because the function treats a
// length of 0 as an error.
std::wstring WideFrom(UINT codePage, const std::string& text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Starting at 100 keeps the ids clear of standard ones such as IDOK (1) and IDCANCEL (2).
int NextControlId() {
  static int next = 100;
  return next++;
}

}  // namespace

std::wstring WideFromText(const std::string& text) { return WideFrom(TextCodePage, text); }
std::wstring WideFromAnsi(const std::string& text) { return WideFrom(CP_ACP, text); }

// Characters that the system's ANSI code page lacks come out as its default character, so such a
// path does not survive the round trip.
std::string AnsiFromWide(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), length,
                      nullptr, nullptr);
  return ansi;
}

// Removes the children one by one from the back, because a vector's own destructor does not
// promise an order.
TComponent::~TComponent() {
  while (!owned_.empty()) owned_.pop_back();
}

bool TComponent::SetProperty(const std::string& /*name*/, const TLayoutValue& /*value*/) {
  return false;
}

COLORREF ColorToRGB(TColor color) {
  // The top bit marks a system colour and the low byte is its index: clBtnFace is 0x8000000F,
  // which asks for GetSysColor(15).
  if (color & 0x80000000u) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color);
}

bool IdentToColor(const std::string& ident, TColor& color) {
  if (SameTextAscii(ident, "clBtnFace")) {
    color = clBtnFace;
  } else if (SameTextAscii(ident, "clWindow")) {
    color = clWindow;
  } else {
    return false;
  }
  return true;
}

// A negative height asks for a character height, without internal leading: -11 at 96 dpi is about
// 8 points. The East European character set matches the code page of the texts. The caller must
// delete the font.
HFONT CreateFontOf(const TFontSpec& spec) {
  return CreateFontW(spec.Height, 0, 0, 0, spec.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     EASTEUROPE_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, WideFromText(spec.Name).c_str());
}

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : DesignPixelsPerInch;
}

namespace {

HBITMAP LoadBitmapResource(const std::string& name) {
  return static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), WideFromText(name).c_str(),
                                         IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  return {info.bmWidth, info.bmHeight};
}

// A copy of the bitmap at another size, each pixel averaged from those it covers.
HBITMAP Resample(HBITMAP source, SIZE from, SIZE to) {
  HDC screen = GetDC(nullptr);
  HDC sourceDc = CreateCompatibleDC(screen);
  HDC targetDc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), to.cx, to.cy, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldSource = SelectObject(sourceDc, source);
  HGDIOBJ oldTarget = SelectObject(targetDc, target);
  SetStretchBltMode(targetDc, HALFTONE);
  // Windows requires the brush origin to be set again after switching to HALFTONE, or the brush
  // may be misaligned.
  SetBrushOrgEx(targetDc, 0, 0, nullptr);
  StretchBlt(targetDc, 0, 0, to.cx, to.cy, sourceDc, 0, 0, from.cx, from.cy, SRCCOPY);
  // Both bitmaps are taken out of their contexts first, so the caller can delete the source and
  // select the result elsewhere.
  SelectObject(targetDc, oldTarget);
  SelectObject(sourceDc, oldSource);
  DeleteDC(targetDc);
  DeleteDC(sourceDc);
  ReleaseDC(nullptr, screen);
  return target;
}

}  // namespace

HBITMAP LoadBitmapFor(const std::string& name, int pixelsPerInch) {
  HBITMAP design = LoadBitmapResource(name);
  if (!design || pixelsPerInch == DesignPixelsPerInch) return design;
  const SIZE designSize = BitmapSize(design);
  const SIZE wanted{MulDiv(designSize.cx, pixelsPerInch, DesignPixelsPerInch),
                    MulDiv(designSize.cy, pixelsPerInch, DesignPixelsPerInch)};
  // Variants from the smallest up; the design itself is the first.
  HBITMAP best = design;
  SIZE bestSize = designSize;
  // For a 32x16 design at 144 dpi the wanted size is 48x24. The 125 variant (40x20) is too small,
  // the 150 one (48x24) fits, and the next pass stops. Missing variants are skipped, and each
  // replaced bitmap is deleted, so one handle remains to return or resample.
  for (int percent : {125, 150, 175, 200}) {
    if (bestSize.cx >= wanted.cx && bestSize.cy >= wanted.cy) break;
    HBITMAP variant = LoadBitmapResource(name + "_" + std::to_string(percent));
    if (!variant) continue;
    DeleteObject(best);
    best = variant;
    bestSize = BitmapSize(variant);
  }
  if (bestSize.cx == wanted.cx && bestSize.cy == wanted.cy) return best;
  HBITMAP resampled = Resample(best, bestSize, wanted);
  DeleteObject(best);
  return resampled;
}

TControl::~TControl() {
  // The window goes before the font it draws with. When the parent has already destroyed the
  // window, HandleDestroyed must have cleared handle_, or a dead handle would be destroyed again.
  if (handle_) DestroyWindow(handle_);
  if (font_) DeleteObject(font_);
}

bool TControl::SetProperty(const std::string& name, const TLayoutValue& value) {
  auto is = [&](const char* n) { return SameTextAscii(name, n); };
  auto flag = [&] { return SameTextAscii(value.Text, "True"); };
  if (is("Left")) {
    Left = value.Integer;
  } else if (is("Top")) {
    Top = value.Integer;
  } else if (is("Width")) {
    Width = value.Integer;
  } else if (is("Height")) {
    Height = value.Integer;
  } else if (is("TabOrder")) {
    TabOrder = value.Integer;
  } else if (is("Enabled")) {
    SetEnabled(flag());
  } else if (is("ParentFont")) {
    ParentFont = flag();
  } else if (is("Color")) {
    // An unknown colour name leaves Color as it was and is reported as an unsupported property.
    return IdentToColor(value.Text, Color);
  } else if (is("Font.Name")) {
    Font.Name = value.Text;
    // Setting any font property gives the control a font of its own, so a ParentFont value read
    // earlier is overridden.
    ParentFont = false;
  } else if (is("Font.Height")) {
    Font.Height = value.Integer;
    ParentFont = false;
  } else if (is("Font.Style")) {
    Font.Bold = std::any_of(value.Items.begin(), value.Items.end(),
                            [](const std::string& s) { return SameTextAscii(s, "fsBold"); });
    ParentFont = false;
  } else {
    return false;
  }
  return true;
}

void TControl::SetEnabled(bool enabled) {
  // Kept even without a window; CreateHandle later turns it into WS_DISABLED.
  enabled_ = enabled;
  if (handle_) EnableWindow(handle_, enabled ? TRUE : FALSE);
}

// Changes the fields only, so it must run before CreateHandle. MulDiv rounds to the nearest
// integer: at 120 dpi a width of 75 becomes 94 (93.75) and a font height of -11 becomes -14
// (-13.75). A control with its parent's font skips the last step, as it draws with the font passed
// to CreateHandle.
void TControl::ChangeScale(int m, int d) {
  Left = MulDiv(Left, m, d);
  Top = MulDiv(Top, m, d);
  Width = MulDiv(Width, m, d);
  Height = MulDiv(Height, m, d);
  if (!ParentFont) Font.Height = MulDiv(Font.Height, m, d);
}

void TControl::CreateHandle(HWND parent, HFONT parentFont, int pixelsPerInch) {
  parentFont_ = parentFont;
  pixelsPerInch_ = pixelsPerInch;
  if (!ParentFont) font_ = CreateFontOf(Font);
  DWORD style = WindowStyle() | WS_CHILD | WS_VISIBLE | (enabled_ ? 0 : WS_DISABLED);
  handle_ = CreateWindowExW(0, WindowClass(), WindowText().c_str(), style, Left, Top, Width, Height,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextControlId())),
                            GetModuleHandleW(nullptr), nullptr);
  if (!handle_) RaiseLastOSError();
  SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont()), FALSE);
  // Comes last because overrides use Handle() and PixelsPerInch(), as TBitBtn does when it loads
  // its glyph.
  HandleCreated();
}

}  // namespace Vcl

}  // namespace tav
