// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decoding text in a named character set through the system's converter
// (iconv on Linux, the code-page functions on Windows).

#include <string>
#include <string_view>

namespace sys {

// Decodes `bytes` from `charset` (a name as a Content-Type gives it) into
// Unicode code points; a byte sequence that is not valid in the charset gives
// U+FFFD. False when the system knows no such charset.
bool decodeCharset(std::string_view charset, std::string_view bytes, std::u32string& codePoints);

}  // namespace sys
