// SPDX-License-Identifier: Apache-2.0
#pragma once
// Standard output and error as byte streams of UTF-8 text.

namespace sys {

// On Windows: no CR added before each LF, and a console shows UTF-8, so the
// console program prints the same bytes on every platform.
void useUtf8StandardStreams();

// A window program started from a console writes to it: Windows gives such
// a program no standard output unless it is redirected.
void reachParentConsole();

// For progress lines that only a person at a terminal wants.
bool standardErrorIsTerminal();

}  // namespace sys
