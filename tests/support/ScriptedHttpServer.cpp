#include "ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

ScriptedHttpServer::ScriptedHttpServer(std::vector<ServerStep> script)
    : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 8) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  port_ = ntohs(address.sin_port);
  // Listening already: a client may connect from here on.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  char byte = 1;
  (void)!::write(stopPipe_[1], &byte, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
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

namespace {
// Waits for `fd` or the stop pipe; false when told to stop.
bool waitFor(int fd, short events, int stopFd) {
  pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  return fds[1].revents == 0;
}
}  // namespace

void ScriptedHttpServer::serve() {
  if (!waitFor(listenFd_, POLLIN, stopPipe_[0])) return;
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  {
    std::lock_guard lock(mutex_);
    ++accepted_;
  }
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!waitFor(fd, POLLIN, stopPipe_[0])) break;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    std::lock_guard lock(mutex_);
    received_ = request;
  }
  bool open = true;
  for (const auto& step : script_) {
    if (!open) break;
    switch (step.kind) {
      case ServerStep::Kind::Send:
        (void)::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        break;
      case ServerStep::Kind::SendForever:
        while (waitFor(fd, POLLOUT, stopPipe_[0]) &&
               ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) > 0) {
        }
        break;
      case ServerStep::Kind::Close:
        open = false;
        break;
      case ServerStep::Kind::Reset: {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        open = false;
        break;
      }
      case ServerStep::Kind::AwaitClientClose:
        while (waitFor(fd, POLLIN, stopPipe_[0]) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        break;
    }
  }
  ::close(fd);
}
