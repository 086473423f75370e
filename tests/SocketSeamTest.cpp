// The mapping of this system's error numbers onto the Windows numbering.

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "sys/CodePage.h"
#include "sys/Resolver.h"
#include "sys/SystemErrors.h"

namespace {

TEST(SocketSeam, SystemErrorsMapOntoWindowsCodes) {
  struct Row {
    int systemError;
    int windowsCode;
  };
  const Row rows[] = {
      {EACCES, 10013},
      {EPERM, 10013},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {EADDRINUSE, 10048},
      {EMSGSIZE, 10040},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EAFNOSUPPORT, 10047},
      {0, 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(sys::systemErrorToSocketError(row.systemError), row.windowsCode)
        << "errno " << row.systemError;
}

TEST(SocketSeam, ResolverFailuresMapOntoWindowsCodes) {
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_NONAME), 11001);
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_AGAIN), 11002);
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_FAIL), 11003);
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_NODATA), 11004);
}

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
