// SPDX-License-Identifier: Apache-2.0
// The networks that reach the host, asked for an address: by prefix, family
// by family, whichever form the address comes in.

#include <gtest/gtest.h>

#include "PrefixSet.h"

namespace {

using quorvel::service::parseIpNetwork;
using quorvel::service::PrefixSet;

// Builds one PrefixSet from networks of both families, one of them given twice, and asks it about
// addresses at the edges of each prefix; then checks that a /0 covers its own family only.
TEST(ServicePrefixSet, CoversByPrefixInEitherFamily) {
  PrefixSet set({parseIpNetwork("10.99.0.0/24"), parseIpNetwork("127.0.0.0/8"),
                 parseIpNetwork("192.0.2.10"), parseIpNetwork("2001:db8:99::/128"),
                 parseIpNetwork("2001:db8:1::/48"), parseIpNetwork("10.99.0.0/24")});
  EXPECT_EQ(set.size(), 5u);
  struct Row {
    const char* address;
    bool covered;
  } rows[] = {
      {"10.99.0.0", true},          {"10.99.0.255", true},   {"10.99.1.0", false},
      {"::ffff:10.99.0.7", true},   {"127.8.9.10", true},    {"192.0.2.10", true},
      {"192.0.2.11", false},        {"2001:db8:99::", true}, {"2001:db8:99::1", false},
      {"2001:db8:1:ffff::9", true}, {"2001:db8:2::", false}, {"::a63:7", false},
      {"0.0.0.0", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(set.contains(boost::asio::ip::make_address(row.address)), row.covered) << row.address;
  PrefixSet everything({parseIpNetwork("0.0.0.0/0")});
  EXPECT_TRUE(everything.contains(boost::asio::ip::make_address("203.0.113.1")));
  EXPECT_FALSE(everything.contains(boost::asio::ip::make_address("2001:db8::1")));
}

}  // namespace
