// SPDX-License-Identifier: Apache-2.0
// The real quorvel-service process on loopback, IPv4 and IPv6.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientAddress.h"
#include "ConnectionTable.h"
#include "RateLimiter.h"
#include "RequestRoute.h"
#include "ServiceOptions.h"
#include "support/ConnectionTarget.h"
#include "support/MetricsScrape.h"
#include "support/RawClient.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

using sys::AddressFamily;
// Starts the service as a process on loopback, talks to it over raw sockets and compares what
// comes back: the reply, the datagram or TCP connection that arrives, the log and the metrics. The
// ServiceParts tests instead call the option parser, rate limiter, connection table and address
// rules directly, and hand the limiter its time, so none of them sleeps. Listeners are opened on
// port 0 and their real ports asked for by position, so the order of the listen options matters:
// here 0 is IPv4 and 1 is IPv6. Where a datagram or connection is awaited, its receiver is opened
// before the request is sent.
const std::vector<std::string> kLoopbackBoth = {"--listen", "127.0.0.1:0", "--listen", "[::1]:0"};

// One process serves both rows, so an answer sent through the wrong family would show as a wrong
// address in the reply or as nothing at the receiver.
TEST(Service, SendsTheDatagramToTheRequesterInItsFamily) {
  ServiceProcess service(kLoopbackBoth);
  struct Row {
    const char* name;
    AddressFamily family;
    // Position of the row's listener in kLoopbackBoth; it has to match `family`, or the client
    // could not connect.
    std::size_t listen;
    // The address as the reply writes it, which is why IPv6 has brackets.
    std::string where;
  } rows[] = {{"IPv4", AddressFamily::IPv4, 0, "127.0.0.1"},
              {"IPv6", AddressFamily::IPv6, 1, "[::1]"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver receiver(row.family, udpPort);
    std::string reply = requestDatagram(row.family, service.port(row.listen), udpPort);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    // The empty line in front ties the text to the start of the body, so the same words in a
    // header would not pass.
    EXPECT_NE(
        reply.find("\r\n\r\nUDP datagram sent to " + row.where + ":" + std::to_string(udpPort)),
        std::string::npos)
        << reply;
    auto datagram = receiver.receive(3000);
    // ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(datagram);
    EXPECT_EQ(*datagram, "quorvel-service UDP check");
    // A check must not send more than it was asked with: the datagram has 25 bytes, the shortest
    // request that causes one has 49.
    EXPECT_LT(datagram->size(),
              std::string("GET /cgi-bin/brennix.cgi?u=sendudp=1 HTTP/1.1\r\n\r\n").size());
  }
  EXPECT_TRUE(service.waitForLogLine("/cgi-bin/brennix.cgi?u=sendudp="));
  EXPECT_EQ(service.stop(), 0);
}

// The third request is the refused one, and the receiver stays open to show that a 429 comes
// without a datagram.
TEST(Service, RateLimitAnswers429AndSendsNothing) {
  ServiceProcess service(
      withArguments({"--listen", "127.0.0.1:0"}, {"--rate", "1", "--burst", "1"}));
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  // A burst of 1 is one token in reserve beside the one every client starts with, so two requests
  // pass back to back.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
              "HTTP/1.1 200");
    EXPECT_TRUE(receiver.receive(3000));
  }
  std::string refused = requestDatagram(AddressFamily::IPv4, service.port(), udpPort);
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 429") << refused;
  // At one token a minute, an emptied bucket is a full minute away from the next.
  EXPECT_NE(refused.find("Retry-After: 60"), std::string::npos);
  // The datagrams of the two served requests were already taken in the loop, so anything read here
  // would belong to the refused one.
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
       {"--trusted-proxy", "127.0.0.1", "--allow-forwarded-network", "::1/128"},
       "X-Forwarded-For: 198.51.100.7, ::1\r\n",
       AddressFamily::IPv6},
      {"trusted Forwarded",
       {"--trusted-proxy", "127.0.0.1", "--forwarded-header", "Forwarded",
        "--allow-forwarded-network", "::1/128"},
       "Forwarded: for=198.51.100.7, for=\"[::1]:4711\";proto=http\r\n",
       AddressFamily::IPv6},
      // The proxy appends its line after the client's own.
      {"two X-Forwarded-For lines",
       {"--trusted-proxy", "127.0.0.1", "--allow-forwarded-network", "127.0.0.0/8",
        "--allow-forwarded-network", "::1/128"},
       "X-Forwarded-For: ::1\r\nX-Forwarded-For: 127.0.0.1\r\n",
       AddressFamily::IPv4},
      {"two Forwarded lines",
       {"--trusted-proxy", "127.0.0.1", "--forwarded-header", "Forwarded",
        "--allow-forwarded-network", "127.0.0.0/8", "--allow-forwarded-network", "::1/128"},
       "Forwarded: for=\"[::1]\"\r\nForwarded: for=127.0.0.1\r\n",
       AddressFamily::IPv4},
      {"client's Forwarded beside the proxy's X-Forwarded-For",
       {"--trusted-proxy", "127.0.0.1", "--allow-forwarded-network", "127.0.0.0/8",
        "--allow-forwarded-network", "::1/128"},
       "Forwarded: for=\"[::1]\"\r\nX-Forwarded-For: 127.0.0.1\r\n",
       AddressFamily::IPv4},
      {"mapped trusted proxy on the command line",
       {"--trusted-proxy", "::ffff:127.0.0.1", "--allow-forwarded-network", "::1/128"},
       "X-Forwarded-For: ::1\r\n",
       AddressFamily::IPv6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceProcess service(withArguments({"--listen", "127.0.0.1:0"}, row.options));
    std::uint16_t udpPort = freeUdpPort();
    // Both receivers use the same port number, so a datagram to the wrong address is seen and not
    // merely missed.
    UdpReceiver v4(AddressFamily::IPv4, udpPort), v6(AddressFamily::IPv6, udpPort);
    std::string reply = requestDatagram(AddressFamily::IPv4, service.port(), udpPort, row.header);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
    auto& hit = row.expected == AddressFamily::IPv4 ? v4 : v6;
    auto& miss = row.expected == AddressFamily::IPv4 ? v6 : v4;
    // Waiting for the expected datagram first makes the short wait on the other receiver enough:
    // by then the service has sent what it sends.
    EXPECT_TRUE(hit.receive(3000));
    EXPECT_FALSE(miss.receive(100));
  }
}

