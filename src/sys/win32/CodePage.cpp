// SPDX-License-Identifier: Apache-2.0
#include "sys/CodePage.h"

#include "sys/win32/Winsock.h"

namespace sys {

// The system's ANSI code page, the one 8-bit texts are held in on Windows.
char codePageCharFromUnicode(char32_t codePoint) {
  wchar_t units[2];
  int count = 1;
  if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
    units[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    count = 2;
  } else if (codePoint < 0x10000 && !(codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    units[0] = static_cast<wchar_t>(codePoint);
  } else {
    return '?';
  }
  char bytes[8];
  BOOL lacked = FALSE;
  // No best-fit mapping: a character the code page lacks becomes "?", not a
  // look-alike.
  int written = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, bytes,
                                      sizeof bytes, "?", &lacked);
  // A double-byte code page's two-byte character does not fit one byte either.
  if (written != 1 || lacked) return '?';
  return bytes[0];
}

char32_t unicodeFromCodePageChar(unsigned char byte) {
  wchar_t unit = 0;
  char in = static_cast<char>(byte);
  if (::MultiByteToWideChar(CP_ACP, 0, &in, 1, &unit, 1) != 1) return 0xFFFD;
  return unit;
}

std::string codePageToUtf8(const std::string& text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int wideLength = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wideLength);
  int utf8Length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr,
                        nullptr);
  return utf8;
}

}  // namespace sys
