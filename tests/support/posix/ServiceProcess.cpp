// SPDX-License-Identifier: Apache-2.0
#include "support/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/SyscallDenial.h"

namespace {
// "... listening on 127.0.0.1:4711 (PROXY protocol)" gives 4711.
std::uint16_t portAfter(const std::string& line, std::size_t at) {
  // Cutting at the blank drops any remark, and taking the last colon also suits IPv6: "[::1]:4711"
  // gives 4711.
  std::string where = line.substr(at);
  where = where.substr(0, where.find(' '));
  return static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
}
}  // namespace

// Starts the service as a child with its stderr on a pipe, lets a reader thread turn that into
// lines_, and returns once each expected listener has announced its port. On failure it ends the
// child and throws.
ServiceProcess::ServiceProcess(std::vector<std::string> arguments, Setup setup) {
  // Port 0 lets the system choose a free metrics port, unless the caller has decided on one.
  if (std::find(arguments.begin(), arguments.end(), "--metrics-listen") == arguments.end()) {
    arguments.push_back("--metrics-listen");
    arguments.push_back("127.0.0.1:0");
  }
  if (setup.loopbackIsInternet) {
    // The option's older name, which every build of the service accepts.
    for (const char* network : {"127.0.0.0/8", "::1/128"}) {
      arguments.push_back("--allow-forwarded-network");
      arguments.push_back(network);
    }
  }
  // Counts the announcements to expect. With "--listen", "--listen-proxy" and the metrics address
  // added above, listens is 2, metrics 1 and the total 3; a metrics value of "none" adds nothing.
  std::size_t listens = 0;
  std::size_t metrics = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    listens += arguments[i] == "--listen" || arguments[i] == "--listen-proxy";
    if (arguments[i] == "--metrics-listen" && i + 1 < arguments.size())
      metrics += arguments[i + 1] != "none";
  }
  std::size_t announcements = listens + metrics;

  int pipeFds[2];
  // Both ends close at exec, but the copy that dup2 makes on descriptor 2 stays open in the
  // service.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  const char* other = std::getenv("QUORVEL_TEST_SERVICE_BINARY");
  std::string binary = other && *other ? other : QUORVEL_SERVICE_BINARY;
  // These pointers lead into binary and arguments, which must not change before the exec. The list
  // is built before the fork to keep allocation out of the child.
  argv.push_back(binary.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The service ends with the test, and keeps none of the test's output open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, 1);
    ::dup2(pipeFds[1], 2);
    if (setup.openFileLimit > 0) {
      rlimit limit{setup.openFileLimit,
                   setup.openFileHardLimit ? setup.openFileHardLimit : setup.openFileLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Exit status 126 means the denial could not be set up, and 127 that the exec failed. _exit
    // keeps the child from flushing buffers copied from the test.
    if (setup.refuseIpv6Udp && !denySocketKind(AF_INET6, SOCK_DGRAM, EACCES)) ::_exit(126);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  stderrFd_ = pipeFds[0];
  reader_ = std::thread([this, announcements, keepReading = setup.readLogAfterStart]() mutable {
    std::string pending;
    char buffer[4096];
    std::size_t announced = 0;
    ssize_t got;
    for (;;) {
      {
        // Once the service listens, a paused reader waits to be resumed or closed.
        std::unique_lock lock(mutex_);
        if (!keepReading && announced >= announcements) {
          reading_ = false;
          // Waiting releases the mutex. A resumed reader then reads on to the end, while one that
          // is only closed leaves the rest of the pipe unread.
          readingChanged_.wait(lock, [&] { return reading_ || closing_; });
          if (!reading_) break;
          keepReading = true;
        }
      }
      // Reads without the lock, so that tests can look at lines_ meanwhile. The parent's write end
      // is closed, so the read returns 0 once the service's side is gone.
      if ((got = ::read(stderrFd_, buffer, sizeof buffer)) <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t lf;
      // One read can hold several lines or part of one: "a\nb" stores "a" and keeps "b" for the
      // next read.
      while ((lf = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, lf));
        pending.erase(0, lf + 1);
        announced += lines_.back().find("listening on ") != std::string::npos ||
                     lines_.back().find("health and metrics on ") != std::string::npos;
        lineArrived_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    // Marks the end in the list itself, so a waiting constructor can tell an ended service from a
    // slow one.
    lines_.push_back("<eof>");
    lineArrived_.notify_all();
  });
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  std::string failure;
  while (failure.empty() && (ports_.size() < listens || metricsPorts_.size() < metrics)) {
    // The ten seconds apply to each new line, not to the whole start.
    if (!lineArrived_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return lines_.size() > seen; })) {
      failure = "service did not start";
      break;
    }
    // This reference holds only until the next wait releases the lock, as the reader's push_back
    // may move the strings.
    const std::string& line = lines_[seen++];
    if (line == "<eof>") {
      failure = "service ended at start";
      for (std::size_t i = 0; i + 1 < lines_.size(); ++i) failure += "\n" + lines_[i];
      break;
    }
    const std::string listening = "listening on ", metricsOn = "health and metrics on ";
    if (std::size_t at = line.find(listening); at != std::string::npos)
      ports_.push_back(portAfter(line, at + listening.size()));
    else if (std::size_t metricsAt = line.find(metricsOn); metricsAt != std::string::npos)
      metricsPorts_.push_back(portAfter(line, metricsAt + metricsOn.size()));
  }
  // stop() joins the reader, which needs this mutex to finish.
  lock.unlock();
  if (!failure.empty()) {
    // The reader and the child end here: a destructor will not run.
    stop();
    throw std::runtime_error(failure);
  }
  // Lowered from outside only now, so the start itself runs under the earlier limit.
  if (setup.openFileLimitOnceListening > 0) {
    rlimit limit{setup.openFileLimitOnceListening, setup.openFileLimitOnceListening};
    if (::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) != 0) {
      stop();
      throw std::runtime_error("cannot lower the service's open file limit");
    }
  }
}

std::vector<std::string> ServiceProcess::logLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ServiceProcess::waitForLogLine(const std::string& part, int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Searches from the first line on, so a line logged before the call counts too.
  return lineArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  });
}

void ServiceProcess::resumeLog() {
  std::lock_guard lock(mutex_);
  reading_ = true;
  readingChanged_.notify_all();
}

void ServiceProcess::closeLog() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    readingChanged_.notify_all();
  }
  // The reader must have ended before its descriptor is closed, or it could read from a reused
  // number. A repeated call finds nothing to join or close.
  if (reader_.joinable()) reader_.join();
  if (stderrFd_ >= 0) ::close(stderrFd_);
  stderrFd_ = -1;
}

void ServiceProcess::signal(int signalNumber) {
  // After the child is reaped pid_ is -1, which kill would take as every process it may signal.
  if (pid_ > 0) ::kill(pid_, signalNumber);
}

int ServiceProcess::stop() {
  signal(SIGTERM);
  return wait();
}

int ServiceProcess::wait() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A death by signal becomes 128 plus its number, so SIGTERM (15) gives 143. The status is kept
    // for later calls, which find pid_ at -1.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    // Joins the reader first, so the search below sees the finished log.
    closeLog();
    // A sanitizer's report from the service shows in the test's output,
    // whether or not the test looks at the exit status.
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find("Sanitizer") != std::string::npos ||
          line.find("runtime error:") != std::string::npos)
        std::fprintf(stderr, "quorvel-service: %s\n", line.c_str());
  }
  closeLog();
  return exitStatus_;
}

ServiceProcess::~ServiceProcess() { stop(); }
