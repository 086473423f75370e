// SPDX-License-Identifier: Apache-2.0
#pragma once
// A loopback TCP server for client tests: it accepts one connection, records
// the request head the client sent, then plays a script of raw steps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/TcpListener.h"
#include "sys/Wakeup.h"

struct ServerStep {
  enum class Kind { Send, SendForever, Close, Reset, AwaitClientClose, Pause, Call };
  Kind kind;
  std::string bytes;
  int pauseMs = 0;
  std::function<void()> action;

  static ServerStep send(std::string bytes) { return {Kind::Send, std::move(bytes)}; }
  // Sends `bytes` again and again until the client goes away.
  static ServerStep sendForever(std::string bytes) { return {Kind::SendForever, std::move(bytes)}; }
  static ServerStep close() { return {Kind::Close, {}}; }
  // Closes with a TCP reset instead of an orderly close.
  static ServerStep reset() { return {Kind::Reset, {}}; }
  // Keeps the connection open until the client closes it.
  static ServerStep awaitClientClose() { return {Kind::AwaitClientClose, {}}; }
  static ServerStep pause(int ms) { return {Kind::Pause, {}, ms}; }
  // Runs `action` on the server's thread, e.g. to send a datagram late.
  static ServerStep call(std::function<void()> action) {
    return {Kind::Call, {}, 0, std::move(action)};
  }
};

class ScriptedHttpServer {
 public:
  // A script without a closing step ends with an orderly close.
  explicit ScriptedHttpServer(std::vector<ServerStep> script);
  // One script for each connection, in the order the client makes them.
  explicit ScriptedHttpServer(std::vector<std::vector<ServerStep>> scripts);
  ~ScriptedHttpServer();  // stops and joins the server thread

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& target = "/cgi-bin/brennix.cgi?u=sendudp=8014") const;
  // The bytes received up to the end of the last request head.
  std::string received() const;
  int connectionsAccepted() const;
  // Waits for the script to end by itself, not by the destructor's stop.
  bool waitUntilScriptEnds(std::chrono::milliseconds limit);
  // Whether an awaitClientClose step saw the client's close (or reset).
  bool clientClosed() const;

 private:
  void serve();
  void runScript(const std::vector<ServerStep>& script);

  std::vector<std::vector<ServerStep>> scripts_;
  sys::TcpListener listener_;
  sys::Wakeup stop_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
  int accepted_ = 0;
  bool scriptEnded_ = false;
  bool clientClosed_ = false;
  std::condition_variable scriptEndedChanged_;
  std::thread thread_;
};
