// SPDX-License-Identifier: Apache-2.0
// The real quorvel-service against hostile clients: every limit holds while a
// well-behaved client is still served.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>

#include "support/ConnectionTarget.h"
#include "support/MetricsScrape.h"
#include "support/ProgramRunner.h"
#include "support/RawClient.h"
#include "support/ServiceProcess.h"
#include "support/UdpSender.h"

namespace {

using sys::AddressFamily;

std::string datagramRequest(std::uint16_t udpPort, bool close = false) {
  return "GET /cgi-bin/brennix.cgi?u=sendudp=" + std::to_string(udpPort) +
         " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Admitted connections are answered; refused ones are closed without a word.
// A connection left hanging is neither, and fails here.
bool admitted(RawClient& client) {
  client.send("GET /x HTTP/1.1\r\n\r\n");
  std::string reply = client.readReplies(1, 3000);
  if (reply.substr(0, 12) == "HTTP/1.1 404") return true;
  EXPECT_EQ(reply, "");
  EXPECT_TRUE(client.closedByPeer()) << "neither answered nor closed";
  return false;
}

TEST(ServiceLimits, ConnectionCapsPerAddressAndNetworkExemptTrustedProxies) {
  struct Step {
    const char* source;
    bool admitted;
  };
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::vector<Step> steps;
  } rows[] = {
      // A network at its cap makes room from within: its longest waiting goes.
      {"per address, then per /24",
       {},
       {{"127.0.0.2", true},
        {"127.0.0.2", true},
        {"127.0.0.2", false},
        {"127.0.0.3", true},
        {"127.0.0.4", true},
        {"127.0.1.4", true}}},
      {"each address its own network",
       {"--ipv4-prefix", "32"},
       {{"127.0.0.2", true},
        {"127.0.0.2", true},
        {"127.0.0.3", true},
        {"127.0.0.3", true},
        {"127.0.0.4", true},
        {"127.0.0.4", true},
        {"127.0.0.4", false}}},
      {"trusted proxy",
       {"--trusted-proxy", "127.0.0.2"},
       {{"127.0.0.2", true},
        {"127.0.0.2", true},
        {"127.0.0.2", true},
        {"127.0.0.2", true},
        {"127.0.0.3", true},
        {"127.0.0.3", true},
        {"127.0.0.3", false},
        {"127.0.0.4", true},
        {"127.0.0.5", true}}},
      {"trusted proxy given in mapped form",
       {"--trusted-proxy", "::ffff:127.0.0.2"},
       {{"127.0.0.2", true}, {"127.0.0.2", true}, {"127.0.0.2", true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceProcess service(
        withArguments({"--listen", "127.0.0.1:0", "--max-connections-per-address", "2",
                       "--max-connections-per-network", "3"},
                      row.options));
    std::vector<std::unique_ptr<RawClient>> open;
    for (const auto& step : row.steps) {
      open.push_back(std::make_unique<RawClient>(step.source, service.port()));
      EXPECT_EQ(admitted(*open.back()), step.admitted) << step.source << " #" << open.size();
    }
  }
}

TEST(ServiceLimits, FullSlotsMakeRoomForANewcomer) {
  struct Row {
    const char* name;
    std::string hoarderBytes;  // a request: served, then held open idle
    bool served;
  } rows[] = {
      {"keep-alive hoarders", "GET /x HTTP/1.1\r\n\r\n", true},
      {"unfinished requests", "GET /cgi-bin/brennix.cgi?u=sendudp=80 HTTP/1.1\r\nX-a: ", false},
      {"silent connections", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Sixteen slots, held by sixteen hosts of sixteen networks.
    ServiceProcess service({"--listen", "127.0.0.1:0", "--max-connections", "16", "--ipv4-prefix",
                            "32", "--first-request-timeout", "60000", "--idle-timeout", "60000"});
    std::vector<std::unique_ptr<RawClient>> hoarders;
    for (int i = 0; i < 16; ++i) {
      hoarders.push_back(
          std::make_unique<RawClient>("127.0.1." + std::to_string(10 + i), service.port()));
      hoarders.back()->send(row.hoarderBytes);
      if (row.served) {
        EXPECT_EQ(hoarders.back()->readReplies(1).substr(0, 12), "HTTP/1.1 404");
      }
    }
    ASSERT_TRUE(waitForMetric(service.metricsPort(), "quorvel_connections_open", 16));
    std::uint16_t udpPort = freeUdpPort();
    UdpReceiver receiver(AddressFamily::IPv4, udpPort);
    for (int attempt = 0; attempt < 3; ++attempt) {
      RawClient newcomer(AddressFamily::IPv4, service.port());
      newcomer.send(datagramRequest(udpPort, true));
      EXPECT_EQ(newcomer.readAll().substr(0, 12), "HTTP/1.1 200") << attempt;
      EXPECT_TRUE(receiver.receive(3000));
    }
    // The first of them, waiting longest, made room.
    hoarders.front()->readAll(3000);
    EXPECT_TRUE(hoarders.front()->closedByPeer());
    EXPECT_GE(scrape(service.metricsPort(), "quorvel_connections_evicted_total"), 1);
  }
}

TEST(ServiceLimits, ChurnEvictsFromTheCrowdedNetworksNotASlowClient) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer the churn evicts a few connections a second, too few "
                  "to turn the table over under each slow request in the test's time; the "
                  "default and AddressSanitizer builds run this test";
#endif
  // Forty hosts of forty networks open idle connections as fast as they can,
  // each keeping its last sixteen; the table evicts for each newcomer. A
  // client whose request comes in two parts must not be the one evicted.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--max-connections", "200",
                          "--first-request-timeout", "60000", "--idle-timeout", "60000"});
  std::atomic<bool> churning{true};
  std::atomic<long> opened{0};
  std::thread churn([&] {
    std::vector<std::deque<std::unique_ptr<RawClient>>> rings(40);
    while (churning) {
      for (std::size_t i = 0; i < rings.size() && churning; ++i) {
        try {
          rings[i].push_back(
              std::make_unique<RawClient>("127.1." + std::to_string(i) + ".1", service.port()));
          ++opened;
        } catch (const std::exception&) {
        }
        if (rings[i].size() > 16) rings[i].pop_front();
      }
    }
  });
  // Evictions show the table full. Under a sanitizer the churn fills it slowly,
  // and the thread must be joined whatever happens.
  if (!waitForCounterAtLeast(service.metricsPort(), "quorvel_connections_evicted_total", 1)) {
    churning = false;
    churn.join();
    FAIL() << "the churn never filled the connection table (" << opened << " opened)";
  }
  // Each slow client's request stays half-sent until the churn has evicted
  // ten more connections: a condition, not a pause, so that a slow
  // (sanitized, loaded) machine churns as much under each request as a fast one.
  const std::string evicted = "quorvel_connections_evicted_total";
  const int kTries = 20;
  const int kEvictionsPerTry = 10;
  int served = 0, churnedUnder = 0;
  for (int i = 0; i < kTries; ++i) {
    RawClient slow(AddressFamily::IPv4, service.port());
    slow.send("GET /x HT");
    double before = scrape(service.metricsPort(), evicted).value_or(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    churnedUnder +=
        waitForCounterAtLeast(service.metricsPort(), evicted, before + kEvictionsPerTry);
    slow.send("TP/1.1\r\nConnection: close\r\n\r\n");
    served += slow.readAll(3000).substr(0, 12) == "HTTP/1.1 404";
  }
  long churned = opened;
  churning = false;
  churn.join();
  EXPECT_EQ(churnedUnder, kTries) << "the churn evicted too little under the slow requests";
  EXPECT_GE(served, kTries - 1) << churned << " connections churned";
  EXPECT_GT(scrape(service.metricsPort(), evicted), kTries * kEvictionsPerTry);
}

TEST(ServiceLimits, ACrowdOfSilentConnectionsMakesRoomBeforeARequestUnderWay) {
  // Three hundred networks of one silent connection each, opened again as
  // soon as it is closed, against a hundred slots: each newcomer of the
  // crowd evicts. A client whose request comes in two parts has sent
  // something and must not be the one that goes.
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--max-connections", "100", "--first-request-timeout", "60000"});
  std::atomic<bool> crowding{true};
  std::atomic<long> opened{0};
  std::thread crowd([&] {
    std::vector<std::unique_ptr<RawClient>> members(300);
    while (crowding) {
      for (std::size_t i = 0; i < members.size() && crowding; ++i) {
        if (members[i] && !members[i]->hungUp()) continue;
        try {
          members[i] = std::make_unique<RawClient>(
              "127." + std::to_string(10 + i / 250) + "." + std::to_string(i % 250) + ".1",
              service.port());
          ++opened;
        } catch (const std::exception&) {
          members[i].reset();
        }
      }
    }
  });
  if (!waitForCounterAtLeast(service.metricsPort(), "quorvel_connections_evicted_total", 1)) {
    crowding = false;
    crowd.join();
    FAIL() << "the crowd never filled the connection table (" << opened << " opened)";
  }
  int served = 0;
  const int kTries = 10;
  for (int i = 0; i < kTries; ++i) {
    RawClient slow(AddressFamily::IPv4, service.port());
    slow.send("GET /x HT");
    // Long enough for the crowd to turn over the whole table.
    // (The deadline only bounds a crowd that stalled.)
    long before = opened;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened < before + 300 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slow.send("TP/1.1\r\nConnection: close\r\n\r\n");
    served += slow.readAll(3000).substr(0, 12) == "HTTP/1.1 404";
  }
  long churned = opened;
  crowding = false;
  crowd.join();
  EXPECT_EQ(served, kTries) << churned << " crowd connections opened";
}

TEST(ServiceLimits, ANetworkAtItsCapMakesRoomForItsNewcomer) {
  // Two hosts hold 32 idle connections each, all their /24 may have; a
  // third host there is still served: the network's longest waiting goes.
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--first-request-timeout", "60000", "--idle-timeout", "60000"});
  std::vector<std::unique_ptr<RawClient>> hogs[2];
  auto refill = [&] {
    for (int host = 0; host < 2; ++host) {
      for (auto& hog : hogs[host])
        if (hog->hungUp()) hog.reset();
      std::erase(hogs[host], nullptr);
      while (hogs[host].size() < 32)
        hogs[host].push_back(
            std::make_unique<RawClient>(host ? "127.0.5.1" : "127.0.5.2", service.port()));
    }
  };
  int served = 0;
  for (int i = 0; i < 10; ++i) {
    // The hogs take back what the last newcomer took.
    for (int wait = 0; wait < 100; ++wait) {
      refill();
      if (scrape(service.metricsPort(), "quorvel_connections_open") == 64) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(scrape(service.metricsPort(), "quorvel_connections_open"), 64) << i;
    RawClient neighbour("127.0.5.3", service.port());
    neighbour.send("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n");
    served += neighbour.readAll(3000).substr(0, 12) == "HTTP/1.1 404";
  }
  EXPECT_EQ(served, 10);
}

TEST(ServiceLimits, IdleMetricsConnectionsHoldNeitherDescriptorsNorScrapes) {
  // Lowered once it listens: too few for the metrics connections.
  ServiceProcess service({"--listen", "127.0.0.1:0"}, {.openFileLimitOnceListening = 128});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i)
    idle.push_back(std::make_unique<RawClient>(AddressFamily::IPv4, service.metricsPort()));
  // The client listener still accepts, and a scrape still gets through.
  std::uint16_t udpPort = freeUdpPort();
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(metricsGet(service.metricsPort(), "/healthz").substr(0, 12), "HTTP/1.1 200");
  // Every idle one is closed after its second, those accepted late too; the
  // deadline only bounds a failing run.
  auto stillOpen = [&idle] {
    return std::count_if(idle.begin(), idle.end(), [](const std::unique_ptr<RawClient>& client) {
      return !client->hungUp();
    });
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stillOpen() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stillOpen(), 0);
  for (const auto& line : service.logLines())
    EXPECT_EQ(line.find("accept failed"), std::string::npos) << line;
}

// The service this test runs (see ServiceProcess), as a path.
std::string serviceBinary() {
  if (const char* other = std::getenv("QUORVEL_TEST_SERVICE_BINARY"); other && *other) return other;
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
  return path.substr(0, path.rfind('/') + 1) + "quorvel-service";
}

TEST(ServiceLimits, TheOpenFileLimitHoldsEverySlotOrTheServiceRefusesToStart) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    bool starts;
  } rows[] = {
      {"the default thousand connections", {}, false},
      // Each slot may hold a connection attempt for its client besides.
      {"two hundred connections", {"--max-connections", "200"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A hard limit of 512: no raising the soft one far enough. The timeout
    // ends a service that wrongly started.
    ProgramRun run =
        runProgram("/usr/bin/timeout",
                   withArguments({"3", "/usr/bin/prlimit", "--nofile=512:512", serviceBinary(),
                                  "--listen", "127.0.0.1:0", "--metrics-listen", "none"},
                                 row.options));
    if (row.starts) {
      EXPECT_EQ(run.exitStatus, 124) << run.output;  // still running when stopped
      EXPECT_NE(run.output.find("listening on 127.0.0.1:"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.exitStatus, 1) << run.output;
      for (const char* part :
           {"--max-connections 1000 needs ", "the limit is 512", "lower --max-connections to "})
        EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    }
  }
}

TEST(ServiceLimits, ASoftOpenFileLimitBelowTheSlotsIsRaised) {
  // The soft limit many systems start a process with, and room above it.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--first-request-timeout", "60000"},
                         {.openFileLimit = 1024, .openFileHardLimit = 4096});
  // This test holds as many connections as the service.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 2048) GTEST_SKIP() << "this test may open too few files";
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  // An idle crowd over every slot, thirty addresses a /24 (within the caps).
  std::vector<std::unique_ptr<RawClient>> crowd;
  const int kCrowd = 1100;
  for (int i = 0; i < kCrowd; ++i)
    crowd.push_back(std::make_unique<RawClient>(
        "127.30." + std::to_string(i / 30) + "." + std::to_string(1 + i % 30), service.port()));
  // Until the service has taken each, the last ones by evicting.
  EXPECT_TRUE(waitForCounterAtLeast(service.metricsPort(), "quorvel_connections_evicted_total",
                                    kCrowd - 1000));
  std::uint16_t udpPort = freeUdpPort();
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 200");
  for (const auto& line : service.logLines())
    EXPECT_EQ(line.find("accept failed"), std::string::npos) << line;
}

TEST(ServiceLimits, ClientsThatPipelineAndNeverReadAreBounded) {
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--max-requests-per-connection", "5", "--write-timeout", "300"});
  // A bounded number of answers per connection, the last one closing it.
  RawClient pipeliner(AddressFamily::IPv4, service.port());
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "GET /x HTTP/1.1\r\n\r\n";
  pipeliner.send(eight);
  std::string replies = pipeliner.readAll();
  EXPECT_EQ(countReplies(replies), 5);
  EXPECT_NE(replies.rfind("Connection: close"), std::string::npos);
  EXPECT_TRUE(pipeliner.closedByPeer());
}

// Far more replies than the kernel buffers of both ends hold.
std::string manySmallRequests() {
  std::string requests;
  for (int i = 0; i < 3000; ++i) requests += "GET /x HTTP/1.1\r\n\r\n";
  return requests;
}

TEST(ServiceLimits, ClientsThatNeverReadAreCutOff) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    const char* logged;
  } rows[] = {
      // Replies pile up in the kernel unsent: cut off long before the deadline.
      {"unsent replies", {"--write-timeout", "60000"}, "reply bytes not taken"},
      // With room for them all in the kernel, the reply that does not fit
      // waits for the write deadline.
      {"write deadline",
       {"--write-timeout", "300", "--max-unsent-bytes", "1048576"},
       "cut off: reply not taken in time"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceProcess service(withArguments({"--listen", "127.0.0.1:0"}, row.options));
    RawClient stuck("127.0.0.2", service.port());
    stuck.shrinkReceiveBuffer();
    stuck.sendWithoutWaiting(manySmallRequests());
    // Thousands of replies to make first: a sanitizer on a busy machine
    // takes far longer than the usual wait.
    EXPECT_TRUE(service.waitForLogLine(std::string("127.0.0.2 - cut off"), 30000));
    EXPECT_TRUE(service.waitForLogLine(row.logged, 30000));
    std::uint16_t udpPort = freeUdpPort();
    EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
              "HTTP/1.1 200");
    EXPECT_TRUE(waitForMetric(service.metricsPort(), "quorvel_connections_open", 0));
  }
}

TEST(ServiceLimits, LogReaderThatStopsOrGoesAwayStopsNothing) {
  const std::vector<std::string> kBusy = {"--listen",   "127.0.0.1:0", "--rate",
                                          "1000000000", "--burst",     "1000000000"};
  std::uint16_t udpPort = freeUdpPort();
  {
    // Nobody reads the log: far more lines than a pipe and the queue hold.
    ServiceProcess service(kBusy, {.readLogAfterStart = false});
    std::string batch;
    for (int i = 0; i < 100; ++i) batch += datagramRequest(udpPort);
    for (int round = 0; round < 60; ++round) {
      RawClient client(AddressFamily::IPv4, service.port());
      client.send(batch);
      ASSERT_EQ(countReplies(client.readReplies(100)), 100) << "round " << round;
    }
    EXPECT_GT(scrape(service.metricsPort(), "quorvel_log_lines_dropped_total"), 0);
    EXPECT_EQ(scrape(service.metricsPort(), "quorvel_datagrams_sent_total"), 6000);
    EXPECT_EQ(service.stop(), 0);  // SIGTERM still ends it
  }
  {
    // The log reader goes away: the log ends, the service goes on.
    ServiceProcess service(kBusy, {.readLogAfterStart = false});
    service.closeLog();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
                "HTTP/1.1 200");
    EXPECT_EQ(service.stop(), 0);
  }
}

