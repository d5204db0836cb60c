/*
 * Builds a push button whose glyph comes from one bitmap strip, cut into an image list with an
 * entry for each button state. SetProperty only stores values, and they are read when the window
 * is created, so they must be set before CreateHandle. A click arrives as BN_CLICKED in Command
 * and passes through Click to OnClick.
 */
#include "launcher/forms/Buttons.h"

#include "launcher/forms/Forms.h"

namespace tav {

namespace Vcl {

namespace {

// One image of a strip, as a bitmap of its own.
HBITMAP CutImage(HDC screen, HDC source, int index, int width, int height) {
  HDC target = CreateCompatibleDC(screen);
  HBITMAP image = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(target, image);
  BitBlt(target, 0, 0, width, height, source, index * width, 0, SRCCOPY);
  // The image has to leave the device context before it is returned, because a bitmap still
  // selected there cannot be used freely by the image list or deleted.
  SelectObject(target, old);
  DeleteDC(target);
  return image;
}

}  // namespace

TBitBtn::~TBitBtn() {
  if (images_) ImageList_Destroy(images_);
}

bool TBitBtn::SetProperty(const std::string& name, const TLayoutValue& value) {
  auto is = [&](const char* n) { return SameTextAscii(name, n); };
  if (is("Caption")) {
    Caption = value.Text;
  } else if (is("Default")) {
    Default = SameTextAscii(value.Text, "True");
  } else if (is("Glyph.Resource")) {
    GlyphResource = value.Text;
  } else if (is("NumGlyphs")) {
    // At least 1, since HandleCreated divides the strip's width by it.
    NumGlyphs = value.Integer < 1 ? 1 : value.Integer;
  } else if (is("OnClick")) {
    return false;  // bound by the reader through the form's handlers
  } else {
    return TControl::SetProperty(name, value);
  }
  return true;
}

void TBitBtn::Click() {
  if (GetEnabled()) Application->Dispatch([&] { OnClick(this); });
}

void TBitBtn::Command(WORD notification) {
  if (notification == BN_CLICKED) Click();
}

void TBitBtn::HandleCreated() {
  if (GlyphResource.empty()) return;
  HBITMAP strip = LoadBitmapFor(GlyphResource, PixelsPerInch());
  if (!strip) return;
  BITMAP info{};
  GetObjectW(strip, sizeof info, &info);
  // A strip 32 pixels wide with NumGlyphs 2 gives images 16 wide: the normal one at x = 0 and the
  // disabled one at x = 16.
  int width = info.bmWidth / NumGlyphs, height = info.bmHeight;
  HDC screen = GetDC(nullptr);
  HDC source = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(source, strip);
  // The bottom-left pixel gives the transparent colour, as glyphs are drawn.
  COLORREF transparent = GetPixel(source, 0, height - 1);
  images_ = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 6, 0);
  // One image per button state: normal, hot, pressed, disabled, defaulted, stylus hot.
  const int disabledImage = NumGlyphs > 1 ? 1 : 0;
  for (int state = 0; state < 6; ++state) {
    HBITMAP image = CutImage(screen, source, state == 3 ? disabledImage : 0, width, height);
    // The list takes a copy of the pixels, so the cut image can be deleted straight away.
    ImageList_AddMasked(images_, image, transparent);
    DeleteObject(image);
  }
  SelectObject(source, old);
  DeleteDC(source);
  ReleaseDC(nullptr, screen);
  DeleteObject(strip);
  BUTTON_IMAGELIST list{};
  // The button only refers to the list, so images_ keeps it until the destructor.
  list.himl = images_;
  list.margin = RECT{MulDiv(4, PixelsPerInch(), DesignPixelsPerInch), 0, 0, 0};
  list.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
  SendMessageW(Handle(), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
}

}  // namespace Vcl

}  // namespace tav
