/*
 * Chooses at start-up between launching the installed program, launching the demo and offering an
 * update, and closes the launcher once the launched program's window is gone. FormShow makes the
 * choice from the registry; when it launches nothing, MainTimer runs InstallUpdate, which can
 * enable InstallBtn for copying the help files and examples. ProgramPath and ProgramFound carry
 * the located program from InstallUpdate to InstallBtnClick. InstallUpdate creates the key under
 * HKEY_LOCAL_MACHINE only after the extraction has succeeded, so for later starts that key marks
 * the update as done.
 */
#include "launcher/MainUnit.h"

#include <shellapi.h>

#include "launcher/Reg.h"

namespace tav {

TMainForm* MainForm = nullptr;

namespace {

using namespace Vcl;

// Texts are code-page-1250 text.
const char* const RegistrationKey = "SOFTWARE\\Orvan\\Quadrelle";
// InstallBtnClick stores the full program path here and FormShow reads it, so the next start
// launches the program without further questions.
const char* const InstallPathValue = "InstallCK";
const char* const DemoProgram = "Tav2ld.exe";
const char* const ProgramWindowClass = "TAV25L";
const char* const DefaultProgramPath = "C:\\Tav2q\\Tav2l.exe";
const char* const UpdateItemName = "Tav2L.exe";
const char* const UpdateQuestion =
    "Czy chcesz zainstalowa\xe6 uaktualnienie programu TAV 2.0 Quadrelle?";
const char* const NoInstallationMessage = "Nie odnaleziono instalacji pakietu TAV 2.0 Quadrelle.";
const char* const NoArchiveMessage = "Nie odnaleziono pliku serwis.pch.";
const char* const UpdateDoneMessage =
    "Instalacja uaktualnienia zosta\xb3"
    "a zako\xf1"
    "czona prawid\xb3"
    "owo.";
const char* const UpdateFailedMessage =
    "Wyst\xb9pi\xb3 b\xb3\xb9"
    "d podczas instalacji.\nProsz\xea skontaktowa\xe6 si\xea z "
    "dystrybutorem.";
const char* const ProgramMissingMessage =
    "Nie odnaleziono pliku Tav2L.exe\nProsz\xea o wskazanie lokalizacji.";

// Layouts may place the unzipper and set its FileName.
const bool unzipperRegistered = [] {
  // Runs during static initialisation, before WinMain creates the form, so the class name is
  // already known when a layout is read. The cast in the setter relies on the factory beside it
  // making nothing but TAbUnZipper objects.
  RegisterComponentClass(
      "TAbUnZipper",
      {[](tav::TComponent* owner) { return std::make_unique<TAbUnZipper>(owner); },
       [](tav::TComponent& component, const std::string& name, const TLayoutValue& value) {
         if (!SameTextAscii(name, "FileName")) return false;
         static_cast<TAbUnZipper&>(component).SetFileName(value.Text);
         return true;
       }});
  return true;
}();

// Set by FormShow when it has launched a program.
bool Launched = false;

// Does not wait for the program to end; that is why the callers start CheckTimer, which polls for
// the program's window.
void LaunchProgram(const std::string& path) {
  ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

// Up to and including the last backslash; empty when there is none.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Without the last backslash and what follows; unchanged when there is none.
std::string BareFolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace

// The strings are the names by which the layout refers to these fields and handlers, so renaming a
// member here means keeping its string in step with the layout.
void TMainForm::Publish(TPublished& published) {
  published.Field("Image1", Image1);
  published.Field("InstallBtn", InstallBtn);
  published.Field("ExitBtn", ExitBtn);
  published.Field("Label1", Label1);
  published.Field("Label4", Label4);
  published.Field("MainZipper", MainZipper);
  published.Field("OpenDlg", OpenDlg);
  published.Field("MainTimer", MainTimer);
  published.Field("RunBtn", RunBtn);
  published.Field("Memo1", Memo1);
  published.Field("Label2", Label2);
  published.Field("Label3", Label3);
  published.Field("CheckTimer", CheckTimer);
  published.Method("FormShow", this, &TMainForm::FormShow);
  published.Method("ExitBtnClick", this, &TMainForm::ExitBtnClick);
  published.Method("InstallBtnClick", this, &TMainForm::InstallBtnClick);
  published.Method("RunBtnClick", this, &TMainForm::RunBtnClick);
  published.Method("MainTimerTimer", this, &TMainForm::MainTimerTimer);
  published.Method("CheckTimerTimer", this, &TMainForm::CheckTimerTimer);
}

// The failure handler is not among the published methods, so it is attached here, once the layout
// has been read and MainZipper points to its component.
void TMainForm::Loaded() {
  Vcl::TForm::Loaded();
  MainZipper->OnProcessItemFailure =
      TAbArchiveItemFailureEvent(this, &TMainForm::MainZipperProcessItemFailure);
}

// A key under HKEY_LOCAL_MACHINE with a stored path launches that program. No key under either
// root launches the demo beside the launcher. Anything else, such as a key under HKEY_CURRENT_USER
// alone, leaves Launched false and goes on to InstallUpdate through MainTimer.
void TMainForm::FormShow(void* /*Sender*/) {
  TRegistryRaw registry;
  bool seen = false;
  registry.RootKey = HKEY_LOCAL_MACHINE;
  if (registry.OpenKey(RegistrationKey, false)) {
    seen = true;
    if (registry.ValueExists(InstallPathValue)) {
      std::string path = registry.ReadString(InstallPathValue);
      if (!path.empty()) {
        LaunchProgram(path);
        Launched = true;
      }
    }
    registry.CloseKey();
  }
  if (!Launched) {
    // The root is used at the moment a key is opened, so changing it affects the next OpenKey and
    // not one already open.
    registry.RootKey = HKEY_CURRENT_USER;
    if (registry.OpenKey(RegistrationKey, false)) {
      registry.CloseKey();
      seen = true;
    }
    if (!seen) {
      std::string folder = FolderOf(Application->ExeName());
      if (!folder.empty()) {
        LaunchProgram(folder + DemoProgram);
        Launched = true;
      }
    }
  }
  if (Launched) {
    CheckTimer->SetEnabled(true);
  } else {
    Screen->SetCursor(crHourGlass);
    // The update waits for a timer tick, so that FormShow can return before any question is put to
    // the user.
    MainTimer->SetEnabled(true);
  }
}

void TMainForm::RunBtnClick(void* /*Sender*/) {
  std::string folder = FolderOf(Application->ExeName());
  if (folder.empty()) return;
  LaunchProgram(folder + DemoProgram);
  CheckTimer->SetEnabled(true);
}

void TMainForm::ExitBtnClick(void* /*Sender*/) { Close(); }

void TMainForm::CheckTimerTimer(void* /*Sender*/) {
  // A missing window closes the launcher whether the program has ended or has not shown its window
  // yet, so the timer's interval must outlast the program's start.
  if (!FindWindowA(ProgramWindowClass, nullptr)) Close();
}

void TMainForm::MainTimerTimer(void* /*Sender*/) {
  // Stopped first because the message boxes in InstallUpdate keep handling messages, and another
  // tick would start a second update inside the first.
  MainTimer->SetEnabled(false);
  Screen->SetCursor(crHourGlass);
  int32_t result;
  try {
    result = InstallUpdate();
  } catch (...) {
    Screen->SetCursor(crDefault);
    throw;
  }
  Screen->SetCursor(crDefault);
  // A result of -1 adds no message: the update was already in place, the user declined, or
  // InstallUpdate has shown a message of its own.
  if (result == 1)
    MessageDlg(UpdateDoneMessage, mtInformation, mbOK, 0);
  else if (result == 0)
    MessageDlg(UpdateFailedMessage, mtInformation, mbOK, 0);
}

void TMainForm::MainZipperProcessItemFailure(void* /*Sender*/, TAbArchiveItem* /*Item*/,
                                             TAbProcessType /*ProcessType*/,
                                             TAbErrorClass /*ErrorClass*/, int32_t /*ErrorCode*/,
                                             const std::string& /*Message*/) {
  extractionFailed_ = true;
}

int32_t TMainForm::InstallUpdate() {
  TRegistryRaw registry;
  registry.RootKey = HKEY_LOCAL_MACHINE;
  // The machine-wide key means the update was installed earlier, so only the button for the
  // remaining files is enabled.
  if (registry.KeyExists(RegistrationKey)) {
    InstallBtn->SetEnabled(true);
    return -1;
  }
  if (Application->MessageBox(UpdateQuestion, Application->Title, MB_ICONQUESTION | MB_YESNO) ==
      IDNO)
    return -1;
  registry.RootKey = HKEY_CURRENT_USER;
  if (!registry.KeyExists(RegistrationKey)) {
    MessageDlg(NoInstallationMessage, mtError, mbOK, 0);
    return -1;
  }
  ProgramPath = DefaultProgramPath;
  ProgramFound = LocateProgram();
  if (!ProgramFound) return -1;

  // The archive name from the layout is joined to the launcher's own folder, so the current
  // directory plays no part in finding it.
  MainZipper->OpenArchive(FolderOf(Application->ExeName()) + MainZipper->GetFileName());
  if (MainZipper->GetCount() <= 0) {
    MessageDlg(NoArchiveMessage, mtError, mbOK, 0);
    return 0;
  }
  int32_t index = MainZipper->FindFile(UpdateItemName);
  if (index < 0) return 0;
  SetCurrentDirectoryA(BareFolderOf(ProgramPath).c_str());
  // A failed extraction is reported only through the failure event; the settings are then
  // not copied, so the next start offers the update again.
  extractionFailed_ = false;
  MainZipper->ExtractAt(index, ProgramPath);
  if (extractionFailed_) return 0;

  // The root is still HKEY_CURRENT_USER here. Both values are read into locals before the switch
  // of root, since the wrapper holds one open key at a time.
  if (!registry.OpenKey(RegistrationKey, false)) return 0;
  int32_t disk = registry.ReadInteger("Disk");
  std::string group = registry.ReadString("Group");
  registry.CloseKey();
  registry.RootKey = HKEY_LOCAL_MACHINE;
  // This fails when the user may not write to HKEY_LOCAL_MACHINE. The program has been extracted
  // by then, but without the key the next start offers the update again.
  if (!registry.OpenKey(RegistrationKey, true)) return 0;
  registry.WriteInteger("Disk", disk);
  registry.WriteString("Group", group);
  registry.CloseKey();
  InstallBtn->SetEnabled(true);
  return 1;
}

// Opening the file is the existence test. The sharing flags let it succeed while another process
// has the file open for reading or writing, and a file that cannot be opened for reading counts as
// missing. ProgramPath changes only when the user confirms the dialog.
bool TMainForm::LocateProgram() {
  HANDLE file = CreateFileA(ProgramPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  MessageDlg(ProgramMissingMessage, mtWarning, mbOK, 0);
  if (!OpenDlg->Execute()) return false;
  ProgramPath = OpenDlg->FileName;
  return true;
}

void TMainForm::InstallBtnClick(void* /*Sender*/) {
  // True when InstallUpdate stopped at the machine-wide key: it enabled the button without
  // locating the program. After an update in this run the path is already known.
  if (!ProgramFound) {
    ProgramPath = DefaultProgramPath;
    ProgramFound = LocateProgram();
    if (!ProgramFound) return;
  }
  Screen->SetCursor(crHourGlass);
  const std::string launcherFolder = BareFolderOf(Application->ExeName());
  // Goes one folder up from the launcher: for "D:\Start\Uruchom.exe" launcherFolder is "D:\Start",
  // FolderOf makes that "D:\", and the result is "D:\Tav2QD\".
  const std::string discProgramFolder = FolderOf(launcherFolder) + "Tav2QD\\";
  const std::string installFolder = FolderOf(ProgramPath);
  const std::string examplesTarget = installFolder + "Przyklad\\";
  const std::string examplesSource = launcherFolder + "\\Przyklad\\";

  for (const char* name : {"LekcjeL.hlp", "LessL.dll"})
    CopyFileA((discProgramFolder + name).c_str(), (installFolder + name).c_str(), FALSE);
  // Fails without effect when the folder is already there, so the result is not needed.
  CreateDirectoryA(examplesTarget.c_str(), nullptr);
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((examplesSource + "*.*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Also skips "." and "..". In a do-while loop, continue jumps to the condition, so
      // FindNextFileA still moves on.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string target = examplesTarget + entry.cFileName;
      CopyFileA((examplesSource + entry.cFileName).c_str(), target.c_str(), FALSE);
      // CopyFileA carries the source's attributes over. Clearing a read-only flag lets the user
      // edit the example and lets a later run overwrite it.
      SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  Screen->SetCursor(crDefault);

  TRegistryRaw registry;
  registry.RootKey = HKEY_LOCAL_MACHINE;
  if (registry.OpenKey(RegistrationKey, true)) registry.WriteString(InstallPathValue, ProgramPath);
  LaunchProgram(ProgramPath);
  CheckTimer->SetEnabled(true);
}

}  // namespace tav