TEST(Service, TrustedProxyNamingNoPublicHostGets400AndNoDatagram) {
  // Loopback is what it is here: the host's own.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--trusted-proxy",
                          "127.0.0.1", "--allow-forwarded-network", "224.0.0.0/4"},
                         {.loopbackIsInternet = false});
  // Addresses that are no public host and headers from which no address can be read must end
  // alike, in a 400. Falling back to the peer would show as another status: a loopback peer gets
  // 403 below.
  const std::string kForwardedHeaders[] = {
      "X-Forwarded-For: 127.0.0.1\r\n",
      "X-Forwarded-For: ::1\r\n",
      "X-Forwarded-For: 127.0.0.2\r\n",
      "X-Forwarded-For: 10.1.2.3\r\n",
      "X-Forwarded-For: 172.16.0.9\r\n",
      "X-Forwarded-For: 192.168.1.1\r\n",
      "X-Forwarded-For: 100.64.0.1\r\n",
      "X-Forwarded-For: 169.254.1.1\r\n",
      "X-Forwarded-For: fe80::1\r\n",
      "X-Forwarded-For: fe80::1%25lo\r\n",
      "X-Forwarded-For: [fe80::1%lo]\r\n",
      "X-Forwarded-For: fd00::1\r\n",
      "X-Forwarded-For: ::ffff:192.168.0.1\r\n",
      "X-Forwarded-For: ::ffff:127.0.0.1\r\n",
      "X-Forwarded-For: 198.51.100.7\r\n",
      "X-Forwarded-For: 2001:db8::1\r\n",
      "X-Forwarded-For: 224.0.0.1\r\n",  // allowed by the operator, yet never a group
      "X-Forwarded-For: 255.255.255.255\r\n",
      "X-Forwarded-For: 0.0.0.0\r\n",
      "X-Forwarded-For: ::\r\n",
      "X-Forwarded-For: unknown\r\n",
      "X-Forwarded-For: 8.8.8.8, \r\n",
      "",                            // the named header is missing
      "Forwarded: for=8.8.8.8\r\n",  // not the header the operator named
  };
  // All rows name the same port, so one look at each receiver after the loop covers every one of
  // them.
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver v4(AddressFamily::IPv4, udpPort), v6(AddressFamily::IPv6, udpPort);
  for (const auto& header : kForwardedHeaders) {
    std::string reply = requestDatagram(AddressFamily::IPv4, service.port(), udpPort, header);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << header << reply;
  }
  EXPECT_FALSE(v4.receive(200));
  // No further wait is needed: the 200 ms spent on the IPv4 receiver have passed for this one too.
  EXPECT_FALSE(v6.receive(0));
  // An untrusted peer's header counts for nothing: the peer is the target,
  // and a loopback peer is refused.
  EXPECT_EQ(
      requestDatagram(AddressFamily::IPv6, service.port(1), udpPort, "X-Forwarded-For: 8.8.8.8\r\n")
          .substr(0, 12),
      "HTTP/1.1 403");
  // The refused peer was ::1 itself, so this is the receiver its datagram would have reached.
  EXPECT_FALSE(v6.receive(200));
}

// Header lines of `bytes` bytes in all, none longer than a proxy would pass on.
std::string paddingLines(std::size_t bytes) {
  std::string lines;
  while (bytes > 0) {
    // A rest of up to 4016 bytes goes out as one line, so that no line too short to build is left
    // over: 4016 stays whole, while 4017 becomes 4000 and 17.
    std::size_t line = bytes > 4000 + 16 ? 4000 : bytes;
    // The name, its colon and space and the line end take 9 bytes, so the line comes out at
    // exactly `line` bytes. `bytes` must therefore be 0 or at least 9: with 1 to 8 the unsigned
    // subtraction would wrap.
    lines += "X-Pad: " + std::string(line - 9, 'a') + "\r\n";
    bytes -= line;
  }
  return lines;
}

// The limit counts the whole head, from the request line to the closing empty line: a head of
// exactly `limit` bytes is served, and one byte more is refused.
TEST(Service, EveryHeaderLimitTheOptionAcceptsWorks) {
  for (std::size_t limit : {256u, 300u, 511u, 512u, 8192u, 1u << 20}) {
    SCOPED_TRACE(limit);
    ServiceProcess service(
        {"--listen", "127.0.0.1:0", "--max-header-bytes", std::to_string(limit)});
    const std::string request =
        "GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(freeUdpPort()) +
        " HTTP/1.1\r\nHost: x\r\n";
    RawClient fits(AddressFamily::IPv4, service.port());
    // The 2 is the empty line that ends the head. With a limit of 256 and a five-digit port the
    // request lines take 60 bytes, which leaves 194 for padding.
    fits.send(request + paddingLines(limit - request.size() - 2) + "\r\n");
    EXPECT_EQ(fits.readReplies(1).substr(0, 12), "HTTP/1.1 200");
    // Over the limit with no end in sight: refused at once, not after the
    // request timeout.
    for (std::size_t over : {limit + 1, limit + 485}) {
      RawClient tooLong(AddressFamily::IPv4, service.port());
      // Nothing is taken off for the empty line here, because it is not sent: request and padding
      // alone make `over` bytes.
      tooLong.send(request + paddingLines(over - request.size()));
      EXPECT_EQ(tooLong.readAll(3000).substr(0, 12), "HTTP/1.1 431") << over;
    }
    // Of the limits above only the last, 1048576, gets here; with the smaller ones the head as a
    // whole would already be too long.
    if (limit > 70000) {  // one line longer than a field can be, within the limit
      RawClient longLine(AddressFamily::IPv4, service.port());
      longLine.send(request + "X-Long: " + std::string(70000, 'a') + "\r\n\r\n");
      EXPECT_EQ(longLine.readAll(3000).substr(0, 12), "HTTP/1.1 431");
    }
    EXPECT_EQ(service.stop(), 0);
  }
}

