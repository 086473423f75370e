// SPDX-License-Identifier: Apache-2.0
#pragma once
// The plain Win32 backend: message processing on the thread's message queue
// with dialog-style keyboard handling, the wake-up for hand-offs as a message
// to the application window, the error box, and the windows and controls.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "forms/MessageBackend.h"

class TApplication;
class Win32AppWindow;
class Win32Widgets;

class Win32Backend : public MessageBackend {
 public:
  struct Options {
    std::string title;
    // The screen resolution used for scaling; by default the screen's own.
    std::optional<int> pixelsPerInch;
    // How the main window opens; by default as the program was started.
    std::optional<int> showCommand;
  };
  Win32Backend(TApplication& application, Options options);
  ~Win32Backend() override;

  Taken DispatchOne() override;
  void WaitForMessage() override;
  void Wake() override;
  void PostQuit() override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  WidgetFactory& Widgets() override;

  // The hidden owner of every form: it carries the title on the taskbar.
  Win32AppWindow& AppWindow() { return *appWindow_; }

  // The show command the program was started with (STARTUPINFO).
  static int StartShowCommand();
  // The program's module, where its resources are.
  static HINSTANCE Instance();

 private:
  std::unique_ptr<Win32AppWindow> appWindow_;
  std::unique_ptr<Win32Widgets> widgets_;
};
