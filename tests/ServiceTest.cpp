// The real quorvel-service process on loopback, IPv4 and IPv6.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ClientAddress.h"
#include "RateLimiter.h"
#include "RequestRoute.h"
#include "support/RawClient.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

using sys::AddressFamily;
const std::vector<std::string> kLoopbackBoth = {"--listen", "127.0.0.1:0", "--listen", "[::1]:0"};

std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

TEST(Service, SendsTheDatagramToTheRequesterInItsFamily) {
  ServiceProcess service(kLoopbackBoth);
  struct Row {
    const char* name;
    AddressFamily family;
    std::size_t listen;
    std::string where;
  } rows[] = {{"IPv4", AddressFamily::IPv4, 0, "127.0.0.1"},
              {"IPv6", AddressFamily::IPv6, 1, "[::1]"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver receiver(row.family, udpPort);
    std::string reply = requestDatagram(row.family, service.port(row.listen), udpPort);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(
        reply.find("\r\n\r\nUDP datagram sent to " + row.where + ":" + std::to_string(udpPort)),
        std::string::npos)
        << reply;
    auto datagram = receiver.receive(3000);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(*datagram, "quorvel-service UDP check");
    EXPECT_LT(datagram->size(),
              std::string("GET /cgi-bin/brennix.cgi?u=sendudp=1 HTTP/1.1\r\n\r\n").size());
  }
  EXPECT_TRUE(service.waitForLogLine("/cgi-bin/brennix.cgi?u=sendudp="));
  EXPECT_EQ(service.stop(), 0);
}

TEST(Service, RateLimitAnswers429AndSendsNothing) {
  ServiceProcess service(with({"--listen", "127.0.0.1:0"}, {"--rate", "1", "--burst", "1"}));
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
              "HTTP/1.1 200");
    EXPECT_TRUE(receiver.receive(3000));
  }
  std::string refused = requestDatagram(AddressFamily::IPv4, service.port(), udpPort);
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 429") << refused;
  EXPECT_NE(refused.find("Retry-After: 60"), std::string::npos);
  EXPECT_FALSE(receiver.receive(300));
}

TEST(Service, ForwardingHeadersAreBelievedOnlyFromTrustedProxies) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string header;
    AddressFamily expected;
  } rows[] = {
      {"untrusted X-Forwarded-For", {}, "X-Forwarded-For: ::1\r\n", AddressFamily::IPv4},
      {"untrusted Forwarded", {}, "Forwarded: for=\"[::1]\"\r\n", AddressFamily::IPv4},
      {"trusted X-Forwarded-For",
       {"--trusted-proxy", "127.0.0.1"},
       "X-Forwarded-For: 198.51.100.7, ::1\r\n",
       AddressFamily::IPv6},
      {"trusted Forwarded",
       {"--trusted-proxy", "127.0.0.1"},
       "Forwarded: for=198.51.100.7, for=\"[::1]:4711\";proto=http\r\n",
       AddressFamily::IPv6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceProcess service(with({"--listen", "127.0.0.1:0"}, row.options));
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver v4(AddressFamily::IPv4, udpPort), v6(AddressFamily::IPv6, udpPort);
    std::string reply = requestDatagram(AddressFamily::IPv4, service.port(), udpPort, row.header);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
    auto& hit = row.expected == AddressFamily::IPv4 ? v4 : v6;
    auto& miss = row.expected == AddressFamily::IPv4 ? v6 : v4;
    EXPECT_TRUE(hit.receive(3000));
    EXPECT_FALSE(miss.receive(100));
  }
}