TEST(Service, HealthAndMetricsOnTheirOwnListener) {
  // With a burst of 0 a client has a single token, so the first request is served and the second
  // refused, and the counters below have exact values.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "1", "--burst", "0"});
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 429");
  struct Row {
    std::string request;
    std::string status;
    // Text that must occur somewhere in the reply; an empty one matches any reply.
    std::string content;
  } rows[] = {
      {"GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 200", "\r\n\r\nok\n"},
      {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200", "version=0.0.4"},
      {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405", ""},
      {"GET /cgi-bin/brennix.cgi?u=sendudp=9 HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
  };
  // The last row asks this listener for a datagram. It has to answer 404, and the count of
  // datagrams below stays at 1.
  for (const auto& row : rows) {
    RawClient client(AddressFamily::IPv4, service.metricsPort());
    client.send(row.request);
    std::string reply = client.readAll();
    EXPECT_EQ(reply.substr(0, 12), row.status) << row.request << reply;
    EXPECT_NE(reply.find(row.content), std::string::npos) << row.request << reply;
  }
  std::string metrics = metricsGet(service.metricsPort(), "/metrics");
  // /healthz and /metrics were answered with 200 as well, so a count of 1 shows that requests to
  // the metrics listener are left out.
  EXPECT_EQ(metricValue(metrics, "quorvel_requests_total{status=\"200\"}"), 1) << metrics;
  EXPECT_EQ(metricValue(metrics, "quorvel_requests_total{status=\"429\"}"), 1);
  EXPECT_EQ(metricValue(metrics, "quorvel_datagrams_sent_total"), 1);
  EXPECT_EQ(metricValue(metrics, "quorvel_rate_limited_total"), 1);
  // Likewise only the two connections to the main listener count, not those made to read health
  // and metrics.
  EXPECT_EQ(metricValue(metrics, "quorvel_connections_accepted_total"), 2);
  for (const char* name : {"quorvel_connections_open", "quorvel_connections_refused_total",
                           "quorvel_connections_evicted_total", "quorvel_log_lines_dropped_total"})
    EXPECT_EQ(metricValue(metrics, name), 0) << name;
  // Health and metrics are served on loopback unless the operator says otherwise.
  char program[] = "quorvel-service";
  // The parser takes its arguments as main does, the program's name first; the name alone yields
  // the defaults.
  char* argv[] = {program};
  auto defaults = quorvel::service::parseServiceOptions(1, argv);
  ASSERT_EQ(defaults.metricsListen.size(), 1u);
  EXPECT_TRUE(defaults.metricsListen[0].address().is_loopback());
}

TEST(Service, EveryMetricsListenAddressIsAListener) {
  // 0.0.0.0 takes IPv4 only and [::] IPv6 only: both families need both.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:0",
                          "--metrics-listen", "[::1]:0"});
  struct Row {
    AddressFamily family;
    // Position among the --metrics-listen options, counted apart from the --listen ones.
    std::size_t listener;
  } rows[] = {{AddressFamily::IPv4, 0}, {AddressFamily::IPv6, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.listener);
    // ASSERT, so that a listener that was never opened ends the test here and not in a failed
    // connection to port 0.
    ASSERT_NE(service.metricsPort(row.listener), 0);
    RawClient client(row.family, service.metricsPort(row.listener));
    client.send("GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.readAll().substr(0, 12), "HTTP/1.1 200");
  }
}

// The service's options from `arguments` (after the program's name), or
// nothing when it refuses them.
std::optional<quorvel::service::ServiceOptions> optionsFrom(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "quorvel-service");
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, so the vector must not grow or change after
  // this loop.
  for (auto& argument : arguments) argv.push_back(argument.data());
  try {
    return quorvel::service::parseServiceOptions(static_cast<int>(argv.size()), argv.data());
  } catch (const std::invalid_argument&) {
    // Only std::invalid_argument counts as a refusal. Any other exception passes through and fails
    // the test that called.
    return std::nullopt;
  }
}

// ADDRESS:PORT for each endpoint, an IPv6 address in brackets.
template <typename Endpoint>
std::vector<std::string> endpointTexts(const std::vector<Endpoint>& endpoints) {
  std::vector<std::string> texts;
  for (const auto& endpoint : endpoints) {
    const std::string address = endpoint.address().to_string();
    // Without brackets the port could not be told from the address: ::1 with port 80 would read
    // ::1:80, which is an address itself.
    texts.push_back((endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
                    std::to_string(endpoint.port()));
  }
  return texts;
}

TEST(ServiceParts, MetricsListenOptionRepeats) {
  struct Row {
    std::vector<std::string> arguments;
    std::vector<std::string> listeners;  // empty with `refused`
    bool refused;
  } rows[] = {
      {{}, {"127.0.0.1:9814"}, false},
      {{"--metrics-listen", "0.0.0.0:9814", "--metrics-listen", "[::]:9814"},
       {"0.0.0.0:9814", "[::]:9814"},
       false},
      {{"--metrics-listen", "none"}, {}, false},
      {{"--metrics-listen", "none", "--metrics-listen", "127.0.0.1:9814"}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    auto options = optionsFrom(row.arguments);
    // A refusal and an empty list are different results: `none` is accepted and gives no
    // listeners. The optional is therefore compared before the list.
    ASSERT_EQ(!options, row.refused);
    if (options) {
      EXPECT_EQ(endpointTexts(options->metricsListen), row.listeners);
    }
  }
}

// A listener named without a port gets 3478. With --stun-other the rules are stricter: the
// listener needs a definite address and a port below 65535, and the other address must be given
// once, differ from the first and be of its family. The other address does not appear among the
// listeners.
TEST(ServiceParts, StunOptions) {
  struct Row {
    std::vector<std::string> arguments;
    std::vector<std::string> listeners;  // empty with `refused`
    bool refused;
  } rows[] = {
      {{}, {}, false},  // off unless asked for
      {{"--stun-listen", "11.80.14.1"}, {"11.80.14.1:3478"}, false},
      {{"--stun-listen", "[2001:db8::1]", "--stun-listen", "0.0.0.0:5000"},
       {"[2001:db8::1]:3478", "0.0.0.0:5000"},
       false},
      {{"--stun-listen", "11.80.14.1", "--stun-other", "11.80.14.2"}, {"11.80.14.1:3478"}, false},
      // The answers name the address they leave from: a wildcard cannot say it.
      {{"--stun-listen", "0.0.0.0", "--stun-other", "11.80.14.2"}, {}, true},
      {{"--stun-listen", "11.80.14.1:65535", "--stun-other", "11.80.14.2"}, {}, true},
      {{"--stun-listen", "11.80.14.1", "--stun-other", "11.80.14.1"}, {}, true},
      {{"--stun-listen", "11.80.14.1", "--stun-other", "2001:db8::2"}, {}, true},
      {{"--stun-listen", "11.80.14.1", "--stun-other", "11.80.14.2", "--stun-other", "11.80.14.3"},
       {},
       true},
      {{"--stun-listen", "stun.example"}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    auto options = optionsFrom(row.arguments);
    ASSERT_EQ(!options, row.refused);
    if (options) {
      EXPECT_EQ(endpointTexts(options->stunListen), row.listeners);
    }
  }
}

// Ports run from 1 to 65535, so 0, 65536 and 80x are malformed. A parameter beside `u` is refused
// and not ignored, which keeps a request from seeming to choose its target.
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
    // Each request has a connection of its own, so the status read cannot be one left over from
    // the row before.
    RawClient client(AddressFamily::IPv4, service.port());
    client.send(row.request);
    // The requests do not ask for a close, so exactly one reply is read instead of waiting for the
    // connection to end.
    EXPECT_EQ(client.readReplies(1).substr(0, 12), row.status) << row.request;
  }
}

TEST(Service, HostileClientsAreCutOffAndOthersStillServed) {
  // The text holds zero bytes. Made from the pointer alone, the string would end after four bytes,
  // so its row passes the size, less the terminator.
  static const char kGarbage[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n";
  // The short timeouts end the slow and the silent connection before the read below gives up. Each
  // of the seven rows is followed by a good request from the same address, more than the default
  // burst of six allows, so the burst is raised.
  ServiceProcess service(withArguments(
      {"--listen", "127.0.0.1:0"}, {"--request-timeout", "300", "--first-request-timeout", "300",
                                    "--burst", "20", "--max-connections-per-address", "3"}));
  struct Row {
    const char* name;
    // In the last two rows the 19 is the length of the request line, its line end and the field's
    // name with colon and space, so the head sent has exactly the size in the row's name.
    std::string bytes;
    std::string status;  // empty: closed without a reply
  } rows[] = {
      {"huge header", "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"garbage", std::string(kGarbage, sizeof kGarbage - 1), "HTTP/1.1 400"},
      {"request with a body",
       "GET /cgi-bin/brennix.cgi?u=sendudp=9 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400"},
      {"slow header", "GET /cgi-bin/brennix.cgi?u=send", ""},
      {"silent connection", "", ""},
      // Heads just over the default 8 KiB limit, never finished.
      {"head of 8193 bytes", "GET / HTTP/1.1\r\nX: " + std::string(8193 - 19, 'a'), "HTTP/1.1 431"},
      {"head of 8677 bytes", "GET / HTTP/1.1\r\nX: " + std::string(8677 - 19, 'a'), "HTTP/1.1 431"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient client(AddressFamily::IPv4, service.port());
    client.send(row.bytes);
    std::string reply = client.readAll(3000);
    // A read that merely timed out also returns an empty string; this tells the service's close
    // from the service's silence.
    EXPECT_TRUE(client.closedByPeer());
    if (row.status.empty())
      EXPECT_EQ(reply, "");
    else
      EXPECT_EQ(reply.substr(0, 12), row.status) << reply;
    std::uint16_t udpPort = freeUdpPort();
    // This comes from the same address as the rows. If connections that were cut off kept their
    // slots, the cap of 3 would refuse it after a few rows.
    EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
              "HTTP/1.1 200");
  }
}

TEST(Service, ConnectionLimitPerAddressAndPipelining) {
  ServiceProcess service(
      withArguments({"--listen", "127.0.0.1:0"}, {"--max-connections-per-address", "2"}));
  RawClient first(AddressFamily::IPv4, service.port()), second(AddressFamily::IPv4, service.port());
  // Both are accepted once each is served; the third is closed at once.
  first.send("GET /x HTTP/1.1\r\n\r\nGET /y HTTP/1.1\r\n\r\n");
  // Both requests went out in one write, so the second reply shows that what follows the first
  // request in the buffer is kept and answered.
  std::string both = first.readReplies(2);
  EXPECT_EQ(both.substr(0, 12), "HTTP/1.1 404");
  // The search starts behind the first status, so it can only find the second one.
  EXPECT_NE(both.find("HTTP/1.1 404", 12), std::string::npos);
  second.send("GET /x HTTP/1.1\r\n\r\n");
  // The third client must not connect before this one is counted, and a reply is the sign that it
  // is.
  second.readReplies(1);
  RawClient third(AddressFamily::IPv4, service.port());
  third.send("GET /x HTTP/1.1\r\n\r\n");
  // Both open connections are idle by now, yet neither is closed to make room: an address at its
  // own cap is turned away without a reply.
  EXPECT_EQ(third.readAll(3000), "");
  EXPECT_TRUE(third.closedByPeer());
}

TEST(Service, RequestsThatAnnounceABodyOrFoldALineGet400AndNoDatagram) {
  // A trusted proxy's header block names 127.0.0.1; what follows it must not
  // name ::1 instead.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1"});
  // PORT is replaced in the loop. The head lacks its closing empty line, which each row brings in
  // `rest`, so a row can still add header lines.
  const std::string kHead =
      "GET /cgi-bin/brennix.cgi?u=sendudp=PORT HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "X-Forwarded-For: 127.0.0.1\r\n";
  struct Row {
    const char* name;
    // What is sent after the common head: more header lines, the empty line and, in some rows, a
    // body or trailer.
    std::string rest;
    bool served;
  } rows[] = {
      {"chunked, with a trailer",
       "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Forwarded-For: ::1\r\n\r\n", false},
      {"chunked, no trailer", "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
      {"another transfer coding", "Transfer-Encoding: gzip\r\n\r\n", false},
      {"a body", "Content-Length: 3\r\n\r\n::1", false},
      {"a folded line", "X-Forwarded-For: 127.0.0.1\r\n ::1\r\n\r\n", false},
      {"a folded line, tab", "X-Note: a\r\n\tb\r\n\r\n", false},
      {"Content-Length: 0", "Content-Length: 0\r\n\r\n", true},
      {"no body", "\r\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver v4(AddressFamily::IPv4, udpPort), v6(AddressFamily::IPv6, udpPort);
    std::string head = kHead;
    // The 4 is the length of PORT; the search finds it because nothing else in the head has those
    // four capitals.
    head.replace(head.find("PORT"), 4, std::to_string(udpPort));
    RawClient client(AddressFamily::IPv4, service.port());
    client.send(head + row.rest);
    std::string reply = client.readAll();
    EXPECT_EQ(reply.substr(0, 12), row.served ? "HTTP/1.1 200" : "HTTP/1.1 400") << reply;
    // A served row ends its wait as soon as the datagram arrives; a refused one has to sit out its
    // time to show that none does.
    EXPECT_EQ(v4.receive(row.served ? 3000 : 200).has_value(), row.served);
    // ::1 is named only where it must not count, in a trailer, a body or a folded line, so nothing
    // may arrive over IPv6 in any row.
    EXPECT_FALSE(v6.receive(0));
  }
}

TEST(Service, EachDatagramLeavesFromAnotherSourcePort) {
  // A router that dropped a datagram remembers its source port for about
  // half a minute; the next one must not renew that memory.
  ServiceProcess service(kLoopbackBoth);
  // The second member is deduced as int, which is why it is cast before it is used as a listener's
  // position.
  for (auto [family, listen] :
       {std::pair{AddressFamily::IPv4, 0}, std::pair{AddressFamily::IPv6, 1}}) {
    SCOPED_TRACE(family == AddressFamily::IPv4 ? "IPv4" : "IPv6");
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver receiver(family, udpPort);
    std::set<std::uint16_t> sourcePorts;
    // The two loopback addresses are different clients to the rate limiter, so each family has the
    // full burst for itself.
    for (int i = 0; i < 6; ++i) {  // the whole default burst
      EXPECT_EQ(requestDatagram(family, service.port(static_cast<std::size_t>(listen)), udpPort)
                    .substr(0, 12),
                "HTTP/1.1 200");
      // ASSERT, because the next line reads the sender that this call recorded.
      ASSERT_TRUE(receiver.receive(3000));
      sourcePorts.insert(receiver.from.port);
    }
    // The set drops duplicates, so a single source port used twice would leave fewer than six.
    EXPECT_EQ(sourcePorts.size(), 6u);
  }
}

// A process that does not handle SIGHUP is ended by it. Here the signal may only leave a line in
// the log: the next request is served and the exit status is still 0.
TEST(Service, HangUpIsLoggedAndIgnored) {
  ServiceProcess service({"--listen", "127.0.0.1:0"});
  service.signal(SIGHUP);
  // Once the line is there the signal has been handled, so the request below really comes after
  // it.
  EXPECT_TRUE(service.waitForLogLine("SIGHUP: ignored"));
  std::uint16_t udpPort = freeUdpPort();
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(service.logLines().rbegin()[1], "quorvel-service: stopping");
}

// One thread keeps requests coming while this one watches the counter of dropped lines, stops the
// service and only then lets the log be read again.
TEST(Service, StoppingIsTheLastLineEvenWhenTheLogIsBehind) {
  // The log's reader pauses while clients keep the service busy: the queue
  // fills and lines are dropped. Stopped then, the service still writes
  // "stopping" once the reader reads again.
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--rate", "1000000000", "--burst", "1000000000"},
      {.readLogAfterStart = false});
  std::uint16_t udpPort = freeUdpPort();
  // A hundred requests in one write, matched by the hundred replies that the loading thread reads.
  std::string batch;
  for (int i = 0; i < 100; ++i)
    batch += "GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
             " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Cleared by this thread and read by the loading one, hence atomic.
  std::atomic<bool> busy{true};
  // The thread holds `busy`, `batch` and `service` by reference, so it must be joined before any
  // of them goes out of scope.
  std::thread load([&] {
    while (busy) {
      try {
        RawClient client(AddressFamily::IPv4, service.port());
        client.send(batch);
        client.readReplies(100, 1000);
      } catch (const std::exception&) {
        // With the service gone, the client throws. The exception must not leave the thread's
        // function, since that would end the whole test program.
        return;  // stopped
      }
    }
  });
  // Until the queue is full and lines are being dropped.
  for (int i = 0; i < 100 && scrape(service.metricsPort(), "quorvel_log_lines_dropped_total") == 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above gives up after 100 waits of 50 ms; this fails if no line had been dropped by
  // then. It is no ASSERT, because returning before the join would destroy a running thread and
  // end the program.
  EXPECT_GT(scrape(service.metricsPort(), "quorvel_log_lines_dropped_total"), 0);
  service.signal(SIGTERM);
  // Gives the service time to act on SIGTERM while its log is still unread. Resumed at once, the
  // queue might drain first, and the last line would meet no backlog.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  service.resumeLog();
  EXPECT_EQ(service.wait(), 0);
  // The loading thread may not have met an error yet; clearing the flag makes sure that join
  // returns.
  busy = false;
  load.join();
  auto lines = service.logLines();
  // The next line looks at the second entry from the end, so there must be two.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.rbegin()[1], "quorvel-service: stopping");
}

// A rolling restart behind a balancer costs no check: stopped, the service
// takes no new connection but answers every request sent to it, those the
// kernel holds unaccepted included, and closes idle connections at once.
TEST(Service, StopAnswersWhatIsUnderWayAndTakesNothingNew) {
  ServiceProcess service({"--listen", "127.0.0.1:0"});
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  const std::string request = "GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
                              " HTTP/1.1\r\nHost: x\r\n\r\n";
  // This client has had its whole reply and stays connected, so nothing is under way on it when
  // the service stops.
  RawClient idle(AddressFamily::IPv4, service.port());
  idle.send(request);
  ASSERT_EQ(countReplies(idle.readReplies(1)), 1);
  RawClient halfway(AddressFamily::IPv4, service.port());
  // Twenty bytes end inside the path, so the service has begun a request that it cannot answer
  // until the rest arrives.
  halfway.send(request.substr(0, 20));
  // Paused, the service accepts nothing itself: these wait in the kernel.
  service.signal(SIGSTOP);
  std::vector<std::unique_ptr<RawClient>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::make_unique<RawClient>(AddressFamily::IPv4, service.port()));
    queued.back()->send(request);
  }
  // A paused process does not act on SIGTERM until it is continued. The service therefore wakes up
  // with the stop already asked for and the three connections still unaccepted.
  service.signal(SIGTERM);
  service.signal(SIGCONT);

  // The only reply due was read above, so nothing but the close may follow.
  EXPECT_EQ(idle.readAll(2000), "");
  EXPECT_TRUE(idle.closedByPeer());
  // The idle connection's close, seen just before, shows that the stop has begun; by now a new
  // connection must be refused, which the constructor reports by throwing.
  EXPECT_THROW(RawClient(AddressFamily::IPv4, service.port()), std::runtime_error);
  // The rest of the request arrives after the stop began and must still be answered.
  halfway.send(request.substr(20));
  std::string reply = halfway.readAll();
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << reply;
  // The client did not ask for a close, so the service has to announce it; otherwise a balancer
  // might send another request down this connection.
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  for (auto& client : queued) EXPECT_EQ(client->readAll().substr(0, 15), "HTTP/1.1 200 OK");
  // Five in all: one for the idle client, one for the halfway one and three for those that waited
  // in the kernel. The final counts in the log must give the same number.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(receiver.receive(3000)) << "datagram " << i;
  EXPECT_EQ(service.wait(), 0);
  auto lines = service.logLines();
  // The lines below reach back to the third entry from the end.
  ASSERT_GE(lines.size(), 3u);
  // The counters die with the process; the log keeps them.
  EXPECT_EQ(lines.rbegin()[2], "quorvel-service: final counts: requests 200=5; datagrams sent 5");
  EXPECT_EQ(lines.rbegin()[1], "quorvel-service: stopping");
}

TEST(ServiceParts, RateLimiterRefillsOverTime) {
  quorvel::service::RateLimiter limiter(60, 1);  // one a second, one in reserve
  auto address = boost::asio::ip::make_address("203.0.113.7");
  // One starting time is used throughout and moved by hand, so the result does not depend on how
  // fast the test runs.
  auto start = quorvel::service::RateLimiter::Clock::now();
  EXPECT_TRUE(limiter.allow(address, start));
  // This takes the reserve; the third call at the same instant finds the bucket empty.
  EXPECT_TRUE(limiter.allow(address, start));
  EXPECT_FALSE(limiter.allow(address, start));
  // Sixty a minute make one token in 1000 ms, so exactly one is back.
  EXPECT_TRUE(limiter.allow(address, start + std::chrono::milliseconds(1000)));
  // Another address has a bucket of its own, which the calls above have not touched.
  EXPECT_TRUE(limiter.allow(boost::asio::ip::make_address("203.0.113.8"), start));
}

TEST(ServiceParts, RateLimiterTableIsBoundedAndForgetsTheLeastRecentlyUsed) {
  // Sixty a minute with nothing in reserve, IPv6 clients told apart by /64, and room for two
  // clients in the table.
  quorvel::service::RateLimiter limiter(60, 0, 64, 2);
  auto now = quorvel::service::RateLimiter::Clock::now();
  // Of three networks, each with a budget for pushing a client out.
  auto a = boost::asio::ip::make_address("192.0.2.1"),
       b = boost::asio::ip::make_address("198.51.100.2"),
       c = boost::asio::ip::make_address("203.0.113.3");
  EXPECT_TRUE(limiter.allow(a, now));
  EXPECT_TRUE(limiter.allow(b, now));
  // The call is refused and still counts as use. That is what makes b, not a, the one to go when c
  // arrives.
  EXPECT_FALSE(limiter.allow(a, now));  // a is now the most recently used
  // A full table never refuses a newcomer: b, used least recently, goes.
  EXPECT_TRUE(limiter.allow(c, now));
  // Still refused: a stayed in the table, and its empty bucket with it.
  EXPECT_FALSE(limiter.allow(a, now));
  // b was forgotten, so it comes back as a new client with a full bucket. It needs a slot itself,
  // which c now gives up.
  EXPECT_TRUE(limiter.allow(b, now));
  EXPECT_LE(limiter.trackedClients(), 2u);
}

// With no reserve every bucket holds one token. After the first address has taken it, the second
// is refused exactly when both fall into the same bucket.
TEST(ServiceParts, RateLimiterKeysIpv6ByNetwork) {
  auto now = quorvel::service::RateLimiter::Clock::now();
  struct Row {
    // Bits of an IPv6 address that name the client. The networks 1:2 and 1:3 differ only in the
    // last bits of their /64, so a prefix of 56 joins them and one of 64 keeps them apart.
    unsigned ipv6Prefix;
    const char* first;
    const char* second;
    bool shareBucket;
  } rows[] = {
      {64, "2a00:1450:1:2::1", "2a00:1450:1:2:ffff::9", true},
      {64, "2a00:1450:1:2::1", "2a00:1450:1:3::1", false},
      {56, "2a00:1450:1:2::1", "2a00:1450:1:3::1", true},
      {128, "2a00:1450:1:2::1", "2a00:1450:1:2::2", false},
      {64, "203.0.113.1", "203.0.113.2", false},  // IPv4 is keyed by address
      {64, "203.0.113.1", "::ffff:203.0.113.1", true},
  };
  for (const auto& row : rows) {
    // A new limiter for each row, since several rows use the same addresses and would find their
    // buckets empty.
    quorvel::service::RateLimiter limiter(60, 0, row.ipv6Prefix);
    EXPECT_TRUE(limiter.allow(boost::asio::ip::make_address(row.first), now));
    EXPECT_EQ(limiter.allow(boost::asio::ip::make_address(row.second), now), !row.shareBucket)
        << row.first << " " << row.second << " /" << row.ipv6Prefix;
  }
}

TEST(ServiceParts, RateLimiterEvictionBudgetBelongsToTheClientsNetwork) {
  // A table of four: each network may push out two clients at once.
  quorvel::service::RateLimiter limiter(60, 0, 64, 4);
  // All steps happen at this one instant, so no network regains any of its budget on the way.
  auto now = quorvel::service::RateLimiter::Clock::now();
  using Outcome = quorvel::service::RateLimiter::Decision::Outcome;
  // The steps share one limiter, and each relies on the table left by those before it: the first
  // four clients only fill it, and from the fifth on every newcomer has to push another out.
  struct Step {
    const char* client;
    // networkBudgetSpent is a different refusal from an empty bucket: the client is new and has
    // used nothing, but its network has already pushed out two.
    Outcome outcome;
  } steps[] = {
      {"203.0.113.1", Outcome::allowed},
      {"203.0.113.2", Outcome::allowed},
      {"203.0.113.3", Outcome::allowed},
      {"203.0.113.4", Outcome::allowed},  // the table is full
      {"203.0.113.5", Outcome::allowed},  // pushes one out
      {"203.0.113.6", Outcome::allowed},  // and another
      {"203.0.113.7", Outcome::networkBudgetSpent},
      {"198.51.100.1", Outcome::allowed},  // another /24 has its own budget
      {"2001:db8:1:1::1", Outcome::allowed},
      {"2001:db8:1:2::1", Outcome::allowed},
      {"2001:db8:1:3::1", Outcome::networkBudgetSpent},  // the same /48
      {"2001:db8:2:1::1", Outcome::allowed},
  };
  for (const auto& step : steps)
    EXPECT_EQ(limiter.take(boost::asio::ip::make_address(step.client), now).outcome, step.outcome)
        << step.client;
}

TEST(ServiceParts, RefundedTokenCanBeUsedAgain) {
  // One a minute and nothing in reserve: without the refund the second call could not pass.
  quorvel::service::RateLimiter limiter(1, 0);
  auto now = quorvel::service::RateLimiter::Clock::now();
  auto address = boost::asio::ip::make_address("203.0.113.7");
  EXPECT_TRUE(limiter.allow(address, now));
  limiter.refund(address);
  EXPECT_TRUE(limiter.allow(address, now));
  // The refund gave back one token and no more, and the call before has used it.
  EXPECT_FALSE(limiter.allow(address, now));
}

TEST(ServiceParts, ForwardedAddressesMustBeGlobalUnicast) {
  using quorvel::service::isAllowedForwardedTarget;
  for (const char* global : {"8.8.8.8", "1.1.1.1", "::ffff:8.8.8.8", "2a00:1450:4001::1",
                             "2606:4700::1111", "223.255.255.1"})
    EXPECT_TRUE(isAllowedForwardedTarget(boost::asio::ip::make_address(global), {})) << global;
  for (const char* special : {"0.1.2.3",     "10.0.0.1",      "100.64.0.1",      "127.0.0.1",
                              "169.254.0.1", "172.16.0.1",    "172.31.255.255",  "192.0.0.8",
                              "192.0.2.1",   "192.168.0.1",   "198.18.0.1",      "198.51.100.1",
                              "203.0.113.1", "224.0.0.1",     "240.0.0.1",       "255.255.255.255",
                              "::",          "::1",           "::ffff:10.0.0.1", "fe80::1",
                              "fc00::1",     "fd12:3456::1",  "ff02::1",         "2001:db8::1",
                              "2001::1",     "2002:a00:1::1", "3fff::1",         "64:ff9b::a00:1"})
    EXPECT_FALSE(isAllowedForwardedTarget(boost::asio::ip::make_address(special), {})) << special;
  // The operator may add networks, but never a group or nobody.
  std::vector<quorvel::service::IpNetwork> extra = {quorvel::service::parseIpNetwork("10.0.0.0/8"),
                                                    quorvel::service::parseIpNetwork("0.0.0.0/0")};
  // A private address is refused without extra networks, as shown above, and passes once the
  // operator's list covers it.
  EXPECT_TRUE(isAllowedForwardedTarget(boost::asio::ip::make_address("10.2.3.4"), extra));
  for (const char* never : {"224.0.0.1", "255.255.255.255", "0.0.0.0"})
    EXPECT_FALSE(isAllowedForwardedTarget(boost::asio::ip::make_address(never), extra)) << never;
}

TEST(ServiceParts, NetworksContainTheirAddressesToTheBit) {
  struct Row {
    const char* network;
    const char* address;
    bool contained;
  } rows[] = {
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // one family only
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"192.168.4.0/22", "192.168.7.1", true},
      {"192.168.4.0/22", "192.168.8.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "::ffff:127.1.2.3", true},  // the mapped form is the IPv4 address
      {"::/0", "2a00:1450::1", true},
      {"::/0", "8.8.8.8", false},
      {"2001:db8:abcd::/48", "2001:db8:abcd:ffff::1", true},
      {"2001:db8:abcd::/48", "2001:db8:abce::1", false},
      {"2001:db8:ab00::/41", "2001:db8:ab7f::1", true},  // a prefix inside a byte
      {"2001:db8:ab00::/41", "2001:db8:ab80::1", false},
      {"2001:db8::1", "2001:db8::1", true},
      {"2001:db8::1", "2001:db8::2", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(quorvel::service::parseIpNetwork(row.network)
                  .contains(boost::asio::ip::make_address(row.address)),
              row.contained)
        << row.network << " " << row.address;
}

// The nearest proxy appends its entry at the end, so only the last entry of the last line is its
// word; whatever stands before may come from the client.
TEST(ServiceParts, LastValueOfTheNamedHeaderCounts) {
  using quorvel::service::forwardedClient;
  using quorvel::service::ForwardingHeader;
  struct Row {
    ForwardingHeader header;
    // The header's lines in the order received. The views point to string literals, which outlive
    // the test.
    std::vector<std::string_view> lines;
    const char* expected;  // nullptr: no address
  } rows[] = {
      {ForwardingHeader::xForwardedFor, {"8.8.8.8"}, "8.8.8.8"},
      {ForwardingHeader::xForwardedFor, {"1.1.1.1, 8.8.8.8"}, "8.8.8.8"},
      {ForwardingHeader::xForwardedFor, {"8.8.4.4", "1.1.1.1, 8.8.8.8"}, "8.8.8.8"},
      {ForwardingHeader::xForwardedFor, {"8.8.8.8:4711"}, "8.8.8.8"},
      {ForwardingHeader::xForwardedFor, {"[2a00:1450::1]:80"}, "2a00:1450::1"},
      {ForwardingHeader::xForwardedFor, {"::ffff:8.8.8.8"}, "8.8.8.8"},
      {ForwardingHeader::xForwardedFor, {"8.8.8.8, "}, nullptr},
      {ForwardingHeader::xForwardedFor, {"fe80::1%lo"}, nullptr},
      {ForwardingHeader::xForwardedFor, {}, nullptr},
      {ForwardingHeader::forwarded,
       {"for=1.1.1.1", "For=\"[2a00:1450::1]:80\";proto=http"},
       "2a00:1450::1"},
      {ForwardingHeader::forwarded, {"proto=http;for=8.8.8.8"}, "8.8.8.8"},
      {ForwardingHeader::forwarded, {"for=8.8.8.8, for=_hidden"}, nullptr},
      {ForwardingHeader::forwarded, {"for=\"[fe80::1%25lo]\""}, nullptr},
  };
  for (const auto& row : rows) {
    auto got = forwardedClient(row.header, row.lines);
    // The row without any lines is among those expecting nothing, so the message must check for a
    // last line before it prints one.
    if (row.expected)
      EXPECT_EQ(got, boost::asio::ip::make_address(row.expected)) << row.expected;
    else
      EXPECT_FALSE(got) << (row.lines.empty() ? "" : row.lines.back());
  }
}

// Stands in the table for a connection and only notes that the table chose to evict it. It does
// not take itself out, so a test decides when, or whether, remove follows.
struct TableConnection : quorvel::service::Evictable {
  bool evicted = false;
  void evict() override { evicted = true; }
  void closeIfIdle(bool) override {}
};

TEST(ServiceParts, ConnectionTableCountsPerNetworkAndEvictsTheLongestWaiting) {
  using quorvel::service::ConnectionTable;
  // Each cap is small enough to be reached by two or three connections, so every kind of refusal
  // can be brought about in turn.
  ConnectionTable table({.total = 3, .perAddress = 2, .perNetwork = 2, .ipv6Prefix = 64});
  auto a1 = boost::asio::ip::make_address("2a00:1450:1:2::1"),
       a2 = boost::asio::ip::make_address("2a00:1450:1:2::2"),
       b = boost::asio::ip::make_address("2a00:1450:1:3::1");
  TableConnection first, second, third;
  // admit only decides, and evicts where it must; the slot is taken by add. A connection is
  // therefore added only after admit has let it in.
  ASSERT_EQ(table.admit(a1, false), ConnectionTable::Admission::admitted);
  table.add(first, a1, false);
  ASSERT_EQ(table.admit(a2, false), ConnectionTable::Admission::admitted);
  table.add(second, a2, false);
  // A connection counts as waiting from the moment it is added. Busy ones are never chosen for
  // eviction, so marking both leaves nobody to make room.
  table.markBusy(first);
  table.markBusy(second);
  // Another address of the same /64 is the same client network: at its cap,
  // with nobody there waiting, it is refused.
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("2a00:1450:1:2::3"), false),
            ConnectionTable::Admission::tooManyFromNetwork);
  // The second argument lifts the caps that refused the call before. No add follows, so this
  // admission takes no slot.
  EXPECT_EQ(table.admit(a1, true), ConnectionTable::Admission::admitted);  // a trusted proxy
  ASSERT_EQ(table.admit(b, false), ConnectionTable::Admission::admitted);
  table.add(third, b, false);
  table.markBusy(third);
  // Full: the second is the one waiting.
  table.markWaiting(second);
  EXPECT_EQ(table.admit(b, false), ConnectionTable::Admission::admitted);
  EXPECT_FALSE(first.evicted);
  EXPECT_TRUE(second.evicted);
  EXPECT_FALSE(third.evicted);
  // The evicted connection's slot is free at once and not only when the connection ends; otherwise
  // this would still be 3.
  EXPECT_EQ(table.open(), 2u);
  table.remove(second);  // its end comes later and changes nothing
  EXPECT_EQ(table.open(), 2u);
  TableConnection fourth;
  table.add(fourth, b, false);
  table.markBusy(fourth);
  // b now has two busy connections and is at the cap of its address and of its /64; the address is
  // what gets reported.
  EXPECT_EQ(table.admit(b, false), ConnectionTable::Admission::tooManyFromAddress);
  // Only `first` is left in a2's /64, so no cap of its own stands in the way: it is the total of 3
  // that refuses it.
  EXPECT_EQ(table.admit(a2, false), ConnectionTable::Admission::full);  // nobody is waiting
  // `second` is not removed again: it was taken out above, and the count must reach 0 without it.
  table.remove(first);
  table.remove(third);
  table.remove(fourth);
  EXPECT_EQ(table.open(), 0u);
}

TEST(ServiceParts, ConnectionTableEvictsWriteBlockedFirstThenFromTheMostCrowdedNetwork) {
  using quorvel::service::ConnectionTable;
  using quorvel::service::Evictable;
  // The caps per address and network are out of reach, so each eviction below is caused by the
  // total of 6 alone.
  ConnectionTable table({.total = 6, .perAddress = 10, .perNetwork = 10, .ipv4Prefix = 24});
  auto crowd = boost::asio::ip::make_address("198.51.100.1"),
       lone = boost::asio::ip::make_address("203.0.113.1");
  TableConnection loneWaiting, crowded[4], blocked;
  table.add(loneWaiting, lone, false);  // waiting longest of all
  // With these four, one from `lone` before them and one after, all six slots are taken.
  for (auto& connection : crowded) table.add(connection, crowd, false);
  table.add(blocked, lone, false);
  table.markWriteBlocked(blocked);
  // First the one whose reply is not taken, though its network is small.
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("192.0.2.1"), false),
            ConnectionTable::Admission::admitted);
  EXPECT_TRUE(blocked.evicted);
  TableConnection newcomer;
  table.add(newcomer, boost::asio::ip::make_address("192.0.2.1"), false);
  // Then the longest waiting of the network that holds the most slots.
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("192.0.2.2"), false),
            ConnectionTable::Admission::admitted);
  // It has waited longest of all, but its /24 holds one slot against the crowd's four, and the
  // size of the network is weighed first.
  EXPECT_FALSE(loneWaiting.evicted);
  EXPECT_TRUE(crowded[0].evicted);
  // One newcomer costs one connection: the next in the crowd keeps its slot.
  EXPECT_FALSE(crowded[1].evicted);
}

