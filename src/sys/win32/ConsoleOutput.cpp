// SPDX-License-Identifier: Apache-2.0
#include "sys/ConsoleOutput.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "sys/win32/Winsock.h"

namespace sys {

void useUtf8StandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // Only a console has an output code page; a pipe or file takes the bytes.
  ::SetConsoleOutputCP(CP_UTF8);
}

void reachParentConsole() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) return;  // redirected already
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    (void)!std::freopen("CONOUT$", "w", stdout);
    (void)!std::freopen("CONOUT$", "w", stderr);
  }
}

bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace sys
