// SPDX-License-Identifier: Apache-2.0
#include "forms/win32/Win32Backend.h"

#include <commctrl.h>

#include <vector>

#include "forms/win32/Win32AppWindow.h"
#include "forms/win32/Win32FormWindow.h"
#include "forms/win32/Win32Text.h"
#include "forms/win32/Win32Widgets.h"

Win32Backend::Win32Backend(TApplication& application, Options options) {
  // The manifest asks for common controls 6; they register on first use.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  appWindow_ = std::make_unique<Win32AppWindow>(application, options.title);
  widgets_ = std::make_unique<Win32Widgets>(
      *appWindow_, Win32Widgets::Options{options.pixelsPerInch,
                                         options.showCommand.value_or(StartShowCommand())});
}

Win32Backend::~Win32Backend() = default;

HINSTANCE Win32Backend::Instance() { return ::GetModuleHandleW(nullptr); }

int Win32Backend::StartShowCommand() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
}

MessageBackend::Taken Win32Backend::DispatchOne() {
  MSG msg;
  if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return Taken::None;
  if (msg.message == WM_QUIT) return Taken::Quit;
  // The framework's keyboard handling comes first: Tab between the
  // elements, Enter on the focused button.
  if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && msg.hwnd) {
    HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
    if (Win32FormWindow::FromHandle(root) && ::IsDialogMessageW(root, &msg))
      return Taken::Dispatched;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
  return Taken::Dispatched;
}

void Win32Backend::WaitForMessage() {
  // Input already seen by an earlier peek counts too.
  ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void Win32Backend::Wake() { appWindow_->PostWake(); }

void Win32Backend::PostQuit() { ::PostQuitMessage(0); }

namespace {
BOOL CALLBACK disableEnabledWindow(HWND window, LPARAM disabled) {
  if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
    reinterpret_cast<std::vector<HWND>*>(disabled)->push_back(window);
    ::EnableWindow(window, FALSE);
  }
  return TRUE;
}
}  // namespace

void Win32Backend::ShowErrorBox(const std::string& caption, const std::string& text) {
  // While the box is open no window of the program takes input; afterwards
  // the window that was active is again.
  HWND active = ::GetActiveWindow();
  std::vector<HWND> disabled;
  ::EnumThreadWindows(::GetCurrentThreadId(), disableEnabledWindow,
                      reinterpret_cast<LPARAM>(&disabled));
  ::MessageBoxW(active, win32::toWide(text).c_str(), win32::toWide(caption).c_str(),
                MB_ICONSTOP | MB_OK);
  for (HWND window : disabled) ::EnableWindow(window, TRUE);
  if (active) ::SetActiveWindow(active);
}

WidgetFactory& Win32Backend::Widgets() { return *widgets_; }
