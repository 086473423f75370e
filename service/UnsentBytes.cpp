// SPDX-License-Identifier: Apache-2.0
// Its own file: <linux/tcp.h>, which has the fields needed, clashes with the
// <netinet/tcp.h> that Asio includes.
#include "UnsentBytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace quorvel::service {

UnsentBytes unsentBytes(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
    return {};
  return {info.tcpi_notsent_bytes,
          info.tcpi_notsent_bytes > info.tcpi_snd_wnd ? info.tcpi_notsent_bytes : 0};
}

}  // namespace quorvel::service
