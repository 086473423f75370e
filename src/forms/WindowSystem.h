// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the program body needs from the window system it is built with: the
// system brought up, the message backend, the title the program file gives,
// and the box for a failure before the main window exists. The build picks
// the one implementation (forms/qt/ or forms/win32/).

#include <memory>
#include <string>

#include "forms/MessageBackend.h"

class TApplication;

class WindowSystem {
 public:
  WindowSystem(int argc, char** argv);
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // The application's title: the program file's name by the framework's rule.
  const std::string& ProgramTitle() const { return title_; }
  // The backend of this window system, serving `application`.
  std::unique_ptr<MessageBackend> CreateBackend(TApplication& application);
  // The window could not be built: a box captioned "Application Error".
  void ShowStartupFailure(const std::string& message);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string title_;
};
