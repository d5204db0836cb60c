// The program entry of the launcher.
#include <windows.h>

#include "launcher/MainUnit.h"

using namespace tav;

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  using Vcl::Application;
  try {
    Application->Initialize();
    Application->Title = "Uruchom TAV";
    Application->CreateForm(MainForm);
    Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  return 0;
}
