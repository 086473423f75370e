// SPDX-License-Identifier: Apache-2.0
#pragma once
// Standard output and error as byte streams of UTF-8 text.

namespace sys {

// On Windows: no CR added before each LF, and a console shows UTF-8, so the
// console program prints the same bytes on every platform.
void useUtf8StandardStreams();

// For progress lines that only a person at a terminal wants.
bool standardErrorIsTerminal();

}  // namespace sys
