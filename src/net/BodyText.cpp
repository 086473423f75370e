#include "net/BodyText.h"

#include <array>
#include <cstdint>

#include "net/AsciiText.h"
#include "sys/CodePage.h"
#include "sys/Windows1252.h"

namespace {

constexpr char32_t kInvalid = 0xFFFD;

template <typename Decode>
std::string decodeEach(std::string_view body, Decode decode) {
  std::string text;
  text.reserve(body.size());
  for (char byte : body)
    text += sys::codePageCharFromUnicode(decode(static_cast<unsigned char>(byte)));
  return text;
}

// ISO-8859-15 differs from ISO-8859-1 in eight positions.
char32_t latin9(unsigned char byte) {
  switch (byte) {
    case 0xA4:
      return 0x20AC;
    case 0xA6:
      return 0x0160;
    case 0xA8:
      return 0x0161;
    case 0xB4:
      return 0x017D;
    case 0xB8:
      return 0x017E;
    case 0xBC:
      return 0x0152;
    case 0xBD:
      return 0x0153;
    case 0xBE:
      return 0x0178;
    default:
      return byte;
  }
}

std::string decodeUtf8(std::string_view body) {
  std::string text;
  text.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    auto lead = static_cast<unsigned char>(body[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t codePoint = kInvalid;
    std::size_t used = 1;
    if (length == 1) {
      codePoint = lead;
    } else if (length > 1 && i + length <= body.size()) {
      char32_t value = lead & (0x7F >> length);
      bool valid = true;
      for (std::size_t k = 1; k < length && valid; ++k) {
        auto next = static_cast<unsigned char>(body[i + k]);
        valid = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
      }
      static constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
      if (valid && value >= kSmallest[length] && value <= 0x10FFFF &&
          !(value >= 0xD800 && value <= 0xDFFF)) {
        codePoint = value;
        used = length;
      }
    }
    text += sys::codePageCharFromUnicode(codePoint);
    i += used;
  }
  return text;
}

std::string decodeUtf16(std::string_view body, bool bigEndian) {
  if (body.size() >= 2) {  // a byte-order mark decides and is dropped
    auto b0 = static_cast<unsigned char>(body[0]), b1 = static_cast<unsigned char>(body[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
      bigEndian = b0 == 0xFE;
      body.remove_prefix(2);
    }
  }
  auto unit = [&](std::size_t at) -> char32_t {
    auto a = static_cast<unsigned char>(body[at]), b = static_cast<unsigned char>(body[at + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string text;
  std::size_t i = 0;
  for (; i + 1 < body.size(); i += 2) {
    char32_t value = unit(i);
    if (value >= 0xD800 && value <= 0xDBFF && i + 3 < body.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    text += sys::codePageCharFromUnicode(value);
  }
  if (i < body.size()) text += '?';  // an odd byte at the end
  return text;
}

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  for (auto candidate : names)
    if (name == candidate) return true;
  return false;
}

}  // namespace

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
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return {};
}

std::string bodyToCodePageText(std::string_view body, std::string_view contentType) {
  std::string charset = charsetOf(contentType);
  std::string mediaType = toLowerAscii(trimBlanks(contentType.substr(0, contentType.find(';'))));
  if (charset.empty() && mediaType.rfind("text/", 0) == 0) charset = "iso-8859-1";

  if (isOneOf(charset, {"utf-8", "utf8"})) return decodeUtf8(body);
  if (isOneOf(charset, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819",
                        "ibm819"}))
    return decodeEach(body, [](unsigned char b) { return char32_t{b}; });
  if (isOneOf(charset, {"us-ascii", "ascii", "iso646-us"}))
    return decodeEach(body, [](unsigned char b) { return b < 0x80 ? char32_t{b} : kInvalid; });
  if (isOneOf(charset, {"windows-1252", "cp1252", "x-cp1252"}))
    return decodeEach(body, sys::windows1252ToUnicode);
  if (isOneOf(charset, {"iso-8859-15", "iso8859-15", "latin-9", "latin9"}))
    return decodeEach(body, latin9);
  if (isOneOf(charset, {"utf-16", "utf-16be"})) return decodeUtf16(body, true);
  if (charset == "utf-16le") return decodeUtf16(body, false);
  return std::string(body);
}
