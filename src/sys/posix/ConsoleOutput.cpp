// SPDX-License-Identifier: Apache-2.0
#include "sys/ConsoleOutput.h"

#include <unistd.h>

namespace sys {

// POSIX streams are bytes already, and terminals take UTF-8.
void useUtf8StandardStreams() {}

// A program started from a terminal inherits its standard streams.
void reachParentConsole() {}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace sys
