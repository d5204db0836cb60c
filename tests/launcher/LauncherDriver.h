// Drives the real launcher under test: prepares the registry and a disc folder, starts
// Uruchom.exe, finds and answers its dialogs and reads its window tree.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tav {

namespace e2e {

// The registration key the launcher reads and writes, under HKLM and HKCU.
inline constexpr const char* RegistrationKey = "SOFTWARE\\Orvan\\Quadrelle";

std::string Environment(const char* name);
// Files and folders, read-only ones included.
void DeleteTree(const std::string& path);
void CopyTree(const std::string& from, const std::string& to);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
std::vector<std::string> Lines(const std::string& path);
// Waits until the file holds at least `count` lines.
std::vector<std::string> WaitForLines(const std::string& path, size_t count);

// The registry views of 64-bit Windows. The program's 32-bit installer writes the registration
// into the 32-bit view, where the launcher of either build must find it; helpers default to it.
enum class View : REGSAM { Bit32 = KEY_WOW64_32KEY, Bit64 = KEY_WOW64_64KEY };

// False on 32-bit Windows, which has one view only.
bool HasTwoRegistryViews();

void DeleteKey(HKEY root, View view = View::Bit32);
void CreateKey(HKEY root, View view = View::Bit32);
void SetString(HKEY root, const char* name, const std::string& value, View view = View::Bit32);
void SetBinary(HKEY root, const char* name, DWORD type, const std::string& bytes,
               View view = View::Bit32);
void SetDword(HKEY root, const char* name, DWORD value, View view = View::Bit32);
bool KeyExists(HKEY root, View view = View::Bit32);
std::optional<std::string> GetString(HKEY root, const char* name, View view = View::Bit32);
std::optional<DWORD> GetDword(HKEY root, const char* name, View view = View::Bit32);

// Posts WM_CLOSE to every window of class "TAV25L" and waits until none is left.
void CloseProgramWindows();

struct Dialog {
  HWND Window = nullptr;
  std::wstring Caption;
  std::wstring Text;  // the message of a message box
};

struct ChildWindow {
  std::wstring ClassName;
  std::wstring Text;
  RECT Place;  // in the parent's client coordinates
  bool Enabled;
};

class Launcher {
 public:
  // Starts the launcher in the given folder (also its current directory).
  explicit Launcher(const std::string& folder);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  HWND Form();
  // Waits for the next dialog of the launcher.
  Dialog WaitDialog();
  // Lets the launcher handle everything sent so far; then gives a dialog it shows, if any.
  std::optional<Dialog> DialogNow();
  // Ends a message box with the given button id; waits until it is gone.
  void Answer(const Dialog& dialog, int id);
  // Fills in the open dialog's file name and confirms it.
  void ChooseFile(const Dialog& dialog, const std::string& path);
  std::vector<ChildWindow> Children();
  HWND Button(const std::wstring& caption);
  HWND Memo();
  bool ButtonEnabled(const std::wstring& caption);
  void WaitButtonEnabled(const std::wstring& caption);
  void Click(const std::wstring& caption);
  // A key as the user types it: down and up, to the control that has the focus, with Shift held
  // if asked; returns once the launcher has handled a Tab (the focus moved), or has answered
  // after other keys.
  void PressKey(WORD key, bool shift = false);
  // The launcher's control that has the keyboard focus.
  HWND Focus();
  // Tabs forward until the control is focused (at most once around).
  void TabTo(HWND control);
  bool WaitExit(DWORD milliseconds = 30000);
  bool Running();
  // Saves the launcher's window as it is on the screen, as a 24-bit BMP.
  void SaveScreenshot(const std::string& path);

 private:
  std::vector<Dialog> Dialogs();
  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
};

}  // namespace e2e

}  // namespace tav