TEST(Service, StatusCodesForOtherRequests) {
  ServiceProcess service({"--listen", "127.0.0.1:0"});
  struct Row {
    std::string request;
    std::string status;
  } rows[] = {
      {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"POST /cgi-bin/brennix.cgi?u=sendudp=8014 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405"},
      {"GET /cgi-bin/brennix.cgi?u=sendudp=0 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /cgi-bin/brennix.cgi?u=sendudp=65536 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /cgi-bin/brennix.cgi?u=sendudp=80x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /cgi-bin/brennix.cgi?to=10.0.0.1&u=sendudp=80 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& row : rows) {
    RawClient client(AddressFamily::IPv4, service.port());
    client.send(row.request);
    EXPECT_EQ(client.readReplies(1).substr(0, 12), row.status) << row.request;
  }
}

TEST(Service, HostileClientsAreCutOffAndOthersStillServed) {
  static const char kGarbage[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n";
  ServiceProcess service(with({"--listen", "127.0.0.1:0"},
                              {"--request-timeout", "300", "--max-connections-per-address", "3"}));
  struct Row {
    const char* name;
    std::string bytes;
    std::string status;  // empty: closed without a reply
  } rows[] = {
      {"huge header", "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1), "HTTP/1.1 400"},
      {"request with a body",
       "GET /cgi-bin/brennix.cgi?u=sendudp=9 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 413"},
      {"slow header", "GET /cgi-bin/brennix.cgi?u=send", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient client(AddressFamily::IPv4, service.port());
    client.send(row.bytes);
    std::string reply = client.readAll(3000);
    EXPECT_TRUE(client.closedByPeer());
    if (row.status.empty())
      EXPECT_EQ(reply, "");
    else
      EXPECT_EQ(reply.substr(0, 12), row.status) << reply;
    std::uint16_t udpPort = freeUdpPort();
    EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
              "HTTP/1.1 200");
  }
}

TEST(Service, ConnectionLimitPerAddressAndPipelining) {
  ServiceProcess service(with({"--listen", "127.0.0.1:0"}, {"--max-connections-per-address", "2"}));
  RawClient first(AddressFamily::IPv4, service.port()), second(AddressFamily::IPv4, service.port());
  // Both are accepted once each is served; the third is closed at once.
  first.send("GET /x HTTP/1.1\r\n\r\nGET /y HTTP/1.1\r\n\r\n");
  std::string both = first.readReplies(2);
  EXPECT_EQ(both.substr(0, 12), "HTTP/1.1 404");
  EXPECT_NE(both.find("HTTP/1.1 404", 12), std::string::npos);
  second.send("GET /x HTTP/1.1\r\n\r\n");
  second.readReplies(1);
  RawClient third(AddressFamily::IPv4, service.port());
  third.send("GET /x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(third.readAll(3000), "");
  EXPECT_TRUE(third.closedByPeer());
}

TEST(ServiceParts, RateLimiterRefillsOverTime) {
  quorvel::service::RateLimiter limiter(60, 1);  // one a second, one in reserve
  auto address = boost::asio::ip::make_address("203.0.113.7");
  auto start = quorvel::service::RateLimiter::Clock::now();
  EXPECT_TRUE(limiter.allow(address, start));
  EXPECT_TRUE(limiter.allow(address, start));
  EXPECT_FALSE(limiter.allow(address, start));
  EXPECT_TRUE(limiter.allow(address, start + std::chrono::milliseconds(1000)));
  EXPECT_TRUE(limiter.allow(boost::asio::ip::make_address("203.0.113.8"), start));
}

TEST(ServiceParts, RateLimiterTableIsBounded) {
  quorvel::service::RateLimiter limiter(60, 0, 2);
  auto now = quorvel::service::RateLimiter::Clock::now();
  EXPECT_TRUE(limiter.allow(boost::asio::ip::make_address("192.0.2.1"), now));
  EXPECT_TRUE(limiter.allow(boost::asio::ip::make_address("192.0.2.2"), now));
  EXPECT_FALSE(limiter.allow(boost::asio::ip::make_address("192.0.2.3"), now));
  // Once the old buckets are full again they are forgotten.
  EXPECT_TRUE(
      limiter.allow(boost::asio::ip::make_address("192.0.2.3"), now + std::chrono::seconds(2)));
  EXPECT_LE(limiter.trackedAddresses(), 2u);
}

TEST(ServiceParts, MappedAddressesAnswerOverIpv4) {
  auto mapped = boost::asio::ip::make_address("::ffff:198.51.100.7");
  EXPECT_EQ(quorvel::service::clientAddress(mapped, {}, {}),
            boost::asio::ip::make_address("198.51.100.7"));
  auto proxy = boost::asio::ip::make_address("10.1.1.1");
  for (const char* named :
       {"not an address", "255.255.255.255", "224.0.0.1", "0.0.0.0", "ff02::1"}) {
    quorvel::service::ForwardingHeaders headers{named, std::nullopt};
    EXPECT_FALSE(quorvel::service::clientAddress(proxy, headers, {proxy})) << named;
  }
}

}  // namespace
