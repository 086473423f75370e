// SPDX-License-Identifier: Apache-2.0
#include "net/BodyText.h"

#include "net/AsciiText.h"
#include "sys/CharsetDecoder.h"
#include "sys/CodePage.h"

namespace {

// Converts a reply body in two steps, from its charset to Unicode and from there to the system's
// code page, one character for each code point. The charset comes from the Content-Type value, or
// from a default for text types. When no charset applies or decoding fails, the bytes pass through
// unchanged.
std::string codePageText(const std::u32string& codePoints) {
  std::string text;
  text.reserve(codePoints.size());
  for (char32_t codePoint : codePoints) text += sys::codePageCharFromUnicode(codePoint);
  return text;
}

}  // namespace

// The first charset parameter decides, without its quotes: text/html; Charset="UTF-8" gives
// "utf-8".
std::string charsetOf(std::string_view contentType) {
  std::size_t semicolon = contentType.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = contentType.substr(semicolon + 1);
    std::size_t next = rest.find(';');
    std::string_view parameter = trimBlanks(rest.substr(0, next));
    std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        equalsIgnoreCase(trimBlanks(parameter.substr(0, equals)), "charset")) {
      std::string_view value = trimBlanks(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return toLowerAscii(trimBlanks(value));
    }
    // `next` counts from the start of `rest`, so it is moved back to a position in `contentType`.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return {};
}

std::string bodyToCodePageText(std::string_view body, std::string_view contentType) {
  std::string charset = charsetOf(contentType);
  std::string mediaType = toLowerAscii(trimBlanks(contentType.substr(0, contentType.find(';'))));
  // An empty charset parameter is treated like a missing one here.
  if (charset.empty() && mediaType.rfind("text/", 0) == 0) charset = "iso-8859-1";

  std::u32string codePoints;
  if (!charset.empty() && sys::decodeCharset(charset, body, codePoints))
    return codePageText(codePoints);
  // No charset, or one the system cannot convert: every byte as it is.
  return std::string(body);
}
