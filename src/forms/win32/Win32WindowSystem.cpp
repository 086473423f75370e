// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "forms/Application.h"
#include "forms/WindowSystem.h"
#include "forms/win32/Win32Backend.h"
#include "forms/win32/Win32Text.h"

// Supplies the Windows side of the window system: the title taken from the program's file name,
// the message backend that receives it, and a message box for startup failures. State is empty
// because nothing here needs it.
struct WindowSystem::State {};

namespace {
std::wstring programFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result as long as the buffer means the path was cut off, so the buffer doubles, from 260
    // to 520 and so on.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}
}  // namespace

WindowSystem::WindowSystem(int, char**)
    : title_(TApplication::TitleFromProgramFile(win32::fromWide(programFile()))) {}

WindowSystem::~WindowSystem() = default;

std::unique_ptr<MessageBackend> WindowSystem::CreateBackend(TApplication& application) {
  return std::make_unique<Win32Backend>(application, Win32Backend::Options{title_});
}

void WindowSystem::ShowStartupFailure(const std::string& message) {
  ::MessageBoxW(nullptr, win32::toWide(message).c_str(), L"Application Error",
                MB_ICONSTOP | MB_OK | MB_TASKMODAL);
}
