// SPDX-License-Identifier: Apache-2.0
// The PCP/NAT-PMP client over real loopback sockets against scripted
// routers: what miniupnpd cannot be made to do (refuse PCP, stay silent,
// send a stranger's reply). miniupnpd itself is in
// diagnose/port_control_namespaces.py.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnose/PortControlClient.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace {

using diagnose::ExchangeEnd;
using diagnose::PortControlClient;
using diagnose::PortControlProtocol;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const sys::IpAddress kLoopback = sys::IpAddress::loopback(sys::AddressFamily::IPv4);

// A router on a loopback port: each request goes to the script, which
// returns the datagrams to send back, each with the socket to send it from
// (0: the router's own port, 1: a stranger's).
class ScriptedRouter {
 public:
  struct Send {
    Bytes datagram;
    int from = 0;
  };
  using Script = std::function<std::vector<Send>(const Bytes& request, int index)>;

  explicit ScriptedRouter(Script script) : script_(std::move(script)) {
    EXPECT_EQ(socket_.open(sys::AddressFamily::IPv4), sys::kNoError);
    EXPECT_EQ(socket_.bindAny(0), sys::kNoError);
    EXPECT_EQ(stranger_.open(sys::AddressFamily::IPv4), sys::kNoError);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedRouter() {
    stop_.signal();
    thread_.join();
  }
  sys::Endpoint endpoint() const { return {kLoopback, socket_.localPort()}; }
  std::vector<Bytes> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::uint8_t buffer[1500];
    while (socket_.waitReadable(5000, stop_) == sys::WaitResult::Readable) {
      std::size_t received = 0;
      sys::Endpoint client;
      if (socket_.receiveFrom(buffer, sizeof buffer, received, client) != sys::kNoError) continue;
      Bytes request(buffer, buffer + received);
      int index;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        index = static_cast<int>(requests_.size()) - 1;
      }
      for (const Send& send : script_(request, index))
        (send.from ? stranger_ : socket_)
            .sendTo(send.datagram.data(), send.datagram.size(), client);
    }
  }

  Script script_;
  sys::UdpSocket socket_, stranger_;
  sys::Wakeup stop_;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

Bytes pcpMapReply(const Bytes& request, std::uint16_t externalPort) {
  // The request's data echoed, the R bit, result 0, an hour, epoch 7.
  Bytes reply(request);
  reply[1] |= 0x80;
  reply[3] = 0;
  for (std::size_t i = 8; i < 24; ++i) reply[i] = 0;
  reply[11] = 7;
  reply[42] = static_cast<std::uint8_t>(externalPort >> 8);
  reply[43] = static_cast<std::uint8_t>(externalPort);
  return reply;
}

