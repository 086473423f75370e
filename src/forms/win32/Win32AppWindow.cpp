// SPDX-License-Identifier: Apache-2.0
#include "forms/win32/Win32AppWindow.h"

#include <stdexcept>

#include "forms/Application.h"
#include "forms/win32/Win32Backend.h"
#include "forms/win32/Win32Text.h"

namespace {
// Runs the zero-sized window that stands for the program on the taskbar. The constructor registers
// the class, creates the window and then attaches the object and its message procedure; from there
// Proc finds the object in the window's user data and passes messages to Handle. Handle runs the
// calls that worker threads hand over and forwards closing, focus and the first restore to the
// main window, once SetMainWindow has named one.
constexpr wchar_t kClassName[] = L"TApplication";

void registerClass() {
  WNDCLASSEXW existing{sizeof existing};
  // A class name can be registered once per module, so a class that is already there is used
  // again.
  if (::GetClassInfoExW(Win32Backend::Instance(), kClassName, &existing)) return;
  WNDCLASSEXW windowClass{sizeof windowClass};
  // Messages sent during creation get default handling; the constructor installs Proc afterwards,
  // when the user data already points to the object.
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = Win32Backend::Instance();
  windowClass.hIcon = ::LoadIconW(Win32Backend::Instance(), L"MAINICON");
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = kClassName;
  if (!::RegisterClassExW(&windowClass)) throw std::runtime_error("cannot register TApplication");
}
}  // namespace

Win32AppWindow::Win32AppWindow(TApplication& application, const std::string& title)
    : application_(application) {
  registerClass();
  // The centre of the screen: 1920 x 1080 gives 960, 540.
  int x = ::GetSystemMetrics(SM_CXSCREEN) / 2, y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  // Of no size, so that shown it puts a button on the taskbar and nothing on screen.
  window_ = ::CreateWindowExW(0, kClassName, win32::toWide(title).c_str(),
                              WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                              x, y, 0, 0, nullptr, nullptr, Win32Backend::Instance(), nullptr);
  if (!window_) throw std::runtime_error("cannot create the application window");
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc));
}

// The default procedure goes back in first, so that the messages sent by DestroyWindow no longer
// reach an object that is being destroyed.
Win32AppWindow::~Win32AppWindow() {
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(::DefWindowProcW));
  ::DestroyWindow(window_);
}

// Posting only queues the message and does not wait for it to be handled, so a worker is not held
// up here.
void Win32AppWindow::PostWake() { ::PostMessageW(window_, kWakeMessage, 0, 0); }

void Win32AppWindow::ShowOnTaskbar() {
  if (!::IsWindowVisible(window_)) ::ShowWindow(window_, SW_SHOWNOACTIVATE);
}

void Win32AppWindow::StartMinimized() {
  // Makes the next restore bring up the main window as well, which has not been shown yet.
  showMainOnRestore_ = true;
  ::ShowWindow(window_, SW_SHOWMINNOACTIVE);
}

LRESULT CALLBACK Win32AppWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32AppWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32AppWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kWakeMessage:
      // A worker waits for its call: run it wherever messages are being taken.
      application_.HandOffs().RunPending();
      return 0;
    case WM_CLOSE:
      // Closing the taskbar button closes the main window.
      if (mainWindow_) ::PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
      // Default handling is skipped because it would destroy this window.
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off: 0xF122
      // counts as SC_RESTORE, 0xF120.
      if ((wParam & 0xFFF0) == SC_RESTORE && showMainOnRestore_ && mainWindow_) {
        // The application window is restored first, then the main window it owns. Clearing the
        // flag makes this happen once per StartMinimized; later restores take the default path.
        LRESULT result = ::DefWindowProcW(window_, message, wParam, lParam);
        showMainOnRestore_ = false;
        ::ShowWindow(mainWindow_, SW_SHOWNORMAL);
        return result;
      }
      break;
    // A hidden or disabled main window cannot take the focus, so default handling applies then.
    case WM_SETFOCUS:
      // The application window never keeps the focus while the main window shows.
      if (mainWindow_ && ::IsWindowVisible(mainWindow_) && ::IsWindowEnabled(mainWindow_)) {
        ::SetFocus(mainWindow_);
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}
