// SPDX-License-Identifier: Apache-2.0
#pragma once
// A real HAProxy in front of the service, started from a generated
// configuration, listening on loopback over IPv4 and IPv6: in TCP mode, or in
// HTTP mode as a reverse proxy that writes a forwarding header.

#include <cstdint>
#include <string>

#include "sys/SocketTypes.h"

class HaproxyProcess {
 public:
  // The haproxy program, or empty when it is not installed.
  static std::string program();

  // Forwards to 127.0.0.1:backendPort with `serverOptions` on the server line
  // ("send-proxy-v2", "send-proxy").
  HaproxyProcess(std::uint16_t backendPort, const std::string& serverOptions)
      : HaproxyProcess(backendPort, serverOptions, "tcp", "") {}
  // `mode` "tcp" or "http"; `backendLines` go into the backend section
  // ("option forwardfor"). Clients reach it over IPv4 at `frontendAddress`
  // (an address of this host's own where they are not on it).
  HaproxyProcess(std::uint16_t backendPort, const std::string& serverOptions,
                 const std::string& mode, const std::string& backendLines,
                 const std::string& frontendAddress = "127.0.0.1");
  ~HaproxyProcess();
  HaproxyProcess(const HaproxyProcess&) = delete;
  HaproxyProcess& operator=(const HaproxyProcess&) = delete;

  std::uint16_t port(sys::AddressFamily family) const {
    return family == sys::AddressFamily::IPv4 ? port4_ : port6_;
  }

 private:
  std::string directory_;
  std::uint16_t port4_ = 0;
  std::uint16_t port6_ = 0;
  int pid_ = -1;
};
