// SPDX-License-Identifier: Apache-2.0
#include "support/HaproxyProcess.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sys/sockets/SocketAddress.h"

namespace {
// A port free on loopback in `family` at the time of the call.
std::uint16_t freeTcpPort(sys::AddressFamily family) {
  int fd = ::socket(family == sys::AddressFamily::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM, 0);
  sockaddr_storage storage;
  // Port 0 makes bind() pick a free port, which getsockname() then reports.
  socklen_t length = sys::native::toSockaddr({sys::IpAddress::loopback(family), 0}, storage);
  ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length);
  length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  std::uint16_t port = ntohs(family == sys::AddressFamily::IPv4
                                 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  ::close(fd);
  return port;
}

// Whether something listens on `port` in `family`, read from the kernel's
// table: a probe connection would reach the service behind the balancer.
bool listening(sys::AddressFamily family, std::uint16_t port) {
  std::ifstream table(family == sys::AddressFamily::IPv4 ? "/proc/net/tcp" : "/proc/net/tcp6");
  char wanted[8];
  // The table writes ports as four upper-case hex digits: 8014 becomes ":1F4E".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // 0A is the LISTEN state. Only the end of the local address is compared, so 0100007F:1F4E
    // matches port 8014 whatever the address; the size check keeps substr() from starting out of
    // range.
    if (state == "0A" && local.size() >= 5 && local.substr(local.size() - 5) == wanted) return true;
  }
  return false;
}
}  // namespace

std::string HaproxyProcess::program() {
  for (const char* candidate : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "";
}

// Writes a configuration with one IPv4 and one IPv6 frontend port, starts haproxy on it and
// returns only when both ports listen; otherwise it throws.
HaproxyProcess::HaproxyProcess(std::uint16_t backendPort, const std::string& serverOptions,
                               const std::string& mode, const std::string& backendLines,
                               const std::string& frontendAddress) {
  std::string haproxy = program();
  if (haproxy.empty()) throw std::runtime_error("haproxy is not installed");
  // mkdtemp() writes the final name over the X's, so this must be a modifiable array.
  char pattern[] = "/tmp/quorvel-haproxy-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  port4_ = freeTcpPort(sys::AddressFamily::IPv4);
  port6_ = freeTcpPort(sys::AddressFamily::IPv6);
  std::string config = directory_ + "/haproxy.cfg";
  // The temporary stream closes the file at the end of this statement, so the text is written out
  // before the child reads it.
  std::ofstream(config) << "global\n  maxconn 200\n"
                        << "defaults\n  mode " << mode << "\n  timeout connect 5s\n"
                        << "  timeout client 30s\n  timeout server 30s\n"
                        << "frontend clients\n  bind " << frontendAddress << ":" << port4_
                        << "\n  bind [::1]:" << port6_ << "\n  default_backend quorvel\n"
                        << "backend quorvel\n"
                        << backendLines << "  server service 127.0.0.1:" << backendPort << " "
                        << serverOptions << "\n";
  // The -db option keeps haproxy in the foreground, so the pid from fork() stays the one to signal
  // and wait for.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execl(haproxy.c_str(), haproxy.c_str(), "-db", "-q", "-f", config.c_str(), nullptr);
    ::_exit(127);
  }
  // Up to 100 checks 50 ms apart, about five seconds.
  for (int i = 0; i < 100; ++i) {
    if (listening(sys::AddressFamily::IPv4, port4_) && listening(sys::AddressFamily::IPv6, port6_))
      return;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // waitpid() has already reaped the child and its pid may be reused, so nothing below may
      // signal it.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A constructor that throws gets no destructor call, so a child still running is ended here.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  throw std::runtime_error("haproxy did not start");
}

HaproxyProcess::~HaproxyProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}
