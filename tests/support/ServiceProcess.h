// SPDX-License-Identifier: Apache-2.0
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
  struct Setup {
    // Stop reading the log once the service is listening, as a stuck log
    // reader would; closeLog() then makes the reader go away altogether.
    bool readLogAfterStart = true;
    // RLIMIT_NOFILE for the service; 0 leaves it as it is.
    unsigned openFileLimit = 0;
    // The kernel refuses the service UDP sockets over IPv6, as a sandbox might.
    bool refuseIpv6Udp = false;
  };

  // Starts the service with `arguments` (which should listen on port 0) and
  // waits until it has printed its listening addresses. Health and metrics
  // listen on a free loopback port unless `arguments` say otherwise.
  explicit ServiceProcess(std::vector<std::string> arguments) : ServiceProcess(arguments, {}) {}
  ServiceProcess(std::vector<std::string> arguments, Setup setup);
  ~ServiceProcess();  // SIGTERM, then waits

  // The port of the n-th client listen address: --listen ones in the order
  // given, then --listen-proxy ones.
  std::uint16_t port(std::size_t n = 0) const { return ports_.at(n); }
  std::uint16_t metricsPort() const { return metricsPort_; }
  int pid() const { return pid_; }
  std::vector<std::string> logLines() const;
  // Waits until a log line contains `part`; the log arrives through a pipe,
  // so it may trail the reply the client has already read.
  bool waitForLogLine(const std::string& part, int timeoutMs = 5000);
  // Closes the reading end of the service's stderr.
  void closeLog();
  // Sends SIGTERM and returns the exit status.
  int stop();

 private:
  int pid_ = -1;
  int stderrFd_ = -1;
  std::vector<std::uint16_t> ports_;
  std::uint16_t metricsPort_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::condition_variable lineArrived_;
  std::thread reader_;
  int exitStatus_ = -1;
};
