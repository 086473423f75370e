// SPDX-License-Identifier: Apache-2.0
// The real quorvel-service on a listener for PROXY-protocol load balancers:
// hand-written headers of both versions, and a real HAProxy in front.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "support/ConnectionTarget.h"
#include "support/HaproxyProcess.h"
#include "support/MetricsScrape.h"
#include "support/ProgramRunner.h"
#include "support/RawClient.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

using sys::AddressFamily;

// Loopback stands for the internet here: a balancer's clients are on it.
const std::vector<std::string> kProxyListener = {"--listen-proxy",
                                                 "127.0.0.1:0",
                                                 "--proxy-from",
                                                 "127.0.0.1,::1",
                                                 "--allow-forwarded-network",
                                                 "127.0.0.0/8",
                                                 "--allow-forwarded-network",
                                                 "::1/128"};

std::string proxyV2(unsigned command, unsigned family, const std::string& addresses) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += static_cast<char>(0x20 | command);
  header += static_cast<char>(family);
  header += static_cast<char>(addresses.size() >> 8);
  header += static_cast<char>(addresses.size() & 0xFF);
  return header + addresses;
}

// Source, destination, source port, destination port.
const std::string kV2Tcp4Loopback("\x7F\0\0\x01\x7F\0\0\x01\x13\x88\0\x50", 12);
const std::string kV2Tcp6Loopback = std::string(15, '\0') + "\x01" + std::string(15, '\0') +
                                    "\x01" + std::string("\x13\x88\0\x50", 4);

