// SPDX-License-Identifier: Apache-2.0
#include "forms/Application.h"

#include <cctype>

#include "net/Exception.h"

// Drives the program's message processing. Each step runs the queued hand-offs of worker threads
// and then takes at most one message from the backend; ProcessMessages() repeats it until nothing
// is left, Run() until the quit request was taken, sleeping when idle. Failures that escape a
// handler end in the backend's error box, and the loop goes on.
TApplication* Application = nullptr;

// The wake-up reaches backend_ only when called, so it may be set up before the backend exists.
// The global pointer is set last: while the factory runs, it does not yet point here.
TApplication::TApplication(const BackendFactory& createBackend, std::string title)
    : Title(std::move(title)),
      handOffs_([this] { backend_->Wake(); }),
      backend_(createBackend(*this)) {
  Application = this;
}

TApplication::~TApplication() {
  // Leaves the pointer alone if a later application object has taken it over.
  if (Application == this) Application = nullptr;
}

void TApplication::Terminate() { backend_->PostQuit(); }

bool TApplication::HandleOneMessage() {
  // Stands outside the try because RunPending() hands a call's failure back to the worker that
  // queued it.
  bool any = handOffs_.RunPending();
  try {
    switch (backend_->DispatchOne()) {
      case MessageBackend::Taken::None:
        return any;
      case MessageBackend::Taken::Quit:
        terminated_ = true;
        return true;
      case MessageBackend::Taken::Dispatched:
        return true;
    }
  } catch (...) {
    HandleException(std::current_exception());
  }
  // A message whose handler failed was still taken, so it counts as work done.
  return true;
}

void TApplication::ProcessMessages() {
  while (HandleOneMessage()) {
  }
}

void TApplication::Run() {
  while (!terminated_) {
    if (!HandleOneMessage()) backend_->WaitForMessage();
  }
}

void TApplication::HandleException(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    backend_->ShowErrorBox(Title, "Unknown failure.");
  }
}

void TApplication::RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TApplication::ShowException(const std::exception& failure) {
  backend_->ShowErrorBox(Title, ErrorDisplayText(failure.what()));
}

std::string TApplication::ErrorDisplayText(const std::string& message) {
  // "Failed" becomes "Failed.", while "Failed!" stays, as "!" sorts below ".". The cast makes
  // bytes outside ASCII count as above it.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string TApplication::TitleFromProgramFile(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Without a dot, find() gives npos and the whole name stays. "C:\Tools\QUORVEL.old.exe" gives
  // "QUORVEL" here and "Quorvel" in the end.
  path = path.substr(0, path.find('.'));
  std::string title(path);
  for (std::size_t i = 1; i < title.size(); ++i)
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  return title;
}