TEST(PortControlClient, FallsBackToNatPmpWhenTheRouterRefusesPcp) {
  ScriptedRouter router([](const Bytes& request, int) -> std::vector<ScriptedRouter::Send> {
    if (request[0] != 0)
      return {{{0, static_cast<std::uint8_t>(0x80 | request[1]), 0, 1, 0, 0, 0, 9}}};
    if (request[1] == 0) return {{{0, 0x80, 0, 0, 0, 0, 0, 9, 11, 80, 14, 2}}};
    // A mapping (UDP or TCP): granted as asked, for the lifetime asked.
    return {
        {{0, static_cast<std::uint8_t>(0x80 | request[1]), 0, 0, 0, 0, 0, 9, request[4], request[5],
          request[6], request[7], request[8], request[9], request[10], request[11]}}};
  });
  PortControlClient client(router.endpoint(), kLoopback);
  ASSERT_EQ(client.openError(), sys::kNoError);
  auto deadline = [] { return Clock::now() + 2s; };

  auto announced = client.announce(deadline());
  EXPECT_EQ(announced.end, ExchangeEnd::Answered);
  EXPECT_EQ(client.protocol(), PortControlProtocol::NatPmp);
  auto external = client.externalAddress(deadline());
  ASSERT_TRUE(external.externalAddress);
  EXPECT_EQ(*external.externalAddress, (std::array<std::uint8_t, 4>{11, 80, 14, 2}));
  auto mapped = client.map(sys::Transport::Udp, 8014, 600, deadline());
  EXPECT_TRUE(mapped.granted);
  EXPECT_EQ(mapped.externalPort, 8014);
  EXPECT_EQ(mapped.lifetime, 600u);
  EXPECT_TRUE(client.map(sys::Transport::Udp, 8014, 0, deadline()).granted);
  EXPECT_TRUE(client.map(sys::Transport::Tcp, 8014, 600, deadline()).granted);

  auto requests = router.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0][0], 2) << "PCP first";
  EXPECT_EQ(requests[2], (Bytes{0, 1, 0, 0, 0x1f, 0x4e, 0x1f, 0x4e, 0, 0, 2, 0x58}));
  EXPECT_EQ(requests[3], (Bytes{0, 1, 0, 0, 0x1f, 0x4e, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(requests[4], (Bytes{0, 2, 0, 0, 0x1f, 0x4e, 0x1f, 0x4e, 0, 0, 2, 0x58})) << "TCP";
}

TEST(PortControlClient, TakesOnlyTheReplyWithItsNonceFromTheRouter) {
  ScriptedRouter router([](const Bytes& request, int) -> std::vector<ScriptedRouter::Send> {
    Bytes otherNonce = pcpMapReply(request, 1111);
    otherNonce[24] ^= 0xff;
    // A stranger's copy with the right nonce, another nonce, then the answer.
    return {{pcpMapReply(request, 2222), 1}, {otherNonce}, {pcpMapReply(request, 8015)}};
  });
  PortControlClient client(router.endpoint(), kLoopback);
  auto mapped = client.map(sys::Transport::Udp, 8014, 3600, Clock::now() + 2s);
  EXPECT_TRUE(mapped.granted);
  EXPECT_EQ(mapped.externalPort, 8015);
  EXPECT_EQ(client.protocol(), PortControlProtocol::Pcp);

  // Refresh and deletion use the nonce that made the mapping.
  client.map(sys::Transport::Udp, 8014, 0, Clock::now() + 2s);
  // A TCP mapping names protocol 6, and only a reply for TCP answers it.
  EXPECT_TRUE(client.map(sys::Transport::Tcp, 8014, 3600, Clock::now() + 2s).granted);
  auto requests = router.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(
      std::equal(requests[0].begin() + 24, requests[0].begin() + 36, requests[1].begin() + 24));
  EXPECT_EQ(requests[0][36], 17);
  EXPECT_EQ(requests[2][36], 6);
}

TEST(PortControlClient, ResendsOnScheduleAndStopsAtTheDeadline) {
  // NAT-PMP: 250 ms, then 500 ms; the third request is answered.
  ScriptedRouter natPmp([](const Bytes&, int index) -> std::vector<ScriptedRouter::Send> {
    if (index < 2) return {};
    return {{{0, 0x80, 0, 0, 0, 0, 0, 9, 11, 80, 14, 2}}};
  });
  PortControlClient client(natPmp.endpoint(), kLoopback);
  auto started = Clock::now();
  auto external = client.externalAddress(started + 3s);
  auto took = Clock::now() - started;
  EXPECT_TRUE(external.granted);
  EXPECT_EQ(natPmp.requests().size(), 3u);
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 1500ms);

  // A silent router: PCP's first resend would come after 3 s, the deadline first.
  ScriptedRouter silent([](const Bytes&, int) { return std::vector<ScriptedRouter::Send>{}; });
  PortControlClient asking(silent.endpoint(), kLoopback);
  started = Clock::now();
  auto announced = asking.announce(started + 400ms);
  took = Clock::now() - started;
  EXPECT_EQ(announced.end, ExchangeEnd::NoAnswer);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 900ms);
  EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace
