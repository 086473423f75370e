// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's 8-bit code page, in which reply texts are held. Systems
// without one of their own (Linux) use Windows-1252.

#include <cstdint>
#include <string>

namespace sys {

// The code page's byte for a Unicode code point, or '?' where it lacks one.
char codePageCharFromUnicode(char32_t codePoint);
// The Unicode code point of a code page byte.
char32_t unicodeFromCodePageChar(unsigned char byte);
// A code-page text converted to UTF-8, for display.
std::string codePageToUtf8(const std::string& text);

}  // namespace sys
