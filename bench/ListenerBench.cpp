// SPDX-License-Identifier: Apache-2.0
// Listener figures: switch-off time with no traffic, and the delivery rate
// through the hand-off against a raw receive loop on the same traffic.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"
#include "net/TIdUDPServer.h"
#include "support/CorePinning.h"
#include "support/UdpSender.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDatagrams = 10000;
constexpr int kWindow = 64;  // datagrams in flight, so the default receive queue never overflows

// Counts deliveries and lets the sender keep a bounded window in flight.
struct Flow {
  std::mutex mutex;
  std::condition_variable changed;
  int delivered = 0;

  void deliveredOne() {
    {
      std::lock_guard lock(mutex);
      ++delivered;
    }
    changed.notify_one();
  }
  void send(std::uint16_t port) {
    sys::UdpSocket socket;
    socket.open(sys::AddressFamily::IPv4);
    const char payload[32] = "quorvel benchmark datagram";
    sys::Endpoint target{sys::IpAddress::loopback(sys::AddressFamily::IPv4), port};
    for (int sent = 0; sent < kDatagrams; ++sent) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return sent - delivered < kWindow; });
      lock.unlock();
      socket.sendTo(payload, sizeof payload, target);
    }
  }
};

double rawReceiveRate() {
  std::uint16_t port = freeUdpPort();
  sys::UdpSocket socket;
  socket.open(sys::AddressFamily::IPv4);
  socket.bindAny(port);
  sys::Wakeup wakeup;
  Flow flow;
  auto start = Clock::now();
  std::thread sender([&] { flow.send(port); });
  std::vector<std::uint8_t> buffer(8192);
  for (int i = 0; i < kDatagrams; ++i) {
    socket.waitReadable(1000, wakeup);
    std::size_t got;
    sys::Endpoint from;
    socket.receiveFrom(buffer.data(), buffer.size(), got, from);
    flow.deliveredOne();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  return kDatagrams / seconds;
}

double listenerRate(TApplication& app) {
  TIdUDPServer server(app.HandOffs());
  server.DefaultPort = freeUdpPort();
  Flow flow;
  int count = 0;
  server.OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle&) {
    flow.deliveredOne();
    ++count;
  };
  server.SetActive(true);
  auto start = Clock::now();
  std::thread sender([&] { flow.send(server.DefaultPort); });
  // The main loop's way of waiting: sleep in the backend until woken, then
  // run what is pending. (Run() itself ends only once, with the application.)
  while (count < kDatagrams) {
    app.ProcessMessages();
    if (count < kDatagrams) app.Backend().WaitForMessage();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  server.SetActive(false);
  return kDatagrams / seconds;
}

double medianSwitchOffMs(TApplication& app, int rounds) {
  TIdUDPServer server(app.HandOffs());
  server.DefaultPort = freeUdpPort();
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    server.SetActive(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // threads are in their wait
    auto start = Clock::now();
    server.SetActive(false);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rounds alternate between the two loops so that drift hits both alike.
void compareRates(TApplication& app, const char* placement) {
  std::vector<double> raw, listener;
  for (int round = 0; round < 5; ++round) {
    raw.push_back(rawReceiveRate());
    listener.push_back(listenerRate(app));
  }
  double rawRate = median(raw), listenerRate = median(listener);
  std::printf("%s, medians of 5 rounds of %d datagrams:\n", placement, kDatagrams);
  std::printf("  raw receive loop:        %9.0f datagrams/s\n", rawRate);
  std::printf("  listener with hand-off:  %9.0f datagrams/s\n", listenerRate);
  std::printf("  ratio listener/raw:      %9.3f (goal >= 0.2)\n", listenerRate / rawRate);
}

}  // namespace

int main() {
  TApplication app(HeadlessBackend::Factory(), "bench");
  double switchOff = medianSwitchOffMs(app, 101);
  std::printf(
      "switch-off, 2 bindings, no traffic: median %.3f ms (goal <= 2 ms; wait period %d ms)\n",
      switchOff, TIdUDPListenerThread::kWaitPeriodMs);
  compareRates(app, "threads placed by the scheduler");
  // On one core a hand-off is a local switch; across cores it waits for a
  // cross-core wake-up, which virtual machines make slow and uneven.
  if (pinProcessToOneCore()) compareRates(app, "all threads on one core");
  return 0;
}