TEST(ServiceParts, ConnectionTableEvictsIdleBeforeARequestUnderWay) {
  using quorvel::service::ConnectionTable;
  ConnectionTable table({.total = 3, .perAddress = 10, .perNetwork = 10, .ipv4Prefix = 24});
  TableConnection reading, idle[2], newcomers[2];
  // Of three networks alike, the one with part of a request has waited longest.
  table.add(reading, boost::asio::ip::make_address("192.0.2.1"), false);
  // Reading is a state between waiting and busy: part of a request has arrived. Such a connection
  // can be evicted, but only after the idle ones.
  table.markReading(reading);
  table.add(idle[0], boost::asio::ip::make_address("198.51.100.1"), false);
  table.add(idle[1], boost::asio::ip::make_address("203.0.113.1"), false);
  // The table is full at the start of each pass, so each admission has to free a slot, and the
  // idle connections go in the order they were added.
  for (int newcomer = 0; newcomer < 2; ++newcomer) {
    EXPECT_EQ(table.admit(boost::asio::ip::make_address("192.0.3.1"), false),
              ConnectionTable::Admission::admitted);
    EXPECT_TRUE(idle[newcomer].evicted);
    EXPECT_FALSE(reading.evicted) << newcomer;
    // The newcomer takes the slot and is being answered.
    table.add(newcomers[newcomer], boost::asio::ip::make_address("192.0.3.1"), false);
    // Busy, the newcomer cannot be chosen in the next pass, which leaves the choice between the
    // idle and the reading one.
    table.markBusy(newcomers[newcomer]);
  }
  // With no idle one left, it goes too.
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("192.0.3.1"), false),
            ConnectionTable::Admission::admitted);
  // Both newcomers are busy, so this is the only connection left that can be evicted.
  EXPECT_TRUE(reading.evicted);
}

