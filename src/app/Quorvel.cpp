// SPDX-License-Identifier: Apache-2.0
// Quorvel: the program. Starts the application, builds the main window and
// runs the message loop until the window is closed.

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/WindowSystem.h"

int main(int argc, char** argv) {
  WindowSystem windowSystem(argc, argv);
  // The application's own window is made with it, so a window system that
  // refuses windows fails here, and is reported as the main window's would be.
  std::unique_ptr<TApplication> application;
  std::unique_ptr<TForm1> form;
  try {
    application = std::make_unique<TApplication>(
        [&windowSystem](TApplication& app) { return windowSystem.CreateBackend(app); },
        windowSystem.ProgramTitle());
    form = std::make_unique<TForm1>(*application);
  } catch (const std::exception& failure) {
    windowSystem.ShowStartupFailure(failure.what());
    return 1;
  }
  form->Show();
  application->Run();
  return 0;
}
