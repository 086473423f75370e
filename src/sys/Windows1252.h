// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Windows-1252 character set, which the reply decoder knows by name and
// which serves as the 8-bit code page on systems without one of their own.

namespace sys {

char32_t windows1252ToUnicode(unsigned char byte);
// The byte for a code point, or '?' where Windows-1252 lacks one.
char unicodeToWindows1252(char32_t codePoint);

}  // namespace sys
