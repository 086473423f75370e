// SPDX-License-Identifier: Apache-2.0
#pragma once
// The thread that receives the datagrams of one binding and hands each of
// them to the listener's events.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sys/Wakeup.h"

class TIdSocketHandle;
class TIdUDPServer;
using TIdBytes = std::vector<std::uint8_t>;

class TIdUDPListenerThread {
 public:
  TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding);
  ~TIdUDPListenerThread();  // stops and joins
  TIdUDPListenerThread(const TIdUDPListenerThread&) = delete;
  TIdUDPListenerThread& operator=(const TIdUDPListenerThread&) = delete;

  void Start();
  // Tells the thread to stop and wakes it from its wait at once.
  void Stop();
  // Started and not joined yet; asked on the user-interface thread only.
  bool Started() const { return thread_.joinable(); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void WaitFor();

  TIdSocketHandle& Binding() { return binding_; }
  // Longest single wait before the thread looks at its stop flag again; the
  // wake-up makes a stop take effect earlier.
  static constexpr int kWaitPeriodMs = 1000;

 private:
  void Run();
  // False when `dontWait` found the queue empty.
  bool ReceiveOne(bool dontWait);

  TIdUDPServer& server_;
  TIdSocketHandle& binding_;
  sys::Wakeup wakeup_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> finished_{false};
  TIdBytes buffer_;
  std::thread thread_;
};
