// SPDX-License-Identifier: Apache-2.0
// Quorvel: the program. Starts the application, builds the main window and
// runs the message loop until the window is closed.

#include <cstdio>
#include <string_view>

#include "app/frmQuorvel.h"
#include "forms/Application.h"
#include "forms/WindowSystem.h"
#include "sys/ConsoleOutput.h"

namespace {

const char kHelp[] =
    "Usage: Quorvel [--help | --version]\n"
    "Opens the window that checks whether UDP datagrams sent from the internet to\n"
    "port 8014 reach this PC. The window system's own options are taken as well.\n"
    "For a check without a window, and for the diagnosis: quorvel-check --help\n";

}  // namespace

int main(int argc, char** argv) {
  // Asked only what it is, the program answers without opening a window.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--version" || argument == "--help" || argument == "-h") {
      sys::reachParentConsole();
      sys::useUtf8StandardStreams();
      std::fputs(argument == "--version" ? "Quorvel " QUORVEL_VERSION "\n" : kHelp, stdout);
      std::fflush(stdout);
      return 0;
    }
  }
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