TEST(ServiceProxy, ProxyHeaderNamesTheClient) {
  ServiceProcess service(kProxyListener);
  struct Row {
    const char* name;
    std::string header;
    std::string status;  // empty: closed without a reply
    std::optional<AddressFamily> datagram;
  } rows[] = {
      {"v1 TCP4", "PROXY TCP4 127.0.0.1 127.0.0.1 5000 80\r\n", "HTTP/1.1 200",
       AddressFamily::IPv4},
      {"v1 TCP6", "PROXY TCP6 ::1 ::1 5000 80\r\n", "HTTP/1.1 200", AddressFamily::IPv6},
      {"v1 UNKNOWN: the balancer itself", "PROXY UNKNOWN\r\n", "HTTP/1.1 200", AddressFamily::IPv4},
      {"v2 TCP4", proxyV2(1, 0x11, kV2Tcp4Loopback), "HTTP/1.1 200", AddressFamily::IPv4},
      {"v2 TCP6", proxyV2(1, 0x21, kV2Tcp6Loopback), "HTTP/1.1 200", AddressFamily::IPv6},
      {"v2 TCP6 with a TLV after the addresses",
       proxyV2(1, 0x21,
               kV2Tcp6Loopback + std::string("\x04\0\x02"
                                             "ab",
                                             5)),
       "HTTP/1.1 200", AddressFamily::IPv6},
      {"v2 LOCAL: the balancer's own check", proxyV2(0, 0x00, ""), "HTTP/1.1 200",
       AddressFamily::IPv4},
      {"v1 private client", "PROXY TCP4 10.1.2.3 127.0.0.1 5000 80\r\n", "HTTP/1.1 400",
       std::nullopt},
      {"v2 TCP6 too short for its addresses", proxyV2(1, 0x21, kV2Tcp4Loopback), "", std::nullopt},
      {"v1 family and address disagree", "PROXY TCP4 ::1 ::1 5000 80\r\n", "", std::nullopt},
      {"v1 line too long", "PROXY TCP4 " + std::string(120, '1') + "\r\n", "", std::nullopt},
      {"no header", "", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver v4(AddressFamily::IPv4, udpPort), v6(AddressFamily::IPv6, udpPort);
    RawClient client(AddressFamily::IPv4, service.port());
    client.send(row.header + "GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
                " HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string reply = client.readAll();
    // Every row ends in the service's close: a reply with "Connection: close",
    // or a refusal. Silence until the read gives up is neither.
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(reply.substr(0, 12), row.status.substr(0, 12)) << reply;
    EXPECT_EQ(v4.receive(row.datagram == AddressFamily::IPv4 ? 3000 : 100).has_value(),
              row.datagram == AddressFamily::IPv4);
    EXPECT_EQ(v6.receive(row.datagram == AddressFamily::IPv6 ? 3000 : 0).has_value(),
              row.datagram == AddressFamily::IPv6);
  }
}

TEST(ServiceProxy, BehindARealHaproxy) {
  if (HaproxyProcess::program().empty()) GTEST_SKIP() << "haproxy is not installed";
  // Every connection comes from the balancer: it is held to no per-peer cap.
  ServiceProcess service([] {
    auto arguments = kProxyListener;
    arguments.insert(arguments.end(), {"--max-connections-per-address", "1"});
    return arguments;
  }());
  struct Row {
    const char* serverOptions;
    AddressFamily client;
    std::string where;
  } rows[] = {
      {"send-proxy-v2", AddressFamily::IPv4, "127.0.0.1"},
      {"send-proxy-v2", AddressFamily::IPv6, "[::1]"},
      {"send-proxy", AddressFamily::IPv4, "127.0.0.1"},
      {"send-proxy", AddressFamily::IPv6, "[::1]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.serverOptions) + " " + row.where);
    // The last row's connections are gone before this one counts its own.
    ASSERT_TRUE(waitForMetric(service.metricsPort(), "quorvel_connections_open", 0));
    HaproxyProcess haproxy(service.port(), row.serverOptions);
    // Another client holds a connection: two from the balancer, one per client.
    auto other = row.client == AddressFamily::IPv4 ? AddressFamily::IPv6 : AddressFamily::IPv4;
    RawClient held(other, haproxy.port(other));
    held.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(held.readReplies(1).substr(0, 12), "HTTP/1.1 404");
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver receiver(row.client, udpPort);
    // A header the client writes itself changes nothing.
    std::string reply = requestDatagram(row.client, haproxy.port(row.client), udpPort,
                                        "X-Forwarded-For: 8.8.8.8\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
    EXPECT_NE(reply.find("UDP datagram sent to " + row.where + ":" + std::to_string(udpPort)),
              std::string::npos)
        << reply;
    EXPECT_TRUE(receiver.receive(3000));
  }
}

TEST(ServiceProxy, ClientsChurnedThroughTheBalancerLockNoNewcomerOut) {
  if (HaproxyProcess::program().empty()) GTEST_SKIP() << "haproxy is not installed";
  // Every client comes through the balancer, so all have the same TCP peer.
  // An attacker names new client networks one after another: a full rate
  // table forgets a client for each, and that must not leave a new user
  // behind the same balancer with a 429.
  struct Variant {
    const char* name;
    std::vector<std::string> listener;
    const char* serverOptions;
    const char* mode;
    const char* backendLines;
  } variants[] = {
      {"PROXY protocol",
       {"--listen-proxy", "127.0.0.1:0", "--proxy-from", "127.0.0.1"},
       "send-proxy-v2",
       "tcp",
       ""},
      {"X-Forwarded-For",
       {"--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1"},
       "",
       "http",
       "  option forwardfor\n"},
  };
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.name);
    ServiceProcess service(withArguments(variant.listener, {"--rate-table-size", "100"}));
    HaproxyProcess haproxy(service.port(), variant.serverOptions, variant.mode,
                           variant.backendLines);
    std::uint16_t attackPort = freeUdpPort(), userPort = freeUdpPort();
    auto ask = [&](const std::string& source, std::uint16_t udpPort) {
      RawClient client(source, haproxy.port(AddressFamily::IPv4));
      client.send("GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
                  " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      return client.readAll().substr(0, 12);
    };
    // Each attacking client from a /24 of its own: the table fills, then
    // every newcomer pushes an old client out.
    int attacker = 0;
    auto attack = [&](int clients) {
      for (int i = 0; i < clients; ++i, ++attacker)
        ask("127.1." + std::to_string(attacker % 250) + "." + std::to_string(1 + attacker / 250),
            attackPort);
    };
    attack(200);
    UdpReceiver user(AddressFamily::IPv4, userPort);
    int served = 0;
    const int kUsers = 10;
    for (int i = 0; i < kUsers; ++i) {
      attack(20);
      std::string status = ask("127.2." + std::to_string(i) + ".1", userPort);
      EXPECT_EQ(status, "HTTP/1.1 200") << "new user " << i;
      served += status == "HTTP/1.1 200" && user.receive(3000).has_value();
    }
    EXPECT_EQ(served, kUsers);
  }
}

TEST(ServiceProxy, ClientsBehindTheBalancerKeepTheirCaps) {
  auto arguments = kProxyListener;
  arguments.insert(arguments.end(), {"--max-connections-per-address", "2"});
  ServiceProcess service(arguments);
  struct Step {
    const char* client;
    bool admitted;
  } steps[] = {{"127.0.0.5", true}, {"127.0.0.5", true}, {"127.0.0.5", false}, {"127.0.0.6", true}};
  std::vector<std::unique_ptr<RawClient>> open;
  for (const auto& step : steps) {
    open.push_back(std::make_unique<RawClient>(AddressFamily::IPv4, service.port()));
    open.back()->send("PROXY TCP4 " + std::string(step.client) +
                      " 127.0.0.1 5000 80\r\nGET /x HTTP/1.1\r\n\r\n");
    std::string reply = open.back()->readReplies(1);
    EXPECT_EQ(reply.substr(0, 12) == "HTTP/1.1 404", step.admitted)
        << step.client << " #" << open.size();
    if (!step.admitted) {
      EXPECT_TRUE(open.back()->closedByPeer()) << "refused, yet not closed";
    }
  }
}

TEST(ServiceProxy, AProxyListenerNeedsTheBalancersNamed) {
  ProgramRun run = runProgram("quorvel-service", {"--listen-proxy", "127.0.0.1:0"});
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_NE(run.output.find("--listen-proxy needs --proxy-from"), std::string::npos) << run.output;
}

TEST(ServiceProxy, HeadersThatNameNoClientCountAgainstTheBalancer) {
  // UNKNOWN, LOCAL, a Unix socket or a datagram socket: the connection is the
  // balancer's own, and the balancer's caps hold it.
  const std::string kUnix = proxyV2(1, 0x31, std::string(216, 'u'));
  const std::string kUdp4 = proxyV2(1, 0x12, kV2Tcp4Loopback);
  struct Row {
    const char* name;
    std::string header;
  } rows[] = {{"v1 UNKNOWN", "PROXY UNKNOWN\r\n"},
              {"v2 LOCAL", proxyV2(0, 0x00, "")},
              {"v2 AF_UNIX", kUnix},
              {"v2 DGRAM", kUdp4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceProcess service({"--listen-proxy", "127.0.0.1:0", "--proxy-from", "127.0.0.2",
                            "--max-connections-per-address", "2"});
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 3; ++i) {
      open.push_back(std::make_unique<RawClient>("127.0.0.2", service.port()));
      open.back()->send(row.header + "GET /x HTTP/1.1\r\n\r\n");
      EXPECT_EQ(open.back()->readReplies(1).substr(0, 12) == "HTTP/1.1 404", i < 2) << i;
    }
    // A client the balancer names counts for itself.
    RawClient named("127.0.0.2", service.port());
    named.send("PROXY TCP4 127.0.0.7 127.0.0.1 5000 80\r\nGET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(named.readReplies(1).substr(0, 12), "HTTP/1.1 404");
  }
}

// A connection check behind a balancer goes to the client its PROXY header
// names: never to the balancer, never to what the client writes itself,
// and nowhere when the named client is no public host.
TEST(ServiceProxy, ConnectionChecksGoOnlyToTheClientTheHeaderNames) {
  ServiceProcess service(kProxyListener);
  std::uint16_t port = closedTcpPort();
  ConnectionTarget v4(AddressFamily::IPv4, port), v6(AddressFamily::IPv6, port);
  auto request = [&](std::uint16_t servicePort, AddressFamily family, const std::string& header) {
    RawClient client(family, servicePort);
    client.send(header + "GET /cgi-bin/brennix.cgi?u=connecttcp=" + std::to_string(port) +
                " HTTP/1.1\r\nConnection: close\r\nX-Forwarded-For: 8.8.8.8\r\n\r\n");
    return client.readAll(10000);
  };
  struct Row {
    const char* name;
    std::string header;  // empty: through a real HAProxy with `haproxy`'s option
    const char* haproxy;
    AddressFamily client;  // HAProxy's client; the hand-written header comes over IPv4
    std::string status;
    std::optional<AddressFamily> attempt;
  } rows[] = {
      {"v2 TCP6 over an IPv4 connection", proxyV2(1, 0x21, kV2Tcp6Loopback), nullptr,
       AddressFamily::IPv4, "HTTP/1.1 200", AddressFamily::IPv6},
      {"v2 TCP4", proxyV2(1, 0x11, kV2Tcp4Loopback), nullptr, AddressFamily::IPv4, "HTTP/1.1 200",
       AddressFamily::IPv4},
      {"v1 private client", "PROXY TCP4 10.1.2.3 127.0.0.1 5000 80\r\n", nullptr,
       AddressFamily::IPv4, "HTTP/1.1 400", std::nullopt},
      {"HAProxy send-proxy-v2, IPv4 client", "", "send-proxy-v2", AddressFamily::IPv4,
       "HTTP/1.1 200", AddressFamily::IPv4},
      {"HAProxy send-proxy-v2, IPv6 client", "", "send-proxy-v2", AddressFamily::IPv6,
       "HTTP/1.1 200", AddressFamily::IPv6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reply;
    if (row.haproxy) {
      if (HaproxyProcess::program().empty()) continue;  // the hand-written rows still count
      HaproxyProcess haproxy(service.port(), row.haproxy);
      reply = request(haproxy.port(row.client), row.client, "");
    } else {
      // The balancer's own connection comes from IPv4 loopback.
      reply = request(service.port(), AddressFamily::IPv4, row.header);
    }
    EXPECT_EQ(reply.substr(0, 12), row.status) << reply;
    if (row.attempt) {
      EXPECT_NE(reply.find(std::string("TCP connection to ") +
                           (*row.attempt == AddressFamily::IPv4 ? "127.0.0.1" : "[::1]") + ":" +
                           std::to_string(port) + ": accepted"),
                std::string::npos)
          << reply;
    }
    EXPECT_EQ(v4.connectionArrived(row.attempt == AddressFamily::IPv4 ? 3000 : 200),
              row.attempt == AddressFamily::IPv4);
    EXPECT_EQ(v6.connectionArrived(row.attempt == AddressFamily::IPv6 ? 3000 : 0),
              row.attempt == AddressFamily::IPv6);
  }
}

// A range is asked port by port, and behind a balancer each request of it is
// held like any other: datagrams and connection attempts only to the client
// its PROXY v2 header names, whatever the request writes, and the client's
// rate as ever. A 429 says when the next one would be served, and it is.
// Stating the range cap sends nothing and costs no token.
TEST(ServiceProxy, ARangeGoesOnlyToTheNamedClientWithinItsRate) {
  if (HaproxyProcess::program().empty()) GTEST_SKIP() << "haproxy is not installed";
  // One datagram in 3 s, three at once.
  ServiceProcess service(
      withArguments(kProxyListener, {"--rate", "20", "--burst", "2", "--range-ports", "4"}));
  HaproxyProcess haproxy(service.port(), "send-proxy-v2");
  for (AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
    const std::string where = family == AddressFamily::IPv4 ? "127.0.0.1" : "[::1]";
    SCOPED_TRACE(where);
    auto ask = [&](const std::string& query) {
      RawClient client(family, haproxy.port(family));
      client.send("GET /cgi-bin/brennix.cgi?" + query +
                  " HTTP/1.1\r\nConnection: close\r\nX-Forwarded-For: 8.8.8.8\r\n\r\n");
      return client.readAll(10000);
    };
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 4; ++i) ports.push_back(freeUdpPort());
    std::vector<std::unique_ptr<UdpReceiver>> own, other;
    auto otherFamily = family == AddressFamily::IPv4 ? AddressFamily::IPv6 : AddressFamily::IPv4;
    for (std::uint16_t port : ports) {
      own.push_back(std::make_unique<UdpReceiver>(family, port));
      other.push_back(std::make_unique<UdpReceiver>(otherFamily, port));
    }
    // More limits questions than the client's tokens: none is refused.
    for (int i = 0; i < 5; ++i) {
      std::string limits = ask("u=limits");
      EXPECT_EQ(limits.substr(0, 12), "HTTP/1.1 200") << limits;
      EXPECT_NE(limits.find("\r\n\r\nrange-ports=4\n"), std::string::npos) << limits;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      std::string reply = ask("u=sendudp=" + std::to_string(ports[i]));
      EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
      EXPECT_NE(reply.find("UDP datagram sent to " + where + ":" + std::to_string(ports[i])),
                std::string::npos)
          << reply;
      EXPECT_TRUE(own[i]->receive(3000)) << ports[i];
    }
    // The bucket is empty: a connection attempt is held by the same rate.
    std::uint16_t tcpPort = closedTcpPort();
    ConnectionTarget target(family, tcpPort);
    std::string limited = ask("u=connecttcp=" + std::to_string(tcpPort));
    EXPECT_EQ(limited.substr(0, 12), "HTTP/1.1 429") << limited;
    std::smatch retryAfter;
    ASSERT_TRUE(std::regex_search(limited, retryAfter, std::regex("\r\nRetry-After: ([123])\r\n")))
        << limited;
    // Read now: the match points into `limited`, which is asked again below.
    const int waitSeconds = std::stoi(retryAfter[1]);
    EXPECT_FALSE(target.connectionArrived(500));
    limited = ask("u=sendudp=" + std::to_string(ports[3]));
    EXPECT_EQ(limited.substr(0, 12), "HTTP/1.1 429") << limited;
    EXPECT_FALSE(own[3]->receive(300));
    // Waiting as told is enough.
    std::this_thread::sleep_for(std::chrono::seconds(waitSeconds));
    std::string served = ask("u=sendudp=" + std::to_string(ports[3]));
    EXPECT_EQ(served.substr(0, 12), "HTTP/1.1 200") << served;
    EXPECT_TRUE(own[3]->receive(3000));
    for (auto& receiver : other) EXPECT_FALSE(receiver->receive(0));
  }
}

}  // namespace