TEST(ServiceParts, ConnectionTableNetworkAtItsCapMakesRoomFromWithin) {
  using quorvel::service::ConnectionTable;
  // The total of 100 is never reached, so only the caps per address and network act here.
  ConnectionTable table({.total = 100,
                         .perAddress = 2,
                         .perNetwork = 3,
                         .per56 = 4,
                         .per48 = 5,
                         .ipv4Prefix = 24,
                         .ipv6Prefix = 64});
  // IPv4: two addresses fill their /24; a neighbour there pushes out the oldest.
  TableConnection v4[3];
  const char* v4Sources[] = {"198.51.100.1", "198.51.100.1", "198.51.100.2"};
  // Two from .1 and one from .2 reach the /24's cap of 3 while the newcomer .3 has none. The slot
  // it gets was held by another address of the same network.
  for (int i = 0; i < 3; ++i) table.add(v4[i], boost::asio::ip::make_address(v4Sources[i]), false);
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("198.51.100.3"), false),
            ConnectionTable::Admission::admitted);
  EXPECT_TRUE(v4[0].evicted);
  EXPECT_FALSE(v4[1].evicted);
  // IPv6: one /64 each, five /64s of one /56 and /48: the /56 caps at 4.
  TableConnection v6[4];
  // The loop's number is in the low byte of the fourth group, so the four /64s share a /56. Each
  // /64 holds one of its 3 slots and the /48 holds 4 of 5; only the /56 is full when 0:4 asks.
  for (int i = 0; i < 4; ++i)
    table.add(v6[i], boost::asio::ip::make_address("2a00:1450:0:" + std::to_string(i) + "::1"),
              false);
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("2a00:1450:0:4::1"), false),
            ConnectionTable::Admission::admitted);
  EXPECT_TRUE(v6[0].evicted);
  // An address at its own cap is refused: it is one client.
  TableConnection own[2];
  for (auto& connection : own)
    table.add(connection, boost::asio::ip::make_address("203.0.113.9"), false);
  // Both of its connections are waiting and could be evicted, yet the address gains nothing by
  // opening a third.
  EXPECT_EQ(table.admit(boost::asio::ip::make_address("203.0.113.9"), false),
            ConnectionTable::Admission::tooManyFromAddress);
}

// GET ?u=connecttcp=PORT: one connection attempt to the requester's own
// address and PORT, and the answer says what it found.
std::string requestConnection(AddressFamily family, std::uint16_t servicePort,
                              std::uint16_t tcpPort, const std::string& extraHeaders = "") {
  RawClient client(family, servicePort);
  // "Connection: close" lets the read end with the reply. `extraHeaders` must consist of whole
  // lines, each with its line end, because the closing empty line follows directly.
  client.send("GET /cgi-bin/brennix.cgi?u=connecttcp=" + std::to_string(tcpPort) +
              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders + "\r\n");
  // Longer than the service spends on an attempt that gets no answer, which the test below holds
  // to under 8 seconds, so this read does not give up first.
  return client.readAll(10000);
}

// Three targets in each family lead to the three answers: one that listens, a port that is closed
// and one that has stopped answering.
TEST(ServiceConnectionCheck, TriesTheRequesterOnceAndSaysWhatItFound) {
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
    ConnectionTarget listening(row.family);
    std::string accepted =
        requestConnection(row.family, service.port(row.listen), listening.port());
    EXPECT_NE(accepted.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << accepted;
    EXPECT_NE(accepted.find("\r\n\r\nTCP connection to " + row.where + ":" +
                            std::to_string(listening.port()) + ": accepted"),
              std::string::npos)
        << accepted;
    EXPECT_TRUE(listening.connectionArrived(1000));
    // The first arrival was taken by the line above, so a second one here would be a repeated
    // attempt.
    EXPECT_FALSE(listening.connectionArrived(300)) << "one attempt only";

    std::uint16_t closed = closedTcpPort();
    std::string refused = requestConnection(row.family, service.port(row.listen), closed);
    EXPECT_NE(refused.find("\r\n\r\nTCP connection to " + row.where + ":" + std::to_string(closed) +
                           ": refused"),
              std::string::npos)
        << refused;

    ConnectionTarget silent(row.family);
    // The target gives neither an acceptance nor a refusal from here on, so only the service's own
    // time limit can end the attempt.
    silent.stopAnswering();
    auto started = std::chrono::steady_clock::now();
    std::string timedOut = requestConnection(row.family, service.port(row.listen), silent.port());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(timedOut.find("\r\n\r\nTCP connection to " + row.where + ":" +
                            std::to_string(silent.port()) + ": timed out"),
              std::string::npos)
        << timedOut;
    EXPECT_LT(took, std::chrono::seconds(8)) << "the attempt is bounded";
  }
  EXPECT_TRUE(service.waitForLogLine("connected to 127.0.0.1:"));
  std::string metrics = metricsGet(service.metricsPort(), "/metrics");
  // Three attempts in each of two families: the refused and the timed out ones count as well.
  EXPECT_EQ(metricValue(metrics, "quorvel_tcp_connection_attempts_total"), 6) << metrics;
  // A connection check must not send a datagram on the side.
  EXPECT_EQ(metricValue(metrics, "quorvel_datagrams_sent_total"), 0) << metrics;
}

