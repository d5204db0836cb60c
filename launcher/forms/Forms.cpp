/*
 * Turns text layouts into live windows and runs the program's message loop. InitializeForm
 * publishes a form's fields and handlers, and the layout reader creates the components, binds them
 * and sets their properties; no window exists until Show calls CreateHandle. Run then takes
 * messages from the queue, StaticWndProc finds the form for each, and WndProc passes notifications
 * on to the controls. Handlers started through Application->Dispatch have their exceptions shown
 * there. Application and Screen point to two objects shared by every form, and Initialize should
 * come before the first window, with the main form created before Run.
 */
#include "launcher/forms/Forms.h"

#include <commctrl.h>

#include <algorithm>
#include <cctype>

#include "launcher/forms/Buttons.h"
#include "launcher/forms/Dialogs.h"
#include "launcher/forms/ExtCtrls.h"
#include "launcher/forms/StdCtrls.h"
#include "platform/Resources.h"

namespace tav {

namespace Vcl {

namespace {

TApplication theApplication;
TScreen theScreen;

template <class T>
TComponentClass ControlClass() {
  // The cast in the second function is sound only for a component made by the first, so both must
  // be taken from the same entry, as ReadChild does.
  return {[](tav::TComponent* owner) { return std::make_unique<T>(owner); },
          [](tav::TComponent& component, const std::string& name, const TLayoutValue& value) {
            return static_cast<T&>(component).SetProperty(name, value);
          }};
}

std::map<std::string, TComponentClass>& ComponentClasses() {
  // Built on first use, so a class can be registered from another file's static initialiser
  // whatever the order of initialisation. Adding entries to the map does not move the old ones, so
  // pointers to them stay valid.
  static std::map<std::string, TComponentClass> classes = {
      {"TImage", ControlClass<TImage>()},   {"TLabel", ControlClass<TLabel>()},
      {"TBitBtn", ControlClass<TBitBtn>()}, {"TMemo", ControlClass<TMemo>()},
      {"TTimer", ControlClass<TTimer>()},   {"TOpenDialog", ControlClass<TOpenDialog>()},
  };
  return classes;
}

// Reader of the text layout format:
//   object Name: TClass  <property lines>  <nested objects>  end
//   property line: Name[.Sub] = 123 | Ident | 'text'#322'text' | [a, b] | ('line' 'line')
// Strings are code-page-1250 text; #n stands for the character of Unicode code point n.
class TLayoutReader {
 public:
  // Keeps references to the text, the form and the published names, so all three must outlive the
  // reader. The end is given by the size; the text needs no closing zero.
  TLayoutReader(const char* text, size_t size, TForm& form, const TPublished& published)
      : pos_(text), end_(text + size), form_(form), published_(published) {}

  void ReadRoot() {
    ExpectWord("object");
    std::string name = ReadWord();
    Expect(':');
    // The root's class is read past without a comparison, since the form object already exists.
    // Its name serves only in error messages.
    ReadWord();
    ReadBody(form_, name, nullptr);
  }

 private:
  // Leaves by exception, so the callers need no error result. Components made before the error
  // stay with the form.
  [[noreturn]] void Fail(const std::string& what) {
    throw Exception("Error reading form layout at line " + std::to_string(line_) + ": " + what);
  }

  void SkipBlanks() {
    while (pos_ < end_ && std::isspace(static_cast<unsigned char>(*pos_))) {
      // The only place that counts lines. That is enough, because neither words nor strings can
      // contain a line break.
      if (*pos_ == '\n') ++line_;
      ++pos_;
    }
  }

  char Peek() {
    SkipBlanks();
    // Zero stands for the end of the text, so callers can compare the character without testing
    // the position first.
    return pos_ < end_ ? *pos_ : '\0';
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("'") + c + "' expected");
    ++pos_;
  }

