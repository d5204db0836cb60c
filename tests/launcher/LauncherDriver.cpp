/*
 * Drives a launcher in another process through window messages, and prepares and inspects the
 * files and registry values around it. A Launcher object starts the program and looks up its main
 * window on first use; that window, the process id and the thread id then serve to find dialogs
 * and controls. Clicks, keys and dialog answers are posted, so the call returns even if the
 * handler opens a modal dialog, and their effect has to be awaited by polling. A wait that runs
 * out raises an exception.
 */
#include "launcher/LauncherDriver.h"

#include <cstdlib>
#include <stdexcept>

namespace tav {

namespace e2e {

namespace {

// In milliseconds. It limits polling as well as single message round trips and the wait for a
// killed process.
constexpr DWORD WaitLimit = 30000;

// The driver reads the launcher's windows in real pixels, whatever the screen's DPI.
[[maybe_unused]] const bool dpiAware = SetProcessDPIAware() != FALSE;

// Polls until the condition holds; raises after WaitLimit.
template <class F>
void WaitUntil(const char* what, F condition) {
  // The condition is tested before the first sleep, may act on each poll and may throw to end the
  // wait early. Only the sleeps are counted, not the time the condition takes: the wait gives up
  // once 30020 is reached.
  for (DWORD waited = 0; !condition(); waited += 20) {
    if (waited > WaitLimit) throw std::runtime_error(std::string("timed out waiting for ") + what);
    Sleep(20);
  }
}

// WM_GETTEXT is sent because GetWindowText does not fetch a control's text from another process. A
// window that does not answer within 5 seconds yields an empty string, and text beyond 1023
// characters is cut off.
std::wstring TextOf(HWND window) {
  wchar_t text[1024];
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 5000, &length))
    return {};
  return std::wstring(text, length);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256];
  int length = GetClassNameW(window, name, 256);
  return std::wstring(name, static_cast<size_t>(length));
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

// EnumChildWindows also descends into children of children, so callers that want direct children
// must check the parent themselves.
std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, AddChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// Carries the criteria into MatchWindow and the matches back out, through the one LPARAM that
// EnumWindows passes on.
struct WindowSearch {
  DWORD process;
  const wchar_t* className;
  std::vector<HWND> found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && ClassOf(window) == search->className)
    search->found.push_back(window);
  return TRUE;
}

// Hidden windows are included; callers test visibility where it matters.
std::vector<HWND> TopWindowsOf(DWORD process, const wchar_t* className) {
  WindowSearch search{process, className, {}};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string("environment variable missing: ") + name);
  return value;
}

// A missing path is no error, and failed deletions are not reported. Folders are emptied depth
// first, because RemoveDirectory takes only empty ones.
void DeleteTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file could not be deleted. The attributes fetched before still tell file from
  // folder.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      // Following ".." would climb out of the tree and delete the parent's content.
      if (name != "." && name != "..") DeleteTree(path + "\\" + name);
    } while (FindNextFileA(search, &entry));
    // An open search handle would keep the folder from being removed.
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

