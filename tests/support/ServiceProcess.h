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

// The service's arguments `base`, then `more`.
inline std::vector<std::string> withArguments(std::vector<std::string> base,
                                              const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

class ServiceProcess {
 public:
  struct Setup {
    // Stop reading the log once the service is listening, as a stuck log
    // reader would; closeLog() then makes the reader go away altogether.
    bool readLogAfterStart = true;
    // RLIMIT_NOFILE for the service from its start, soft and hard; 0 leaves
    // it as it is. The hard limit may be set apart (0: as the soft one).
    unsigned openFileLimit = 0;
    unsigned openFileHardLimit = 0;
    // RLIMIT_NOFILE, soft and hard, set once the service listens: fewer
    // descriptors than its options need, as when something else holds them.
    unsigned openFileLimitOnceListening = 0;
    // The kernel refuses the service UDP sockets over IPv6, as a sandbox might.
    bool refuseIpv6Udp = false;
    // Loopback stands for the internet: datagrams may go to 127.0.0.0/8 and
    // ::1, which a real service refuses as its own host's addresses.
    bool loopbackIsInternet = true;
  };

  // Starts the service with `arguments` (which should listen on port 0) and
  // waits until it has printed its listening addresses. Health and metrics
  // listen on a free loopback port unless `arguments` say otherwise. The
  // environment variable QUORVEL_TEST_SERVICE_BINARY runs another build of
  // the service instead (an older one, to see a test fail before a fix).
  explicit ServiceProcess(std::vector<std::string> arguments) : ServiceProcess(arguments, {}) {}
  ServiceProcess(std::vector<std::string> arguments, Setup setup);
  ~ServiceProcess();  // SIGTERM, then waits

  // The port of the n-th client listen address: --listen ones in the order
  // given, then --listen-proxy ones.
  std::uint16_t port(std::size_t n = 0) const { return ports_.at(n); }
  // The port of the n-th health and metrics listener, in the order given.
  std::uint16_t metricsPort(std::size_t n = 0) const {
    return n < metricsPorts_.size() ? metricsPorts_[n] : 0;
  }
  int pid() const { return pid_; }
  std::vector<std::string> logLines() const;
  // Waits until a log line contains `part`; the log arrives through a pipe,
  // so it may trail the reply the client has already read.
  bool waitForLogLine(const std::string& part, int timeoutMs = 5000);
  // Reads the log again after readLogAfterStart = false stopped it.
  void resumeLog();
  // Closes the reading end of the service's stderr.
  void closeLog();
  // Sends a signal to the service.
  void signal(int signalNumber);
  // Waits for the service to end and returns its exit status (128 + the
  // signal's number when a signal ended it).
  int wait();
  // Sends SIGTERM and returns the exit status.
  int stop();

 private:
  int pid_ = -1;
  int stderrFd_ = -1;
  std::vector<std::uint16_t> ports_;
  std::vector<std::uint16_t> metricsPorts_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::condition_variable lineArrived_;
  bool reading_ = true;
  bool closing_ = false;
  std::condition_variable readingChanged_;
  std::thread reader_;
  int exitStatus_ = -1;
};
