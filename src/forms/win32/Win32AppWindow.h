// SPDX-License-Identifier: Apache-2.0
#pragma once
// The application's own window: never seen itself, it owns the forms so that
// the taskbar shows the application's title instead of a window caption, it
// stands for the program when minimised, and it receives the wake-ups that
// worker threads post for their hand-offs.

#include <windows.h>

#include <string>

class TApplication;

class Win32AppWindow {
 public:
  Win32AppWindow(TApplication& application, const std::string& title);
  ~Win32AppWindow();
  Win32AppWindow(const Win32AppWindow&) = delete;
  Win32AppWindow& operator=(const Win32AppWindow&) = delete;

  HWND Handle() const { return window_; }
  // The application this window stands for.
  TApplication& Application() const { return application_; }
  // From any thread.
  void PostWake();
  // The main window, restored with the application and activated in its place.
  void SetMainWindow(HWND window) { mainWindow_ = window; }
  HWND MainWindow() const { return mainWindow_; }
  // Puts the application's button on the taskbar.
  void ShowOnTaskbar();
  // Opens the program minimised: the button only, nothing activated; the
  // main window shows once the application is restored.
  void StartMinimized();

  static constexpr UINT kWakeMessage = WM_APP + 1;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  TApplication& application_;
  HWND window_ = nullptr;
  HWND mainWindow_ = nullptr;
  bool showMainOnRestore_ = false;
};
