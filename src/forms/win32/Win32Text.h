// SPDX-License-Identifier: Apache-2.0
#pragma once
// The framework holds texts in the system's 8-bit code page; the window
// system takes UTF-16.

#include <string>

namespace win32 {

std::wstring toWide(const std::string& text);
std::string fromWide(const std::wstring& text);

}  // namespace win32
