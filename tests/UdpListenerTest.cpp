// SPDX-License-Identifier: Apache-2.0
// The UDP listener on real loopback sockets, IPv4 and IPv6, with its read
// events handed to the user-interface thread.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <thread>

#include "net/AddressText.h"
#include "net/EIdException.h"
#include "net/EIdSocketError.h"
#include "net/TIdUDPServer.h"
#include "support/HeadlessApp.h"
#include "support/UdpSender.h"

namespace {

using namespace std::chrono_literals;

struct Received {
  std::size_t size;
  std::string payload;
  std::string peerIP;
  std::uint16_t peerPort;
  const TIdUDPListenerThread* thread;
};

class UdpListener : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freeUdpPort();
    server = std::make_unique<TIdUDPServer>(h.app->HandOffs());
    server->DefaultPort = port;
    server->OnUDPRead = [this](TIdUDPListenerThread& thread, const TIdBytes& data,
                               TIdSocketHandle& binding) {
      EXPECT_FALSE(inHandler) << "read events overlap";
      inHandler = true;
      received.push_back({data.size(), std::string(data.begin(), data.end()), binding.PeerIP,
                          binding.PeerPort, &thread});
      std::this_thread::sleep_for(1ms);  // another event must not start meanwhile
      inHandler = false;
    };
  }

  bool waitForCount(std::size_t count) {
    return h.pumpUntil([&] { return received.size() >= count; });
  }

  HeadlessApp h;
  std::uint16_t port = 0;
  std::unique_ptr<TIdUDPServer> server;
  std::vector<Received> received;
  bool inHandler = false;
};

TEST_F(UdpListener, BindsBothFamiliesAndRecordsTheSender) {
  server->SetActive(true);
  ASSERT_TRUE(server->Active());
  ASSERT_EQ(server->Bindings.Count(), 2u);
  EXPECT_EQ(server->Bindings[0].IPVersion, TIdIPVersion::Id_IPv4);
  EXPECT_EQ(server->Bindings[1].IPVersion, TIdIPVersion::Id_IPv6);

  UdpSender v4(sys::AddressFamily::IPv4), v6(sys::AddressFamily::IPv6);
  v4.send("four", port);
  ASSERT_TRUE(waitForCount(1));
  v6.send("six", port);
  ASSERT_TRUE(waitForCount(2));
  EXPECT_EQ(received[0].payload, "four");
  EXPECT_EQ(received[0].peerIP, "127.0.0.1");
  EXPECT_EQ(received[0].peerPort, v4.port());
  EXPECT_EQ(received[1].payload, "six");
  EXPECT_EQ(received[1].peerIP, "0:0:0:0:0:0:0:1");
  EXPECT_EQ(received[1].peerPort, v6.port());
}

TEST_F(UdpListener, PortHeldByAnotherSocket) {
  struct Row {
    const char* name;
    sys::AddressFamily family;
  } rows[] = {{"IPv4", sys::AddressFamily::IPv4}, {"IPv6 only", sys::AddressFamily::IPv6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      sys::UdpSocket holder;
      holder.open(row.family);
      if (row.family == sys::AddressFamily::IPv6) holder.setIpv6Only(true);
      ASSERT_EQ(holder.bindAny(port), sys::kNoError);
      try {
        server->SetActive(true);
        FAIL() << "switch-on succeeded";
      } catch (const EIdCouldNotBindSocket& e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
      }
      EXPECT_FALSE(server->Active());
      for (std::size_t i = 0; i < server->Bindings.Count(); ++i)
        EXPECT_FALSE(server->Bindings[i].HandleAllocated());
    }
    // The port is free again: the kept bindings are used as they are.
    server->SetActive(true);
    EXPECT_TRUE(server->Active());
    EXPECT_EQ(server->Bindings.Count(), 2u);
    server->SetActive(false);
  }
}

TEST_F(UdpListener, SwitchingTwiceChangesNothing) {
  server->SetActive(false);  // off already
  EXPECT_FALSE(server->Active());
  server->SetActive(true);
  server->SetActive(true);
  EXPECT_EQ(server->Bindings.Count(), 2u);
  // One thread per binding takes one datagram and waits for its hand-off;
  // a second thread on the same binding would take the next one meanwhile.
  UdpSender v4(sys::AddressFamily::IPv4), v6(sys::AddressFamily::IPv6);
  for (const char* payload : {"4a", "4b", "4c"}) v4.send(payload, port);
  for (const char* payload : {"6a", "6b", "6c"}) v6.send(payload, port);
  // Both threads hold a datagram each and wait: a second thread on either
  // binding would hold one too.
  ASSERT_TRUE(h.waitForHandOffs(2));
  EXPECT_EQ(h.app->HandOffs().Pending(), 2u);
  ASSERT_TRUE(waitForCount(6));
  std::set<const TIdUDPListenerThread*> v4Threads, v6Threads;
  for (const auto& r : received) (r.payload[0] == '4' ? v4Threads : v6Threads).insert(r.thread);
  EXPECT_EQ(v4Threads.size(), 1u) << "threads reading the IPv4 binding";
  EXPECT_EQ(v6Threads.size(), 1u) << "threads reading the IPv6 binding";
  EXPECT_NE(*v4Threads.begin(), *v6Threads.begin());
  server->SetActive(false);
  server->SetActive(false);
  EXPECT_FALSE(server->Active());
  EXPECT_EQ(server->Bindings.Count(), 2u);
}

