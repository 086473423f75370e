// SPDX-License-Identifier: Apache-2.0
#pragma once
// The application object: title, terminated flag, message processing, the
// default error display, and the hand-off for worker threads.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "forms/HandOffQueue.h"
#include "forms/MessageBackend.h"

class TApplication {
 public:
  // Makes the backend; it is handed the application it serves.
  using BackendFactory = std::function<std::unique_ptr<MessageBackend>(TApplication&)>;
  TApplication(const BackendFactory& createBackend, std::string title);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  std::string Title;
  bool Terminated() const { return terminated_; }
  // Posts the quit request; the flag is set when the request is taken.
  void Terminate();
  // Runs every pending message and hand-off until none is left. Taking the
  // quit request sets the flag and does not stop the processing.
  void ProcessMessages();
  // The main loop: one message at a time, idle wait, ends once the flag is set.
  void Run();
  // The default error display for a failure that escaped a handler.
  void ShowException(const std::exception& failure);
  void HandleException(std::exception_ptr failure);
  // Runs a handler the way the window system runs one: a failure it raises
  // goes to the default error display and never crosses the window
  // system's frames.
  void RunHandler(const std::function<void()>& handler);

  HandOffQueue& HandOffs() { return handOffs_; }
  MessageBackend& Backend() { return *backend_; }

  // The title a program file name gives: no folder, nothing from the first
  // dot on, every character after the first in lower case.
  static std::string TitleFromProgramFile(std::string_view path);
  // The error's message, with "." appended when it ends in a character above ".".
  static std::string ErrorDisplayText(const std::string& message);

 private:
  bool HandleOneMessage();

  HandOffQueue handOffs_;
  bool terminated_ = false;
  // Last, so that it is made after everything it may reach through the
  // application and goes first.
  std::unique_ptr<MessageBackend> backend_;
};

// The one application object of the process.
extern TApplication* Application;
