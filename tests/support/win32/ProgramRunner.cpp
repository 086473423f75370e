// SPDX-License-Identifier: Apache-2.0
#include "support/ProgramRunner.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {
std::wstring widen(const std::string& text) {
  // The first call only measures. The explicit size means no terminator is counted, so the string
  // gets exactly the converted length.
  int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
  return wide;
}

std::wstring besideThisProgram(const std::string& program) {
  // A name with a separator is taken as a path; a bare one is looked for in this executable's
  // folder, so b.exe beside C:\t\a.exe becomes C:\t\b.exe.
  if (program.find_first_of("/\\") != std::string::npos) return widen(program);
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + widen(program);
}

// The quoting rules the C runtime uses to split a command line again.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and a quote, while the one in C:\my dir stays single.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes meet the closing quote and are doubled, so that it still ends the
  // argument.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}
}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      bool refuseConnect) {
  // Windows has no per-process system-call filter; the firewall case runs
  // as its own test with a Landlock rule around Wine.
  if (refuseConnect) return {kRefusalUnavailable, {}};
  std::wstring path = besideThisProgram(program);
  std::wstring line;
  appendQuoted(line, path);
  for (const auto& argument : arguments) {
    line += L' ';
    appendQuoted(line, widen(argument));
  }
  // The child can only use handles it inherits. The read end is taken out again below, as it
  // belongs to this side.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return {};
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, so it gets the string's own buffer.
  BOOL started = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
  ::CloseHandle(writeEnd);
  ProgramRun run;
  if (!started) {
    ::CloseHandle(readEnd);
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  // Read before waiting for the exit, as a full pipe would block the child. The loop can end only
  // because this side has closed its write handle.
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
    run.output.append(buffer, got);
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  run.exitStatus = static_cast<int>(code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}