TEST(ServiceLimits, ConnectionsOpenAtShutdownEndWithTheService) {
  // Room and time for the stuck client's replies, so that it is still open
  // when the service stops instead of being cut off first.
  ServiceProcess service({"--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--write-timeout",
                          "60000", "--max-unsent-bytes", "1048576"});
  RawClient idle(AddressFamily::IPv4, service.port()),
      unfinished(AddressFamily::IPv6, service.port(1)), silent(AddressFamily::IPv4, service.port()),
      metrics(AddressFamily::IPv4, service.metricsPort()), stuck("127.0.0.3", service.port());
  EXPECT_TRUE(admitted(idle));
  unfinished.send("GET /cgi-bin/brennix.cgi?u=sendudp=9 HTTP/1.1\r\nHo");
  metrics.send("GET /metr");
  stuck.shrinkReceiveBuffer();
  stuck.sendWithoutWaiting(manySmallRequests());
  ASSERT_TRUE(waitForMetric(service.metricsPort(), "quorvel_connections_open", 4));
  EXPECT_EQ(service.stop(), 0);
  idle.readAll(3000);
  EXPECT_TRUE(idle.closedByPeer());
}

TEST(ServiceLimits, OutOfDescriptorsTheServiceStillSends) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "UndefinedBehaviorSanitizer opens a pipe to check an object's type, so a "
                  "service out of descriptors fails its own checks; tested without sanitizers";
