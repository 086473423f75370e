// SPDX-License-Identifier: Apache-2.0
// Baselines for the Windows start-up benchmark: a bare Win32 window of the
// same caption, place and size, shown, with a message loop and nothing else.
// With --text it also shows one line in the window font, measured before the
// window shows, as a program that lays itself out by its font does; that is
// what makes Wine load its fonts. With --socket it also brings up Winsock, as
// the listener on the window does. With --controls it also puts a push
// button on it through common controls, which the build that links Quorvel's
// manifest (bare_win32_controls) takes in version 6.

// Winsock 2 first: windows.h would bring in the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <commctrl.h>

#include <cwchar>

namespace {
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

bool hasOption(const wchar_t* option) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  bool found = false;
  for (int i = 1; i < count; ++i) found = found || std::wcscmp(arguments[i], option) == 0;
  ::LocalFree(arguments);
  return found;
}
}  // namespace

int main() {
  if (hasOption(L"--socket")) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"BareWindow";
  ::RegisterClassW(&windowClass);
  HWND window =
      ::CreateWindowExW(0, L"BareWindow", L"Check UDP-Port 8014 forwarding", WS_OVERLAPPEDWINDOW,
                        363, 120, 306, 274, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (hasOption(L"--text")) {
    HWND label =
        ::CreateWindowExW(0, L"STATIC", L"Checks if UDP Port 8014 data from", WS_CHILD | WS_VISIBLE,
                          10, 5, 260, 16, window, nullptr, windowClass.hInstance, nullptr);
    HFONT font = ::CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ previous = ::SelectObject(screen, font);
    SIZE size;
    ::GetTextExtentPoint32W(screen, L"0", 1, &size);
    ::SelectObject(screen, previous);
    ::ReleaseDC(nullptr, screen);
  }
  if (hasOption(L"--controls")) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    ::CreateWindowExW(0, L"BUTTON", L"Check", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 50, 75, 25,
                      window, nullptr, windowClass.hInstance, nullptr);
  }
  ::ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
