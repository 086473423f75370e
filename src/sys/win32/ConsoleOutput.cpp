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

bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace sys
