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
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDatagrams = 10000;
constexpr int kWindow = 64;  // datagrams in flight, so the default receive queue never overflows

std::uint16_t freePort() {
  sys::UdpSocket probe;
  probe.open(sys::AddressFamily::IPv4);
  probe.bindAny(0);
  return probe.localPort();
}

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
  std::uint16_t port = freePort();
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
  server.DefaultPort = freePort();
  Flow flow;
  int count = 0;
  server.OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle&) {
    flow.deliveredOne();
    if (++count == kDatagrams) app.Terminate();
  };
  server.SetActive(true);
  auto start = Clock::now();
  std::thread sender([&] { flow.send(server.DefaultPort); });
  app.Run();  // sleeps in the backend's wait between hand-offs
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  server.SetActive(false);
  return kDatagrams / seconds;
}

double medianSwitchOffMs(TApplication& app, int rounds) {
  TIdUDPServer server(app.HandOffs());
  server.DefaultPort = freePort();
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

}  // namespace

int main() {
  TApplication app(std::make_unique<HeadlessBackend>(), "bench");
  double switchOff = medianSwitchOffMs(app, 101);
  std::printf(
      "switch-off, 2 bindings, no traffic: median %.3f ms (goal <= 2 ms; wait period %d ms)\n",
      switchOff, TIdUDPListenerThread::kWaitPeriodMs);
  double raw = rawReceiveRate();
  double listener = listenerRate(app);
  std::printf("raw receive loop:        %9.0f datagrams/s\n", raw);
  std::printf("listener with hand-off:  %9.0f datagrams/s\n", listener);
  std::printf("ratio listener/raw:      %9.3f (goal >= 0.2)\n", listener / raw);
  return 0;
}
