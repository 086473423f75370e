// SPDX-License-Identifier: Apache-2.0
#include "forms/win32/Win32Text.h"

#include <windows.h>

namespace win32 {

// Converts between the system's 8-bit code page and UTF-16, in each direction with one call that
// asks for the length and a second that fills the buffer.
std::wstring toWide(const std::string& text) {
  // The API rejects a source length of zero.
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Characters the code page lacks are replaced, so a round trip may change the text.
std::string fromWide(const std::wstring& text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace win32
