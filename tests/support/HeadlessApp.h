// SPDX-License-Identifier: Apache-2.0
#pragma once
// An application on the in-memory backend, with a bounded wait helper.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "forms/Application.h"
#include "forms/headless/HeadlessBackend.h"

struct HeadlessApp {
  HeadlessBackend* backend;
  std::unique_ptr<TApplication> app;

  explicit HeadlessApp(std::string title = "Quorvel") {
    app = std::make_unique<TApplication>(HeadlessBackend::Factory(&backend), std::move(title));
  }

  // Waits, without processing anything, until a listener thread has handed a
  // call over and is waiting for it.
  bool waitForHandOff(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return waitForHandOffs(1, limit);
  }
  // Waits the same way until `count` listener threads wait at once.
  bool waitForHandOffs(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (app->HandOffs().Pending() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Processes messages until `done` holds or the time is up (a failing test,
  // never a slow one).
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      app->ProcessMessages();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};