// Only the last component of the target is created, so its parent must exist. An existing target
// is merged into, with files of the same name overwritten; a source that cannot be listed leaves
// the target without new files.
void CopyTree(const std::string& from, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((from + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CopyTree(from + "\\" + name, to + "\\" + name);
    else if (!CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE))
      throw std::runtime_error("cannot copy " + from + "\\" + name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

// Sharing read and write access allows reading a file that another process still has open for
// writing. A file that cannot be opened reads as empty, which lets WaitForLines poll before it
// exists.
std::string ReadBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only lines ended by CR LF count, so a line still being written is held back: "a\r\nb\r\nc" gives
// "a" and "b".
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string bytes = ReadBytes(path);
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  return lines;
}

// The file is read again after the wait, so more than count lines can come back.
std::vector<std::string> WaitForLines(const std::string& path, size_t count) {
  WaitUntil(path.c_str(), [&] { return Lines(path).size() >= count; });
  return Lines(path);
}

namespace {

// The registration key opened in one view; closed when it goes out of scope.
class ViewKey {
 public:
  // Opening does not throw: a failure leaves a null Handle(), which each caller must check. The
  // view is part of the access mask and selects the 32-bit or 64-bit side of the registry.
  ViewKey(HKEY root, View view, bool create) {
    REGSAM access = KEY_ALL_ACCESS | static_cast<REGSAM>(view);
    LONG result = create ? RegCreateKeyExA(root, RegistrationKey, 0, nullptr, 0, access, nullptr,
                                           &handle_, nullptr)
                         : RegOpenKeyExA(root, RegistrationKey, 0, access, &handle_);
    if (result != ERROR_SUCCESS) handle_ = nullptr;
  }
  ~ViewKey() {
    if (handle_) RegCloseKey(handle_);
  }
  ViewKey(const ViewKey&) = delete;
  ViewKey& operator=(const ViewKey&) = delete;
  HKEY Handle() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

}  // namespace

// A 64-bit process implies 64-bit Windows, but IsWow64Process reports false for it, so the pointer
// size is tested first.
bool HasTwoRegistryViews() {
  BOOL wow64 = FALSE;
  return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

// RegDeleteTree takes no view, so the parent is opened in the wanted view and the last component
// deleted below it: for "A\B\C", the parent is "A\B" and the tree "C". A missing key is no error.
void DeleteKey(HKEY root, View view) {
  HKEY parent;
  std::string key = RegistrationKey;
  size_t slash = key.rfind('\\');
  if (RegOpenKeyExA(root, key.substr(0, slash).c_str(), 0,
                    KEY_ALL_ACCESS | static_cast<REGSAM>(view), &parent) != ERROR_SUCCESS)
    return;
  RegDeleteTreeA(parent, key.substr(slash + 1).c_str());
  RegCloseKey(parent);
}

void CreateKey(HKEY root, View view) {
  if (!ViewKey(root, view, true).Handle())
    throw std::runtime_error(std::string("cannot create key ") + RegistrationKey);
}

// Creates the key if needed. The bytes are stored as they are, so for string types they must
// include the terminating null.
void SetBinary(HKEY root, const char* name, DWORD type, const std::string& bytes, View view) {
  ViewKey key(root, view, true);
  if (!key.Handle() ||
      RegSetValueExA(key.Handle(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot set value ") + name);
}

void SetString(HKEY root, const char* name, const std::string& value, View view) {
  // The extra byte copies the terminator that c_str() guarantees: "abc" is stored as 4 bytes.
  SetBinary(root, name, REG_SZ, std::string(value.c_str(), value.size() + 1), view);
}

void SetDword(HKEY root, const char* name, DWORD value, View view) {
  SetBinary(root, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), 4), view);
}

// Also false when the key exists but cannot be opened with full access.
bool KeyExists(HKEY root, View view) { return ViewKey(root, view, false).Handle() != nullptr; }

// A missing value, one of another type, or one too long for the buffer all give nullopt.
// RegGetValue makes sure the string is terminated, which RegQueryValueEx would not.
std::optional<std::string> GetString(HKEY root, const char* name, View view) {
  ViewKey key(root, view, false);
  char data[1024];
  DWORD size = sizeof data;
  if (!key.Handle() ||
      RegGetValueA(key.Handle(), nullptr, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
          ERROR_SUCCESS)
    return std::nullopt;
  return std::string(data);
}

std::optional<DWORD> GetDword(HKEY root, const char* name, View view) {
  ViewKey key(root, view, false);
  DWORD data = 0, size = sizeof data;
  if (!key.Handle() ||
      RegGetValueA(key.Handle(), nullptr, name, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
          ERROR_SUCCESS)
    return std::nullopt;
  return data;
}

// Each poll looks up one window of this class, in whatever process, and asks it to close, so
// several windows go one after another.
void CloseProgramWindows() {
  WaitUntil("the program windows to close", [] {
    HWND window = FindWindowA("TAV25L", nullptr);
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    return window == nullptr;
  });
}

// The path is quoted in the command line because the folder may contain spaces. The launcher's
// current directory is the given folder.
Launcher::Launcher(const std::string& folder) {
  std::string exe = folder + "\\Uruchom.exe";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::string commandLine = "\"" + exe + "\"";
  if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process_))
    throw std::runtime_error("cannot start " + exe);
}

Launcher::~Launcher() {
  if (Running()) {
    TerminateProcess(process_.hProcess, 1);
    // TerminateProcess returns before the process is gone; until then its files may still be in
    // use.
    WaitForSingleObject(process_.hProcess, WaitLimit);
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

// The handle is kept after the first successful search, so later calls do not notice that the
// window was closed.
HWND Launcher::Form() {
  if (!form_) {
    WaitUntil("the launcher's window", [&] {
      auto forms = TopWindowsOf(process_.dwProcessId, L"TMainForm");
      form_ = forms.empty() ? nullptr : forms.front();
      return form_ != nullptr && IsWindowVisible(form_);
    });
  }
  return form_;
}

// "#32770" is the system's window class for dialogs, message boxes and file dialogs included.
std::vector<Dialog> Launcher::Dialogs() {
  std::vector<Dialog> dialogs;
  for (HWND window : TopWindowsOf(process_.dwProcessId, L"#32770")) {
    if (!IsWindowVisible(window)) continue;
    Dialog dialog{window, TextOf(window), {}};
    // A message box's text is its static control of id 0xFFFF.
    if (HWND text = GetDlgItem(window, 0xFFFF)) dialog.Text = TextOf(text);
    dialogs.push_back(dialog);
  }
  return dialogs;
}

Dialog Launcher::WaitDialog() {
  std::vector<Dialog> dialogs;
  WaitUntil("a dialog", [&] {
    // A launcher that has ended fails the wait at once instead of after the full limit.
    if (!Running()) throw std::runtime_error("the launcher ended while a dialog was awaited");
    dialogs = Dialogs();
    return !dialogs.empty();
  });
  return dialogs.front();
}

// The WM_NULL round trip returns once the launcher's thread takes messages again, either idle or
// inside a dialog's own loop. Unlike WaitDialog, this does not wait for a dialog to appear.
std::optional<Dialog> Launcher::DialogNow() {
  DWORD_PTR result;
  SendMessageTimeoutW(Form(), WM_NULL, 0, 0, SMTO_NORMAL, WaitLimit, &result);
  auto dialogs = Dialogs();
  if (dialogs.empty()) return std::nullopt;
  return dialogs.front();
}

// The message goes straight to the dialog, so it needs neither focus nor foreground.
void Launcher::Answer(const Dialog& dialog, int id) {
  PostMessageW(dialog.Window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog.Window, id)));
  WaitUntil("the dialog to close", [&] { return !IsWindow(dialog.Window); });
}

void Launcher::ChooseFile(const Dialog& dialog, const std::string& path) {
  // Each byte is widened on its own, which is right for ASCII paths only.
  std::wstring wide(path.begin(), path.end());
  // The file name box: cmb13 in the explorer-style dialog, edt1 in the older one.
  HWND box = GetDlgItem(dialog.Window, 0x47C);
  if (!box) box = GetDlgItem(dialog.Window, 0x480);
  if (!box) throw std::runtime_error("the open dialog has no file name box");
  // Sent rather than posted, so the box holds the path before OK is pressed.
  SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  Answer(dialog, IDOK);
}

std::vector<ChildWindow> Launcher::Children() {
  std::vector<ChildWindow> children;
  for (HWND child : ChildrenOf(Form())) {
    if (GetParent(child) != Form()) continue;
    RECT place;
    GetWindowRect(child, &place);
    // A RECT is treated as two points, turning screen coordinates into the form's client
    // coordinates.
    MapWindowPoints(nullptr, Form(), reinterpret_cast<POINT*>(&place), 2);
    children.push_back({ClassOf(child), TextOf(child), place, IsWindowEnabled(child) != FALSE});
  }
  return children;
}

// The caption must match exactly, including an ampersand that marks a shortcut letter.
HWND Launcher::Button(const std::wstring& caption) {
  for (HWND child : ChildrenOf(Form()))
    if (ClassOf(child) == L"Button" && TextOf(child) == caption) return child;
  throw std::runtime_error("no such button");
}

HWND Launcher::Memo() {
  for (HWND child : ChildrenOf(Form()))
    if (ClassOf(child) == L"Edit") return child;
  throw std::runtime_error("no memo");
}

bool Launcher::ButtonEnabled(const std::wstring& caption) {
  return IsWindowEnabled(Button(caption)) != FALSE;
}

// A button that does not exist raises at once, since the lookup inside the condition throws.
void Launcher::WaitButtonEnabled(const std::wstring& caption) {
  WaitUntil("the button to be enabled", [&] { return ButtonEnabled(caption); });
}

// Returns before the click is handled. The form is notified directly, so a disabled button is not
// held back here; use WaitButtonEnabled first where that matters.
void Launcher::Click(const std::wstring& caption) {
  HWND button = Button(caption);
  PostMessageW(Form(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

void Launcher::PressKey(WORD key, bool shift) {
  HWND focus = Focus();
  // Shift is read from the launcher's keyboard state: share the input state with its thread
  // while the key is handled.
  DWORD self = GetCurrentThreadId();
  AttachThreadInput(self, process_.dwThreadId, TRUE);
  BYTE keys[256];
  GetKeyboardState(keys);
  // The high bit of a key's state byte means it is held down.
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
  UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  // The low word is the repeat count, and the scan code starts at bit 16. The key-up message also
  // sets bits 30 and 31: for Tab with scan code 0x0F, 0x000F0001 and then 0xC00F0001.
  PostMessageW(focus, WM_KEYDOWN, key, 1 | scan << 16);
  PostMessageW(focus, WM_KEYUP, key, 1 | scan << 16 | 0xC0000000u);
  // A sent message is answered before the posted ones are taken from the queue, so the answer
  // alone does not say the key was handled; Shift must stay held until it was. Tab always moves
  // the focus among the launcher's several tab stops, which tells.
  if (key == VK_TAB)
    WaitUntil("the focus to move", [&] { return Focus() != focus; });
  DWORD_PTR result;
  SendMessageTimeoutW(Form(), WM_NULL, 0, 0, SMTO_NORMAL, WaitLimit, &result);
  // Shift is released before detaching, or the launcher would go on seeing it held.
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  AttachThreadInput(self, process_.dwThreadId, FALSE);
}

// GetFocus would see only the calling thread's input state, so the launcher's thread is queried
// instead. Null means no focus or a failed query.
HWND Launcher::Focus() {
  DWORD_PTR result;
  SendMessageTimeoutW(Form(), WM_NULL, 0, 0, SMTO_NORMAL, WaitLimit, &result);
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(process_.dwThreadId, &info)) return nullptr;
  return info.hwndFocus;
}

// Gives up after nine presses; none is made if the control already has the focus.
void Launcher::TabTo(HWND control) {
  for (int presses = 0; Focus() != control; ++presses) {
    if (presses > 8) throw std::runtime_error("Tab does not reach the control");
    PressKey(VK_TAB);
  }
}

bool Launcher::WaitExit(DWORD milliseconds) {
  return WaitForSingleObject(process_.hProcess, milliseconds) == WAIT_OBJECT_0;
}

bool Launcher::Running() { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

void Launcher::SaveScreenshot(const std::string& path) {
  HWND form = Form();
  SetForegroundWindow(form);
  // Called only for its message round trip, which lets the form react to coming forward before the
  // screen is copied.
  DialogNow();
  RECT frame;
  GetWindowRect(form, &frame);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  // GDI may batch drawing calls, so the copy must be finished before bits is read directly.
  GdiFlush();
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 101 needs 303, rounded to 304.
  DWORD imageSize = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  BITMAPFILEHEADER header{
      0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + imageSize),
      0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  bytes.append(static_cast<const char*>(bits), imageSize);
  WriteBytes(path, bytes);
  // A bitmap cannot be deleted while it is selected into a device context.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

}  // namespace e2e

}  // namespace tav
