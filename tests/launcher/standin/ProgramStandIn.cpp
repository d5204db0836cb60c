// A stand-in for the full program and its demonstration: it opens a main window of class
// "TAV25L", appends its own full path to "launched.txt" beside it, and closes on WM_CLOSE or
// once a file "close.txt" appears beside it.
#include <windows.h>

#include <string>

namespace {

std::string folder;
std::string self;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (GetFileAttributesA((folder + "close.txt").c_str()) != INVALID_FILE_ATTRIBUTES)
        DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      InflateRect(&client, -12, -12);
      std::string text = "TAV 2.0 Quadrelle\r\n(stand-in started as " + self + ")";
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &client, DT_WORDBREAK);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  self.assign(path, length);
  folder = self.substr(0, self.rfind('\\') + 1);

  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "TAV25L";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("TAV25L", "TAV 2.0 Quadrelle (stand-in)", WS_OVERLAPPEDWINDOW, 40, 40,
                              320, 160, nullptr, nullptr, instance, nullptr);
  // The record comes once the window exists, so a reader that sees it can find the window.
  HANDLE record = CreateFileA((folder + "launched.txt").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record != INVALID_HANDLE_VALUE) {
    std::string line = self + "\r\n";
    DWORD written = 0;
    WriteFile(record, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(record);
  }
  ShowWindow(window, show);
  SetTimer(window, 1, 100, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
