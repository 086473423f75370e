#include "support/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

ServiceProcess::ServiceProcess(std::vector<std::string> arguments) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  std::string binary = QUORVEL_SERVICE_BINARY;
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
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  stderrFd_ = pipeFds[0];
  reader_ = std::thread([this] {
    std::string pending;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(stderrFd_, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t lf;
      while ((lf = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, lf));
        pending.erase(0, lf + 1);
        lineArrived_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    lines_.push_back("<eof>");
    lineArrived_.notify_all();
  });
  std::size_t listens = 0;
  for (const auto& argument : arguments) listens += argument == "--listen";
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  while (ports_.size() < listens) {
    if (!lineArrived_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return lines_.size() > seen; }))
      throw std::runtime_error("service did not start");
    const std::string& line = lines_[seen++];
    if (line == "<eof>") throw std::runtime_error("service ended at start");
    std::size_t at = line.find("listening on ");
    if (at != std::string::npos)
      ports_.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1))));
  }
}

std::vector<std::string> ServiceProcess::logLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ServiceProcess::waitForLogLine(const std::string& part, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return lineArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  });
}

int ServiceProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (stderrFd_ >= 0) ::close(stderrFd_);
  stderrFd_ = -1;
  return exitStatus_;
}

ServiceProcess::~ServiceProcess() { stop(); }