TEST_F(UdpListener, DatagramSizes) {
  std::vector<std::string> failures;
  server->OnUDPException = [&](TIdUDPListenerThread&, TIdSocketHandle&, const std::string& message,
                               const std::type_info&) { failures.push_back(message); };
  server->SetActive(true);
  UdpSender sender;
  for (std::size_t size : {0u, 8192u, 8193u, 1u}) sender.send(std::string(size, 'x'), port);
  ASSERT_TRUE(waitForCount(3));
  EXPECT_EQ(received[0].size, 0u);
  EXPECT_EQ(received[1].size, 8192u);
  EXPECT_EQ(received[2].size, 1u);
  EXPECT_EQ(failures, std::vector<std::string>{"Socket Error # 10040\r\nMessage too long."});
}

TEST_F(UdpListener, DatagramsWaitForTheUiThreadAndArriveInOrder) {
  server->SetActive(true);
  ASSERT_EQ(server->Bindings.Count(), 2u);
  UdpSender v4(sys::AddressFamily::IPv4), v6(sys::AddressFamily::IPv6);
  // Two bindings, two threads: both hand-offs wait in the queue at once, in
  // the order they were handed over.
  v4.send("one", port);
  ASSERT_TRUE(h.waitForHandOffs(1));
  v6.send("two", port);
  ASSERT_TRUE(h.waitForHandOffs(2));
  // One binding, one thread: the rest wait in the socket behind its hand-off.
  for (const char* payload : {"three", "four", "five"}) v4.send(payload, port);
  EXPECT_TRUE(received.empty());  // nothing runs until the UI thread processes messages
  ASSERT_TRUE(waitForCount(5));
  // "two" was queued before "three" was even read from the socket.
  std::vector<std::string> order;
  for (const auto& r : received) order.push_back(r.payload);
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

TEST_F(UdpListener, SwitchOffDeliversHandedOverEventsButNotQueuedDatagrams) {
  server->SetActive(true);
  UdpSender sender;
  sender.send("handed over", port);
  sender.send("still queued", port);
  // The listener thread takes the first datagram and waits for its hand-off;
  // the second stays in the socket.
  ASSERT_TRUE(h.waitForHandOff());
  server->SetActive(false);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload, "handed over");
  EXPECT_FALSE(server->Bindings[0].HandleAllocated());
  server->SetActive(true);
  h.pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(UdpListener, RaisingHandlerIsDroppedAndListeningGoesOn) {
  int calls = 0;
  server->OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle&) {
    if (++calls == 1) throw EIdException("handler failed");
  };
  server->SetActive(true);
  UdpSender sender;
  sender.send("a", port);
  sender.send("b", port);
  ASSERT_TRUE(h.pumpUntil([&] { return calls == 2; }));
  EXPECT_TRUE(h.backend->ErrorBoxes.empty());
}

TEST_F(UdpListener, DestructionSwitchesOff) {
  server->SetActive(true);
  UdpSender sender;
  sender.send("pending", port);
  ASSERT_TRUE(h.waitForHandOff());
  server.reset();
  EXPECT_EQ(received.size(), 1u);
  // The port is free again.
  sys::UdpSocket probe;
  probe.open(sys::AddressFamily::IPv4);
  EXPECT_EQ(probe.bindAny(port), sys::kNoError);
}

TEST(AddressText, SenderFormats) {
  sys::IpAddress v6;
  v6.family = sys::AddressFamily::IPv6;
  v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
  EXPECT_EQ(addressText(v6), "2001:DB8:0:0:0:0:0:1");
  v6.bytes = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0xab, 0xff, 0xfe, 0x00, 0x0c, 0xde};
  EXPECT_EQ(addressText(v6), "FE80:0:0:0:21A:ABFF:FE00:CDE");
  EXPECT_EQ(addressText(sys::IpAddress::ipv4(198, 51, 100, 7)), "198.51.100.7");
  EXPECT_EQ(addressText(sys::IpAddress::ipv4(0, 0, 0, 0)), "0.0.0.0");
}

// Routers compare the address a pinhole names with the requester's in the
// RFC 5952 form: the longest zero run shortened, only one, never a lone zero.
TEST(AddressText, CanonicalIpv6Forms) {
  struct Row {
    std::array<std::uint8_t, 16> bytes;
    const char* text;
  } rows[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, "2001:db8:80::2"},
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8:0:1::"},
      // Two runs: the longer goes, and of equal ones the first.
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:0:0:1::1"},
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1}, "2001::1:1:0:0:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
  };
  for (const Row& row : rows) {
    sys::IpAddress address;
    address.family = sys::AddressFamily::IPv6;
    address.bytes = row.bytes;
    EXPECT_EQ(canonicalAddressText(address), row.text) << row.text;
  }
  EXPECT_EQ(canonicalAddressText(sys::IpAddress::ipv4(198, 51, 100, 7)), "198.51.100.7");
}

}  // namespace