#endif
  // Lowered once it listens, far below what its slots need: room for the
  // listeners and the UDP sockets (16 a family), and a few more.
  ServiceProcess service({"--listen", "127.0.0.1:0"}, {.openFileLimitOnceListening = 64});
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  RawClient early(AddressFamily::IPv4, service.port());
  ASSERT_TRUE(admitted(early));
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 80; ++i)
    flood.push_back(
        std::make_unique<RawClient>("127.0.0." + std::to_string(10 + i % 20), service.port()));
  EXPECT_TRUE(service.waitForLogLine("accept failed: Too many open files"));
  early.send(datagramRequest(udpPort));
  EXPECT_EQ(early.readReplies(1).substr(0, 12), "HTTP/1.1 200");
  EXPECT_TRUE(receiver.receive(3000));
  flood.clear();
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_TRUE(receiver.receive(3000));
}

// Each wait has its own limit, counted from when that wait began: a client
// that keeps asking stays however long it takes, and every kind of silence
// ends at its limit, for many connections at once as for one.
TEST(ServiceLimits, EachWaitEndsAtItsOwnLimitAndAskingMovesItOn) {
  ServiceProcess service(withArguments(
      {"--listen", "127.0.0.1:0"},
      {"--first-request-timeout", "1000", "--request-timeout", "1000", "--idle-timeout", "1000"}));
  const std::string kAsk = "GET /x HTTP/1.1\r\n\r\n";
  struct Group {
    const char* name;
    std::vector<std::unique_ptr<RawClient>> clients;
  } groups[] = {{"silent from the start", {}}, {"idle after a reply", {}}, {"stalled request", {}}};
  for (int i = 0; i < 6; ++i)
    for (auto& group : groups) {
      group.clients.push_back(std::make_unique<RawClient>(AddressFamily::IPv4, service.port()));
      RawClient& client = *group.clients.back();
      if (&group == &groups[0]) continue;
      client.send(kAsk);
      EXPECT_EQ(client.readReplies(1).substr(0, 12), "HTTP/1.1 404") << group.name;
      if (&group == &groups[2]) client.send("GET /cgi-bin/brennix.cgi?u=send");
    }
  RawClient steady(AddressFamily::IPv4, service.port());
  for (int i = 0; i < 8; ++i) {
    steady.send(kAsk);
    EXPECT_EQ(steady.readReplies(1).substr(0, 12), "HTTP/1.1 404") << "request " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (auto& group : groups)
    for (auto& client : group.clients) {
      EXPECT_EQ(client->readAll(3000), "") << group.name;
      EXPECT_TRUE(client->closedByPeer()) << group.name;
    }
  EXPECT_FALSE(steady.hungUp());
  steady.send(kAsk);
  EXPECT_EQ(steady.readReplies(1).substr(0, 12), "HTTP/1.1 404");
}

TEST(ServiceLimits, FailedSendAnswers503AndKeepsTheToken) {
  ServiceProcess service(
      {"--listen", "127.0.0.1:0", "--listen", "[::1]:0", "--rate", "1", "--burst", "0"},
      {.refuseIpv6Udp = true});
  EXPECT_TRUE(service.waitForLogLine("no UDP socket for IPv6"));
  std::uint16_t udpPort = freeUdpPort();
  for (int i = 0; i < 3; ++i) {
    std::string reply = requestDatagram(AddressFamily::IPv6, service.port(1), udpPort);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 503") << reply;
    EXPECT_NE(reply.find("Retry-After: "), std::string::npos);
  }
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  EXPECT_EQ(requestDatagram(AddressFamily::IPv4, service.port(), udpPort).substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_TRUE(receiver.receive(3000));
}

// A connection check spends the same token as a datagram: a client cannot
// trade one for the other to get more of either.
TEST(ServiceLimits, ConnectionChecksCountAgainstTheRateLimitOfDatagrams) {
  ServiceProcess service(
      withArguments({"--listen", "127.0.0.1:0"}, {"--rate", "1", "--burst", "1"}));
  ConnectionTarget target(AddressFamily::IPv4);
  std::uint16_t udpPort = freeUdpPort();
  UdpReceiver receiver(AddressFamily::IPv4, udpPort);
  auto check = [&](const std::string& query) {
    RawClient client(AddressFamily::IPv4, service.port());
    client.send("GET /cgi-bin/brennix.cgi?" + query + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    return client.readAll(10000).substr(0, 12);
  };
  const std::string tcp = "u=connecttcp=" + std::to_string(target.port());
  const std::string udp = "u=sendudp=" + std::to_string(udpPort);
  EXPECT_EQ(check(tcp), "HTTP/1.1 200");
  EXPECT_TRUE(target.connectionArrived(1000));
  EXPECT_EQ(check(udp), "HTTP/1.1 200");
  EXPECT_TRUE(receiver.receive(3000));
  // The burst and the rate's token are spent, by one of each.
  EXPECT_EQ(check(tcp), "HTTP/1.1 429");
  EXPECT_EQ(check(udp), "HTTP/1.1 429");
  EXPECT_FALSE(target.connectionArrived(300));
  EXPECT_FALSE(receiver.receive(0));
}

// Each connection holds at most one attempt, so the per-address cap bounds
// the attempts a client keeps under way, and a well-behaved client on
// another address is served meanwhile.
TEST(ServiceLimits, ConnectionAttemptsUnderWayAreHeldToTheConnectionCaps) {
  ServiceProcess service({"--listen", "127.0.0.1:0", "--rate", "100000", "--burst", "1000",
                          "--max-connections-per-address", "2"});
  ConnectionTarget silent(AddressFamily::IPv4);
  silent.stopAnswering();
  const std::string request =
      "GET /cgi-bin/brennix.cgi?u=connecttcp=" + std::to_string(silent.port()) +
      " HTTP/1.1\r\nConnection: close\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> attackers;
  for (int i = 0; i < 4; ++i) {
    attackers.push_back(std::make_unique<RawClient>("127.0.0.7", service.port()));
    attackers.back()->send(request);
  }
  ConnectionTarget listening(AddressFamily::IPv4);
  RawClient other("127.0.0.8", service.port());
  other.send("GET /cgi-bin/brennix.cgi?u=connecttcp=" + std::to_string(listening.port()) +
             " HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(other.readAll(10000).find(
                "TCP connection to 127.0.0.8:" + std::to_string(listening.port()) + ": accepted"),
            std::string::npos);
  int timedOut = 0;
  for (auto& attacker : attackers)
    timedOut += attacker->readAll(10000).find(": timed out") != std::string::npos;
  EXPECT_LE(timedOut, 2);
  EXPECT_GE(timedOut, 1);
  std::string metrics = metricsGet(service.metricsPort(), "/metrics");
  // The other client's attempt and at most two of the attacker's.
  EXPECT_LE(metricValue(metrics, "quorvel_tcp_connection_attempts_total"), 3) << metrics;
}

}  // namespace
