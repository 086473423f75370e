// SPDX-License-Identifier: Apache-2.0
// The socket seam's lookups and the 8-bit code page, on every platform.

#include <gtest/gtest.h>

#include "sys/CodePage.h"
#include "sys/Resolver.h"

namespace {

TEST(SocketSeam, NumericAddressesSkipTheResolver) {
  sys::IpAddress address;
  ASSERT_EQ(sys::resolveIpv4("198.51.100.7", address), sys::kNoError);
  EXPECT_EQ(address.bytes[0], 198);
  EXPECT_EQ(address.bytes[3], 7);
}

TEST(SocketSeam, CodePageRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    char32_t unicode = sys::unicodeFromCodePageChar(static_cast<unsigned char>(byte));
    EXPECT_EQ(static_cast<unsigned char>(sys::codePageCharFromUnicode(unicode)), byte);
  }
  EXPECT_EQ(sys::codePageCharFromUnicode(U'\u2603'), '?');
  EXPECT_EQ(sys::codePageToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
}

}  // namespace
