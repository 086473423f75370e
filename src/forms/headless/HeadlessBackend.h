// SPDX-License-Identifier: Apache-2.0
#pragma once
// A window system in memory: messages are closures in a queue. Tests and the
// console program run on it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "forms/Application.h"
#include "forms/MessageBackend.h"
#include "forms/headless/HeadlessWidgets.h"

class HeadlessBackend : public MessageBackend {
 public:
  struct ErrorBox {
    std::string caption;
    std::string text;
  };

  // Makes the application's backend, and tells the caller which one it is.
  static TApplication::BackendFactory Factory(HeadlessBackend** made = nullptr) {
    return [made](TApplication&) {
      auto backend = std::make_unique<HeadlessBackend>();
      if (made) *made = backend.get();
      return backend;
    };
  }

  // Queues a message, for example a click; any thread may post.
  void Post(std::function<void()> message);

  Taken DispatchOne() override;
  void WaitForMessage() override;
  void Wake() override;
  void PostQuit() override;
  void ShowErrorBox(const std::string& caption, const std::string& text) override;
  WidgetFactory& Widgets() override { return widgets_; }

  // Every error box shown, in order.
  std::vector<ErrorBox> ErrorBoxes;
  // Called for each error box, for example to print it.
  std::function<void(const ErrorBox&)> OnErrorBox;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;  // an empty function is the quit request
  bool woken_ = false;
  HeadlessWidgets widgets_;
};
