// SPDX-License-Identifier: Apache-2.0
#include "LocalRoutes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace quorvel::service {

namespace {

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool deliveredHere(unsigned char type) {
  return type == RTN_LOCAL || type == RTN_ANYCAST || type == RTN_BROADCAST;
}

// Netlink's records are aligned to four bytes; read by offset, not by the
// kernel's macros, whose casts and signs the warnings refuse.
constexpr std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// One route message (`message` holds nlmsg_len bytes): its network if the
// local table delivers it here.
std::optional<IpNetwork> localRoute(const char* message, std::size_t length) {
  const std::size_t routeAt = aligned(sizeof(nlmsghdr));
  if (length < routeAt + sizeof(rtmsg)) return std::nullopt;
  rtmsg route;
  std::memcpy(&route, message + routeAt, sizeof route);
  if (route.rtm_family != AF_INET && route.rtm_family != AF_INET6) return std::nullopt;
  if (!deliveredHere(route.rtm_type)) return std::nullopt;
  const std::size_t addressLength = route.rtm_family == AF_INET ? 4 : 16;
  unsigned table = route.rtm_table;
  const char* destination = nullptr;
  for (std::size_t at = routeAt + aligned(sizeof(rtmsg)); at + sizeof(rtattr) <= length;) {
    rtattr attribute;
    std::memcpy(&attribute, message + at, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > length) break;
    const char* data = message + at + aligned(sizeof(rtattr));
    std::size_t dataLength = attribute.rta_len - aligned(sizeof(rtattr));
    if (attribute.rta_type == RTA_TABLE && dataLength >= sizeof(std::uint32_t)) {
      std::uint32_t id;
      std::memcpy(&id, data, sizeof id);
      table = id;
    } else if (attribute.rta_type == RTA_DST) {
      if (dataLength < addressLength) return std::nullopt;
      destination = data;
    }
    at += aligned(attribute.rta_len);
  }
  // Local routes in other tables serve policy rules (a transparent proxy's
  // marked packets): only the local table says what the host itself takes.
  if (table != RT_TABLE_LOCAL) return std::nullopt;
  IpNetwork network;
  network.prefix = route.rtm_dst_len;
  if (route.rtm_family == AF_INET) {
    std::array<unsigned char, 4> bytes{};  // no destination: the default route
    if (destination) std::memcpy(bytes.data(), destination, bytes.size());
    network.base = boost::asio::ip::address_v4(bytes);
    if (network.prefix > 32) return std::nullopt;
  } else {
    std::array<unsigned char, 16> bytes{};
    if (destination) std::memcpy(bytes.data(), destination, bytes.size());
    network.base = boost::asio::ip::address_v6(bytes);
    if (network.prefix > 128) return std::nullopt;
  }
  return network;
}

// One family's dump, asked of the local table alone where the kernel can
// filter (4.20 and later), so that a router's full table is not copied out
// every second; filtered here as well for older kernels.
bool dumpFamily(unsigned char family, std::vector<IpNetwork>& found) {
  NetlinkSocket socket;
  if (socket.fd() < 0) return false;
  int on = 1;
  ::setsockopt(socket.fd(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
  // The kernel answers at once; a wait would stall every client.
  timeval limit{0, 200000};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = family;
  request.route.rtm_table = RT_TABLE_LOCAL;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request))
    return false;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    ssize_t received = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (received <= 0) return false;
    auto length = static_cast<std::size_t>(received);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= length;) {
      nlmsghdr header;
      std::memcpy(&header, buffer + at, sizeof header);
      if (header.nlmsg_len < sizeof(nlmsghdr) || at + header.nlmsg_len > length) return false;
      if (header.nlmsg_seq == request.header.nlmsg_seq) {
        if (header.nlmsg_type == NLMSG_ERROR) return false;
        if (header.nlmsg_type == NLMSG_DONE) {
          // A dump cut short says so in its end.
          int status = 0;
          if (header.nlmsg_len >= aligned(sizeof(nlmsghdr)) + sizeof status)
            std::memcpy(&status, buffer + at + aligned(sizeof(nlmsghdr)), sizeof status);
          return status >= 0;
        }
        if (header.nlmsg_type == RTM_NEWROUTE)
          if (auto network = localRoute(buffer + at, header.nlmsg_len)) found.push_back(*network);
      }
      at += aligned(header.nlmsg_len);
    }
  }
}

}  // namespace

std::optional<std::vector<IpNetwork>> readLocalRoutes() {
  std::vector<IpNetwork> found;
  if (!dumpFamily(AF_INET, found) || !dumpFamily(AF_INET6, found)) return std::nullopt;
  return found;
}

}  // namespace quorvel::service
