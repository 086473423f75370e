// SPDX-License-Identifier: Apache-2.0
#include "ScriptedHttpServer.h"

#include <chrono>
#include <stdexcept>

#include "sys/TcpSocket.h"

// Plays scripted raw replies to TCP clients, one connection after another, on a thread of its own.
// The constructor opens the listener before it starts that thread, which takes one script per
// connection, reads the request head and then runs the steps; a later client waits until the
// earlier script is done. The mutex guards the results that the test's thread reads meanwhile, and
// the stop signal breaks the socket waits so that the destructor can join.
ScriptedHttpServer::ScriptedHttpServer(std::vector<ServerStep> script)
    : ScriptedHttpServer(std::vector<std::vector<ServerStep>>{std::move(script)}) {}

ScriptedHttpServer::ScriptedHttpServer(std::vector<std::vector<ServerStep>> scripts)
    : scripts_(std::move(scripts)) {
  if (stop_.openError() != sys::kNoError ||
      listener_.listenLoopback(sys::AddressFamily::IPv4, 0, 8) != sys::kNoError)
    throw std::runtime_error("scripted server: cannot listen");
  port_ = listener_.localPort();
  // Listening already: a client may connect from here on.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The signal must come first: the thread may be waiting for a client without a time limit, and
  // the join would then never return.
  stop_.signal();
  thread_.join();
}

std::string ScriptedHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::string ScriptedHttpServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int ScriptedHttpServer::connectionsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool ScriptedHttpServer::waitUntilScriptEnds(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return scriptEndedChanged_.wait_for(lock, limit, [this] { return scriptEnded_; });
}

bool ScriptedHttpServer::clientClosed() const {
  std::lock_guard lock(mutex_);
  return clientClosed_;
}

void ScriptedHttpServer::serve() {
  for (const auto& script : scripts_) {
    // runScript returns nothing, so an unchanged count is what tells that no client was taken.
    const int before = connectionsAccepted();
    runScript(script);
    if (connectionsAccepted() == before) break;  // stopped while waiting
  }
  std::lock_guard lock(mutex_);
  scriptEnded_ = true;
  scriptEndedChanged_.notify_all();
}

void ScriptedHttpServer::runScript(const std::vector<ServerStep>& script) {
  sys::TcpSocket connection;
  if (!listener_.waitForConnection(stop_) || listener_.accept(connection) != sys::kNoError) return;
  // The server side waits on the stop signal, not on a time limit.
  connection.setReceiveTimeout(0);
  {
    // The block releases the mutex before the request loop, which locks it again and would
    // otherwise block on itself.
    std::lock_guard lock(mutex_);
    ++accepted_;
  }
  std::string request;
  char buffer[4096];
  std::size_t got = 0;
  // The whole text is searched each time, because the blank line may be split between two
  // receives.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!connection.waitReadable(stop_) ||
        connection.receive(buffer, sizeof buffer, got) != sys::kNoError || got == 0)
      break;
    request.append(buffer, got);
    std::lock_guard lock(mutex_);
    received_ = request;
  }
  for (const auto& step : script) {
    if (!connection.isOpen()) break;
    switch (step.kind) {
      case ServerStep::Kind::Send:
        (void)connection.sendAll(step.bytes.data(), step.bytes.size());
        break;
      case ServerStep::Kind::SendForever:
        while (connection.waitWritable(stop_) &&
               connection.sendAll(step.bytes.data(), step.bytes.size()) == sys::kNoError) {
        }
        break;
      case ServerStep::Kind::Close:
        connection.close();
        break;
      case ServerStep::Kind::Reset:
        connection.abort();
        break;
      case ServerStep::Kind::AwaitClientClose:
        while (connection.waitReadable(stop_)) {
          if (connection.receive(buffer, sizeof buffer, got) != sys::kNoError || got == 0) {
            std::lock_guard lock(mutex_);
            clientClosed_ = true;
            break;
          }
        }
        // Ended by the stop signal instead: the client never closed.
        if (!clientClosed()) return;
        break;
      case ServerStep::Kind::Pause:
        // The stop signal does not shorten a pause, so the destructor may have to wait it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        break;
      case ServerStep::Kind::Call:
        // No lock is held here, so the action may call received() and the other getters.
        step.action();
        break;
    }
  }
}