  std::string ReadWord() {
    SkipBlanks();
    // Dots and minus signs belong to words, so "Font.Height" and "-13" each come back whole. An
    // empty word is an error, which also stops the reader at the end of the text.
    const char* start = pos_;
    while (pos_ < end_ && (std::isalnum(static_cast<unsigned char>(*pos_)) || *pos_ == '_' ||
                           *pos_ == '.' || *pos_ == '-'))
      ++pos_;
    if (start == pos_) Fail("a name or number expected");
    return std::string(start, pos_);
  }

  void ExpectWord(const char* word) {
    if (!SameTextAscii(ReadWord(), word)) Fail(std::string(word) + " expected");
  }

  // Quoted parts and #n characters written next to each other make one string.
  std::string ReadString() {
    std::string text;
    // Called only to skip the blanks in front. None are skipped between parts, so 'a'#322 is one
    // string while 'a' 'b' in a list are two.
    Peek();
    while (pos_ < end_ && (*pos_ == '\'' || *pos_ == '#')) {
      if (*pos_ == '#') {
        ++pos_;
        const char* start = pos_;
        while (pos_ < end_ && std::isdigit(static_cast<unsigned char>(*pos_))) ++pos_;
        if (start == pos_) Fail("character number expected");
        std::string digits(start, pos_);
        auto wide = static_cast<wchar_t>(std::stoi(digits));
        char bytes[4];
        BOOL lost = FALSE;
        // Converts the code point to its single byte in the text code page: #322 is the Polish l
        // with stroke and becomes byte B3 hex. A character without a place there is refused rather
        // than replaced by a default character.
        int n = WideCharToMultiByte(TextCodePage, 0, &wide, 1, bytes, sizeof bytes, nullptr, &lost);
        if (n != 1 || lost) Fail("character #" + digits + " is not in code page 1250");
        text += bytes[0];
        continue;
      }
      ++pos_;
      while (true) {
        // A quoted part must end on its own line, so a forgotten quote is reported there and does
        // not swallow the rest of the layout.
        if (pos_ >= end_ || *pos_ == '\n') Fail("unterminated string");
        if (*pos_ == '\'') {
          // A doubled quote stands for one quote character: 'it''s' gives it's. A single one ends
          // the part.
          if (pos_ + 1 < end_ && pos_[1] == '\'') {
            text += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        text += *pos_++;
      }
    }
    return text;
  }

  // The first character alone decides the kind of value. Only the member that belongs to that kind
  // is filled, so a setter must read the right one: Text for strings and identifiers, Integer for
  // numbers, Items for sets and lists.
  TLayoutValue ReadValue() {
    TLayoutValue value;
    char c = Peek();
    if (c == '\'' || c == '#') {
      value.Kind = TLayoutValue::lvString;
      value.Text = ReadString();
    } else if (c == '[') {
      ++pos_;
      value.Kind = TLayoutValue::lvSet;
      while (Peek() != ']') {
        value.Items.push_back(ReadWord());
        // The comma is optional to the reader, so [a b] and [a, b] give the same two items.
        if (Peek() == ',') ++pos_;
      }
      ++pos_;
    } else if (c == '(') {
      ++pos_;
      value.Kind = TLayoutValue::lvList;
      while (Peek() != ')') value.Items.push_back(ReadString());
      ++pos_;
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      value.Kind = TLayoutValue::lvInteger;
      value.Integer = std::stoi(ReadWord());
    } else {
      value.Kind = TLayoutValue::lvIdent;
      value.Text = ReadWord();
    }
    return value;
  }

  // Reads up to the matching "end". A text that stops early makes ReadWord fail, so a truncated
  // layout is never taken as complete. A null componentClass means the form itself, whose
  // properties go through its own virtual SetProperty.
  void ReadBody(tav::TComponent& component, const std::string& name,
                const TComponentClass* componentClass) {
    while (true) {
      std::string word = ReadWord();
      if (SameTextAscii(word, "end")) return;
      if (SameTextAscii(word, "object")) {
        ReadChild();
        continue;
      }
      Expect('=');
      TLayoutValue value = ReadValue();
      // Every word longer than two letters that begins with "On" is taken as an event and never
      // reaches SetProperty, so a plain property must not be named that way.
      if (word.size() > 2 && SameTextAscii(word.substr(0, 2), "On")) {
        // The value is the name of a handler that the form gave in Publish, and the handler is
        // copied into the component. A misspelt name stops the loading here instead of leaving an
        // event silently unbound.
        const TNotifyEvent* method = published_.FindMethod(value.Text);
        if (!method) Fail("handler " + value.Text + " not found");
        if (!BindEvent(component, word, *method)) Fail("event " + word + " does not exist");
      } else if (!(componentClass ? componentClass->SetProperty(component, word, value)
                                  : form_.SetProperty(word, value))) {
        Fail("property " + name + "." + word + " does not exist");
      }
    }
  }

  void ReadChild() {
    std::string name = ReadWord();
    Expect(':');
    std::string className = ReadWord();
    // The map compares class names exactly, case included.
    auto found = ComponentClasses().find(className);
    if (found == ComponentClasses().end()) Fail("class " + className + " not found");
    // Every component goes to the form, even one nested inside another object, so the form's list
    // of owned components is flat and Controls sees them all.
    tav::TComponent* child = form_.Adopt(found->second.Create(&form_));
    if (auto* named = dynamic_cast<TComponent*>(child)) named->SetName(name);
    // Must come before the body is read: a TTimer would otherwise start while its properties are
    // still arriving.
    child->BeginLoading();
    const auto* field = published_.FindField(name);
    // Each object in a layout needs a published field of the same name. The call stores the
    // component in the form's pointer and fails if its type does not fit.
    if (!field || !(*field)(child)) Fail("field " + name + " not found");
    ReadBody(*child, name, &found->second);
  }

  bool BindEvent(tav::TComponent& component, const std::string& name, const TNotifyEvent& event) {
    // The form's events go through the virtual SetEvent, so a derived form can accept more of
    // them. For components, an event that a layout may name needs a branch below.
    if (&component == &form_) return form_.SetEvent(name, event);
    if (auto* button = dynamic_cast<TBitBtn*>(&component);
        button && SameTextAscii(name, "OnClick")) {
      button->OnClick = event;
      return true;
    }
    if (auto* timer = dynamic_cast<TTimer*>(&component); timer && SameTextAscii(name, "OnTimer")) {
      timer->OnTimer = event;
      return true;
    }
    return false;
  }

  const char* pos_;
  const char* end_;
  int line_ = 1;
  TForm& form_;
  const TPublished& published_;
};

}  // namespace

TApplication* Application = &theApplication;
TScreen* Screen = &theScreen;

void RegisterComponentClass(const std::string& className, TComponentClass componentClass) {
  // Registering a known name replaces its entry. The class must be here before a layout that names
  // it is read.
  ComponentClasses()[className] = std::move(componentClass);
}

const std::function<bool(tav::TComponent*)>* TPublished::FindField(const std::string& name) const {
  auto found = fields_.find(name);
  return found == fields_.end() ? nullptr : &found->second;
}

const TNotifyEvent* TPublished::FindMethod(const std::string& name) const {
  auto found = methods_.find(name);
  return found == methods_.end() ? nullptr : &found->second;
}

// ---- TForm

TForm::~TForm() {
  if (handle_) {
    // DestroyWindow sends messages to the window procedure. With the pointer cleared first,
    // StaticWndProc gives them to the default procedure and not to a form that is being destroyed.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
  // The child windows went with the form's window, so the controls are told to forget them. The
  // font and the brushes go last, when no window uses them any more.
  ReleaseHandles();
  if (font_) DeleteObject(font_);
  for (auto& [color, brush] : brushes_) DeleteObject(brush);
}

void TForm::InitializeForm() {
  TPublished published;
  // The derived form fills the table first, because the reader looks up fields and handlers while
  // it creates the components. The table lives only for this call.
  Publish(published);
  std::string resourceName = AsciiUpperCase(ClassName());
  TModuleInstance instance = MainInstance();
  TResourceInfo info = FindRCDataResource(instance, resourceName);
  TResourceHandle data = info ? LoadResourceData(instance, info) : nullptr;
  const void* bytes = data ? LockResourceData(data) : nullptr;
  if (!bytes) throw Exception("Resource " + resourceName + " not found");
  // Held until the whole layout is read, so that Loaded runs on components whose properties and
  // events are complete.
  BeginLoading();
  TLayoutReader reader(static_cast<const char*>(bytes), ResourceDataSize(instance, info), *this,
                       published);
  reader.ReadRoot();
  EndLoading();
}

// Stores values for CreateHandle to use later; setting one does not change a window that already
// exists. A false result makes the reader stop with an error, so values this layer cannot draw are
// refused, not ignored.
bool TForm::SetProperty(const std::string& name, const TLayoutValue& value) {
  auto is = [&](const char* n) { return SameTextAscii(name, n); };
  if (is("Caption")) {
    Caption = value.Text;
  } else if (is("ClientWidth")) {
    ClientWidth = value.Integer;
  } else if (is("ClientHeight")) {
    ClientHeight = value.Integer;
  } else if (is("Position")) {
    ScreenCenter = SameTextAscii(value.Text, "poScreenCenter");
  } else if (is("BorderStyle")) {
    return SameTextAscii(value.Text, "bsSingle");  // the one border this layer draws
  } else if (is("BorderIcons")) {
    // System menu and minimise box: the one set this layer draws.
    return value.Items.size() == 2;
  } else if (is("Color")) {
    return IdentToColor(value.Text, Color);
  } else if (is("Font.Name")) {
    Font.Name = value.Text;
  } else if (is("Font.Height")) {
    Font.Height = value.Integer;
  } else if (is("Font.Style")) {
    Font.Bold = !value.Items.empty();
  } else if (is("Scaled")) {
    Scaled = SameTextAscii(value.Text, "True");
  } else if (is("PixelsPerInch")) {
    // The value becomes the divisor in ScaleBy, so zero and negative numbers are refused.
    if (value.Integer <= 0) return false;
    PixelsPerInch = value.Integer;
  } else {
    return false;
  }
  return true;
}

// MulDiv rounds to the nearest whole number: going from 96 to 120, a width of 300 becomes 375 and
// a font height of -11 becomes -14. Rounding repeats with each call, so scaling there and back may
// not restore the old sizes.
void TForm::ScaleBy(int m, int d) {
  ClientWidth = MulDiv(ClientWidth, m, d);
  ClientHeight = MulDiv(ClientHeight, m, d);
  Font.Height = MulDiv(Font.Height, m, d);
  for (TControl* control : Controls()) control->ChangeScale(m, d);
}

bool TForm::SetEvent(const std::string& name, const TNotifyEvent& event) {
  if (!SameTextAscii(name, "OnShow")) return false;
  OnShow = event;
  return true;
}

// Collected anew on each call, in the order of ownership. Components that are not controls, such
// as timers and dialogs, are left out.
std::vector<TControl*> TForm::Controls() const {
  std::vector<TControl*> controls;
  for (int i = 0; i < OwnedCount(); ++i)
    if (auto* control = dynamic_cast<TControl*>(Owned(i))) controls.push_back(control);
  return controls;
}

TControl* TForm::FindControl(HWND window) const {
  for (TControl* control : Controls())
    if (control->Handle() == window) return control;
  return nullptr;
}

// Creates each colour's brush once and keeps it until the form is destroyed. WM_CTLCOLOR answers
// hand the brush to the system, which does not free it, so a new one for each message would pile
// up.
HBRUSH TForm::BrushOf(TColor color) {
  auto& brush = brushes_[color];
  if (!brush) brush = CreateSolidBrush(ColorToRGB(color));
  return brush;
}

void TForm::CreateHandle() {
  std::wstring className = WideFromAnsi(ClassName());
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  // Forms of one class share a window class, so only the first of them registers it.
  if (!GetClassInfoExW(instance, className.c_str(), &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = StaticWndProc;
    wc.hInstance = instance;
    // The icons of the sizes this screen shows them at, from the icon's many images.
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = className.c_str();
    if (!RegisterClassExW(&wc)) RaiseLastOSError();
  }
  const int screenPixelsPerInch = ScreenPixelsPerInch();
  if (Scaled && screenPixelsPerInch != PixelsPerInch) {
    ScaleBy(screenPixelsPerInch, PixelsPerInch);
    // Records the new scale, so a later call does not enlarge the form a second time.
    PixelsPerInch = screenPixelsPerInch;
  }
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // The layout gives the client area, while CreateWindowExW wants the outer size, so the frame and
  // caption are added first.
  RECT frame{0, 0, ClientWidth, ClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (ScreenCenter) {
    // Centres the outer frame on the primary screen: 1920 pixels and a window 500 wide give x =
    // 710.
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  // Passes the form itself as the creation parameter for StaticWndProc to store. handle_ is still
  // null while this call runs, so messages sent during creation get the default treatment.
  handle_ = CreateWindowExW(0, className.c_str(), WideFromText(Caption).c_str(), style, x, y, width,
                            height, nullptr, nullptr, instance, this);
  if (!handle_) RaiseLastOSError();
  font_ = CreateFontOf(Font);
  std::vector<TControl*> controls = Controls();
  for (TControl* control : controls) control->CreateHandle(handle_, font_, screenPixelsPerInch);
  // Tab order is the order of the windows: place every tab stop after the previous one.
  std::vector<TControl*> stops;
  for (TControl* control : controls)
    if (control->TakesFocus()) stops.push_back(control);
  // Controls with equal TabOrder keep their order in the layout, because the sort is stable.
  std::stable_sort(stops.begin(), stops.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
  // The first stop goes to the top and each later one directly behind the one before it.
  // IsDialogMessageW follows this order when Tab is pressed.
  HWND after = HWND_TOP;
  for (TControl* control : stops) {
    SetWindowPos(control->Handle(), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = control->Handle();
  }
}

void TForm::ReleaseHandles() {
  // Only forgets the handles; destroying the window is the caller's task.
  handle_ = nullptr;
  for (TControl* control : Controls()) control->HandleDestroyed();
}

void TForm::Show() {
  // The windows are made before OnShow runs, so the handler can already work with the controls.
  if (!handle_) CreateHandle();
  Application->Dispatch([&] { OnShow(this); });
  if (!handle_) return;  // closed by its own OnShow
  ShowWindow(handle_, SW_SHOW);
  UpdateWindow(handle_);
  FocusFirstControl();
}

void TForm::FocusFirstControl() {
  std::vector<TControl*> stops;
  for (TControl* control : Controls())
    if (control->TakesFocus() && control->GetEnabled()) stops.push_back(control);
  // For equal TabOrder the earlier control wins, as in CreateHandle. With no enabled stop the
  // focus is left where it is.
  auto first = std::min_element(stops.begin(), stops.end(),
                                [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
  if (first != stops.end()) SetFocus((*first)->Handle());
}

void TForm::Close() {
  if (!handle_) return;
  // Only hides the window. The form and its components live on until Run frees them, so a handler
  // may close its own form and still use it.
  ShowWindow(handle_, SW_HIDE);
  if (Application->MainForm() == this) Application->Terminate();
}

void TForm::PressEnter() {
  // FindControl gives null when the focus is outside the form's controls, and the cast then gives
  // null too, so the default button is pressed.
  if (auto* button = dynamic_cast<TBitBtn*>(FindControl(GetFocus()))) {
    button->Click();
    return;
  }
  PressDefaultButton();
}

void TForm::PressDefaultButton() {
  for (TControl* control : Controls())
    if (auto* button = dynamic_cast<TBitBtn*>(control); button && button->Default) {
      button->Click();
      return;
    }
}

LRESULT CALLBACK TForm::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the pointer given to CreateWindowExW. Keeping it in the window's user data
  // lets later messages find their form.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!form || !form->handle_) return DefWindowProcW(window, message, wParam, lParam);
  return form->WndProc(message, wParam, lParam);
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // For a notification from a control, lParam is the control's window and the high word of
      // wParam is the code. Commands from elsewhere go to the default procedure.
      if (TControl* control = FindControl(reinterpret_cast<HWND>(lParam))) {
        control->Command(HIWORD(wParam));
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      TControl* control = FindControl(reinterpret_cast<HWND>(lParam));
      TColor color = control ? control->Color : Color;
      auto dc = reinterpret_cast<HDC>(wParam);
      // The text background must match the returned brush, or the text would stand on blocks of
      // another colour. A window that is not one of the controls gets the form's colour.
      SetBkColor(dc, ColorToRGB(color));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(BrushOf(color));
    }
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(handle_, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, BrushOf(Color));
      return 1;
    }
    case WM_SETCURSOR:
      if (Screen->GetCursor() != crDefault) {
        ::SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
        // TRUE ends the processing, so the control under the mouse cannot put its own cursor back.
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus when another window (a message box,
      // another program) took it gets it back, not the form itself.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Remembered only when it is a child of this form. The handle may be stale by the time the
        // form is active again, hence the tests below.
        if (focus && IsChild(handle_, focus)) activeControl_ = focus;
        break;
      }
      if (HIWORD(wParam)) break;  // minimised
      if (activeControl_ && IsWindow(activeControl_) && IsWindowEnabled(activeControl_))
        SetFocus(activeControl_);
      else
        FocusFirstControl();
      // Returning here matters: the default procedure would give the focus to the form itself.
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

// ---- TApplication

void TApplication::Initialize() {
  // Registers the common control window classes, which must exist before a control of such a class
  // is created.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
}

void TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  MSG msg;
  // Zero means WM_QUIT and -1 an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    HWND form = mainForm_ ? mainForm_->Handle() : nullptr;
    if (form && (msg.hwnd == form || IsChild(form, msg.hwnd))) {
      // Taken before IsDialogMessageW, which has its own treatment of Enter. The message is not
      // translated either, so a control gets no character from it.
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
        mainForm_->PressEnter();
        continue;
      }
      if (IsDialogMessageW(form, &msg)) continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Cleared first, so OwnerWindow does not reach a form that is being destroyed. The forms then go
  // in the reverse order of their creation.
  mainForm_ = nullptr;
  while (!forms_.empty()) forms_.pop_back();
}

// Only asks the loop to end: the current handler runs on, and Run returns once the loop receives
// WM_QUIT.
void TApplication::Terminate() { PostQuitMessage(0); }

HWND TApplication::OwnerWindow() const {
  HWND form = mainForm_ ? mainForm_->Handle() : nullptr;
  // A hidden main form, before Show or after Close, is not used as owner; boxes then open without
  // one.
  return form && IsWindowVisible(form) ? form : nullptr;
}

void TApplication::ShowException(const std::exception& error) {
  std::wstring text = WideFromAnsi(error.what());
  // Adds a full stop only after a character that sorts above it: "Error 5" gets one, while a text
  // ending in "." or "!" stays as it is.
  if (!text.empty() && text.back() > L'.') text += L'.';
  MessageBoxW(OwnerWindow(), text.c_str(), WideFromText(Title).c_str(), MB_OK | MB_ICONSTOP);
}

std::string TApplication::ExeName() const {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return AnsiFromWide(path);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxW(OwnerWindow(), WideFromText(text).c_str(), WideFromText(caption).c_str(),
                     flags);
}

// ---- TScreen

void TScreen::SetCursor(TCursor cursor) {
  // Stored for WM_SETCURSOR, which keeps the shape while the mouse moves. The direct call below
  // changes it at once, even if the handler runs on without returning to the message loop.
  cursor_ = cursor;
  ::SetCursor(
      LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(cursor == crDefault ? IDC_ARROW : IDC_WAIT)));
}

}  // namespace Vcl

}  // namespace tav
