// SPDX-License-Identifier: Apache-2.0
// The socket seam's lookups and the 8-bit code page, on every platform.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/CodePage.h"
#include "sys/Resolver.h"

namespace {

// Every byte of a numeric address lands where it was written, in either
// family.
TEST(SocketSeam, NumericAddressesSkipTheResolver) {
  using sys::AddressFamily;
  struct Row {
    const char* text;
    AddressFamily family;
    std::vector<unsigned> bytes;  // as many as the family has
  } rows[] = {
      {"198.51.100.7", AddressFamily::IPv4, {198, 51, 100, 7}},
      {"10.1.2.3", AddressFamily::IPv4, {10, 1, 2, 3}},
      {"0.0.0.0", AddressFamily::IPv4, {0, 0, 0, 0}},
      {"255.254.253.252", AddressFamily::IPv4, {255, 254, 253, 252}},
      {"127.0.0.1", AddressFamily::IPv4, {127, 0, 0, 1}},
      {"2001:db8::7",
       AddressFamily::IPv6,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07}},
      {"2001:DB8:1:2:3:4:5:6",
       AddressFamily::IPv6,
       {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}},
      {"::1", AddressFamily::IPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    sys::IpAddress address;
    ASSERT_EQ(row.family == AddressFamily::IPv4 ? sys::resolveIpv4(row.text, address)
                                                : sys::resolveIpv6(row.text, address),
              sys::kNoError);
    EXPECT_EQ(address.family, row.family);
    for (std::size_t i = 0; i < row.bytes.size(); ++i)
      EXPECT_EQ(address.bytes[i], row.bytes[i]) << "byte " << i;
  }
}

// Windows-1252 as Unicode publishes it (CP1252.TXT), with the five bytes it
// leaves undefined taken as the C1 controls of the same number, as Windows
// does. Outside 0x80 to 0x9F every byte is the code point of its number.
TEST(SocketSeam, CodePageRoundTrip) {
  struct Row {
    unsigned byte;
    char32_t unicode;
  } const highControls[] = {
      {0x80, U'\u20AC'}, {0x81, U'\u0081'}, {0x82, U'\u201A'}, {0x83, U'\u0192'}, {0x84, U'\u201E'},
      {0x85, U'\u2026'}, {0x86, U'\u2020'}, {0x87, U'\u2021'}, {0x88, U'\u02C6'}, {0x89, U'\u2030'},
      {0x8A, U'\u0160'}, {0x8B, U'\u2039'}, {0x8C, U'\u0152'}, {0x8D, U'\u008D'}, {0x8E, U'\u017D'},
      {0x8F, U'\u008F'}, {0x90, U'\u0090'}, {0x91, U'\u2018'}, {0x92, U'\u2019'}, {0x93, U'\u201C'},
      {0x94, U'\u201D'}, {0x95, U'\u2022'}, {0x96, U'\u2013'}, {0x97, U'\u2014'}, {0x98, U'\u02DC'},
      {0x99, U'\u2122'}, {0x9A, U'\u0161'}, {0x9B, U'\u203A'}, {0x9C, U'\u0153'}, {0x9D, U'\u009D'},
      {0x9E, U'\u017E'}, {0x9F, U'\u0178'},
  };
  auto expected = [&](unsigned byte) -> char32_t {
    for (const Row& row : highControls)
      if (row.byte == byte) return row.unicode;
    return byte;
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    char32_t unicode = sys::unicodeFromCodePageChar(static_cast<unsigned char>(byte));
    EXPECT_EQ(unicode, expected(byte)) << "byte " << byte;
    EXPECT_EQ(static_cast<unsigned char>(sys::codePageCharFromUnicode(expected(byte))), byte)
        << "byte " << byte;
  }
  EXPECT_EQ(sys::codePageCharFromUnicode(U'\u2603'), '?');
  EXPECT_EQ(sys::codePageCharFromUnicode(U'\u0100'), '?');  // just past Latin-1
  EXPECT_EQ(sys::codePageToUtf8("\x80\xE9\x9F"), "\xE2\x82\xAC\xC3\xA9\xC5\xB8");
}

}  // namespace
