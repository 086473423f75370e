// SPDX-License-Identifier: Apache-2.0
#include "sys/CharsetDecoder.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "sys/win32/Winsock.h"

namespace sys {

namespace {

// Decodes bytes in a named charset into Unicode code points. decodeCharset lower-cases the name,
// sends the UTF-16 names to decodeUtf16 and looks the others up in kCodePages, for Windows to
// convert in two calls, one to measure and one to fill. Both paths join surrogate pairs into
// single code points. A false result means that the name is not in the table, the code page is not
// installed, or the measuring call gave no length.
constexpr char32_t kReplacement = 0xFFFD;

// Windows converts by code-page number; these are the IANA names (and the
// common aliases) of the code pages it ships.
constexpr std::array<std::pair<std::string_view, UINT>, 58> kCodePages{{
    {"big5", 950},          {"cp1250", 1250},       {"cp1251", 1251},       {"cp1252", 1252},
    {"cp1253", 1253},       {"cp1254", 1254},       {"cp1255", 1255},       {"cp1256", 1256},
    {"cp1257", 1257},       {"cp1258", 1258},       {"cp437", 437},         {"cp819", 28591},
    {"cp850", 850},         {"cp852", 852},         {"cp866", 866},         {"euc-jp", 20932},
    {"euc-kr", 51949},      {"gb18030", 54936},     {"gb2312", 936},        {"gbk", 936},
    {"ibm437", 437},        {"ibm819", 28591},      {"ibm850", 850},        {"ibm852", 852},
    {"ibm866", 866},        {"iso-2022-jp", 50220}, {"iso-8859-1", 28591},  {"iso-8859-13", 28603},
    {"iso-8859-15", 28605}, {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},  {"iso646-us", 20127},   {"koi8-r", 20866},      {"koi8-u", 21866},
    {"l1", 28591},          {"latin-9", 28605},     {"latin1", 28591},      {"latin9", 28605},
    {"macintosh", 10000},   {"shift_jis", 932},     {"us-ascii", 20127},    {"utf-8", CP_UTF8},
    {"utf8", CP_UTF8},      {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
    {"windows-1257", 1257}, {"windows-1258", 1258},
}};

// Changes ASCII letters only, so the result does not depend on the C locale as std::tolower's
// would.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// MultiByteToWideChar has no UTF-16 input; this is the one hand-written path.
void decodeUtf16(std::string_view bytes, bool bigEndian, std::u32string& out) {
  if (bytes.size() >= 2) {  // a byte-order mark decides and is dropped
    auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
      bigEndian = b0 == 0xFE;
      bytes.remove_prefix(2);
    }
  }
  // Reads two bytes in the chosen order: 0x20 0xAC is U+20AC big-endian and U+AC20 little-endian.
  // The caller must make sure that at + 1 is in range.
  auto unit = [&](std::size_t at) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t value = unit(i);
    // The following unit ends at byte i + 3, so a high surrogate at the very end is not looked
    // past.
    if (value >= 0xD800 && value <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate still here found no partner. Only its own unit is replaced; the one after it is
    // decoded in the next round.
    out += (value >= 0xD800 && value <= 0xDFFF) ? kReplacement : value;
  }
  if (i < bytes.size()) out += kReplacement;  // an odd byte at the end
}

}  // namespace

bool decodeCharset(std::string_view charset, std::string_view bytes, std::u32string& codePoints) {
  codePoints.clear();
  std::string name = lowerAscii(charset);
  if (name == "utf-16" || name == "utf-16be" || name == "utf-16le") {
    // Plain "utf-16" counts as big-endian unless a byte-order mark says otherwise; a mark
    // overrides the "be" and "le" names too.
    decodeUtf16(bytes, name != "utf-16le", codePoints);
    return true;
  }
  auto found = std::find_if(kCodePages.begin(), kCodePages.end(),
                            [&](const auto& entry) { return entry.first == name; });
  if (found == kCodePages.end() || !::IsValidCodePage(found->second)) return false;
  // MultiByteToWideChar fails on a zero length, so empty input succeeds here, but only once the
  // charset is known to be supported.
  if (bytes.empty()) return true;
  int size = static_cast<int>(bytes.size());
  // Invalid sequences become U+FFFD without MB_ERR_INVALID_CHARS.
  int length = ::MultiByteToWideChar(found->second, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(found->second, 0, bytes.data(), size, wide.data(), length);
  // An upper bound, since a surrogate pair takes two wide units and yields one code point.
  codePoints.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t value = static_cast<char16_t>(wide[i]);
    if (value >= 0xD800 && value <= 0xDBFF && i + 1 < wide.size()) {
      char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    codePoints += value;
  }
  return true;
}

}  // namespace sys