// The attempt goes where a datagram would: to the client a trusted proxy
// names, never to the proxy, and to nobody when the named client is no
// public host. Other addresses never appear in the request at all.
TEST(ServiceConnectionCheck, ConnectsToNoAddressButTheRequesters) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--trusted-proxy",
                          "127.0.0.1", "--allow-forwarded-network", "::1/128"},
                         {.loopbackIsInternet = false});
  std::uint16_t port = closedTcpPort();
  // One port number in both families, so that an attempt at either loopback address is seen,
  // whichever the service picks.
  ConnectionTarget v4(AddressFamily::IPv4, port), v6(AddressFamily::IPv6, port);
  // The proxy names ::1: the attempt goes there, and not to the proxy.
  std::string named =
      requestConnection(AddressFamily::IPv4, service.port(0), port, "X-Forwarded-For: ::1\r\n");
  EXPECT_NE(named.find("TCP connection to [::1]:" + std::to_string(port) + ": accepted"),
            std::string::npos)
      << named;
  EXPECT_TRUE(v6.connectionArrived(1000));
  EXPECT_FALSE(v4.connectionArrived(200));
  struct Row {
    const char* name;
    AddressFamily family;
    // Position of the --listen option, which has to fit `family`: 0 is the trusted proxy's side, 1
    // the untrusted one.
    std::size_t listen;
    std::string header;
    std::string status;
  } rows[] = {
      {"named host's own address", AddressFamily::IPv4, 0, "X-Forwarded-For: 127.0.0.1\r\n",
       "HTTP/1.1 400"},
      {"named private address", AddressFamily::IPv4, 0, "X-Forwarded-For: 10.1.2.3\r\n",
       "HTTP/1.1 400"},
      {"named group", AddressFamily::IPv4, 0, "X-Forwarded-For: 224.0.0.1\r\n", "HTTP/1.1 400"},
      {"no address named", AddressFamily::IPv4, 0, "", "HTTP/1.1 400"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reply = requestConnection(row.family, service.port(row.listen), port, row.header);
    EXPECT_EQ(reply.substr(0, 12), row.status) << reply;
  }
  // Looked at once for all rows, since they share the port; the time spent here also covers the
  // IPv6 target below.
  EXPECT_FALSE(v4.connectionArrived(300));
  EXPECT_FALSE(v6.connectionArrived(0));
  // An untrusted peer's header counts for nothing: the peer itself is tried.
  std::string untrusted =
      requestConnection(AddressFamily::IPv6, service.port(1), port, "X-Forwarded-For: 8.8.8.8\r\n");
  EXPECT_NE(untrusted.find("TCP connection to [::1]:" + std::to_string(port) + ": accepted"),
            std::string::npos)
      << untrusted;
  EXPECT_TRUE(v6.connectionArrived(1000));
  EXPECT_FALSE(v4.connectionArrived(200));
  // A target in the query is refused as malformed, whatever it names.
  for (const char* query : {"u=connecttcp=80&to=8.8.8.8", "to=8.8.8.8&u=connecttcp=80",
                            "u=connecttcp=8.8.8.8:80", "u=connecttcp=0", "u=connecttcp=65536"}) {
    RawClient client(AddressFamily::IPv4, service.port(0));
    // The header names ::1, which is allowed and was connected to above. The 400 can therefore
    // only be due to the query.
    client.send(std::string("GET /cgi-bin/brennix.cgi?") + query +
                " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: ::1\r\n\r\n");
    EXPECT_EQ(client.readReplies(1).substr(0, 12), "HTTP/1.1 400") << query;
  }
  // All five queries came with ::1 as the client, so this is where an attempt would have arrived.
  EXPECT_FALSE(v6.connectionArrived(200));
}

}  // namespace
