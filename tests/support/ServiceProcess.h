#pragma once
// Runs the real quorvel-service as a child process on loopback and collects
// its log lines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServiceProcess {
 public:
  // Starts the service with `arguments` (which should listen on port 0) and
  // waits until it has printed its listening addresses.
  explicit ServiceProcess(std::vector<std::string> arguments);
  ~ServiceProcess();  // SIGTERM, then waits

  // The port of the n-th listen address, in the order given.
  std::uint16_t port(std::size_t n = 0) const { return ports_.at(n); }
  std::vector<std::string> logLines() const;
  // Waits until a log line contains `part`; the log arrives through a pipe,
  // so it may trail the reply the client has already read.
  bool waitForLogLine(const std::string& part, int timeoutMs = 5000);
  // Sends SIGTERM and returns the exit status.
  int stop();

 private:
  int pid_ = -1;
  int stderrFd_ = -1;
  std::vector<std::uint16_t> ports_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::condition_variable lineArrived_;
  std::thread reader_;
  int exitStatus_ = -1;
};
