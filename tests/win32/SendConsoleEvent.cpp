// SPDX-License-Identifier: Apache-2.0
// Sends a console control event to a running program the way the console
// does: a new thread in that program at kernelbase's CtrlRoutine, with the
// event as its argument, which runs the handlers SetConsoleCtrlHandler set.
// A close or shutdown event cannot be sent any other way without
// closing a console window or ending a session (GenerateConsoleCtrlEvent
// sends only Ctrl-C and Ctrl-Break).
// Usage: send_console_event close|shutdown PROGRAM.exe
// Exits with 0 once the event is on its way, 1 when no program has that
// name, 2 on a usage error and 3 when the program refused the thread.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

std::optional<DWORD> eventNamed(const char* name) {
  if (std::strcmp(name, "close") == 0) return CTRL_CLOSE_EVENT;
  if (std::strcmp(name, "shutdown") == 0) return CTRL_SHUTDOWN_EVENT;
  return std::nullopt;
}

std::optional<DWORD> processNamed(const char* name) {
  wchar_t program[MAX_PATH];
  if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, program, MAX_PATH) == 0) return std::nullopt;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::optional<DWORD> found;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, program) == 0) found = entry.th32ProcessID;
  }
  ::CloseHandle(snapshot);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<DWORD> event = argc == 3 ? eventNamed(argv[1]) : std::nullopt;
  if (!event) {
    std::fprintf(stderr, "usage: send_console_event close|shutdown PROGRAM.exe\n");
    return 2;
  }
  std::optional<DWORD> id = processNamed(argv[2]);
  if (!id) {
    std::fprintf(stderr, "no program named %s runs\n", argv[2]);
    return 1;
  }
  // kernelbase.dll lies at the same address in every process of a session.
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  HANDLE process = ::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, *id);
  HANDLE thread =
      routine && process
          ? ::CreateRemoteThread(process, nullptr, 0, routine,
                                 reinterpret_cast<void*>(std::uintptr_t{*event}), 0, nullptr)
          : nullptr;
  DWORD error = ::GetLastError();
  if (process) ::CloseHandle(process);
  if (!thread) {
    std::fprintf(stderr, "could not start the event's thread in %s: error %lu\n", argv[2], error);
    return 3;
  }
  ::CloseHandle(thread);
  return 0;
}
