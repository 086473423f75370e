// SPDX-License-Identifier: Apache-2.0
#pragma once
// Asks the router for a UDP or TCP mapping in PCP (RFC 6887), and in NAT-PMP
// (RFC 6886) when the router answers that it speaks only that
// (RFC 6887 section 9). Every call returns by its deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "diagnose/PcpMessages.h"
#include "diagnose/PortControlExchange.h"
#include "sys/SocketTypes.h"
#include "sys/Transport.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace diagnose {

enum class PortControlProtocol { Pcp, NatPmp };

struct PortControlAnswer {
  ExchangeEnd end = ExchangeEnd::NoAnswer;
  sys::SocketErrorCode socketError = sys::kNoError;
  bool granted = false;  // answered with success
  std::string refusal;   // the router's error in words, when it answered without success
  // What the router granted or reported.
  std::optional<std::array<std::uint8_t, 4>> externalAddress;
  std::uint16_t externalPort = 0;
  std::uint32_t lifetime = 0;
};

class PortControlClient {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // `server` is the router's PCP/NAT-PMP port (UDP 5351); `lanAddress` is
  // this host's address towards it, which PCP requests name. With IPv6
  // addresses, only map() applies: PCP for this PC's IPv6 address.
  PortControlClient(const sys::Endpoint& server, const sys::IpAddress& lanAddress);
  // kNoError, or why no socket could be opened (every call then fails).
  sys::SocketErrorCode openError() const { return openError_; }

  // PCP ANNOUNCE: whether a PCP or NAT-PMP server listens, and which.
  PortControlAnswer announce(Deadline deadline);
  // NAT-PMP's external address request. PCP has no such request, but a PCP
  // server that also speaks NAT-PMP answers it.
  PortControlAnswer externalAddress(Deadline deadline);
  // A mapping of `internalPort` for `transport`, asking for the same
  // external port. Lifetime 0 deletes it (PCP: only with the nonce that made it).
  PortControlAnswer map(sys::Transport transport, std::uint16_t internalPort,
                        std::uint32_t lifetime, Deadline deadline);

  PortControlProtocol protocol() const { return protocol_; }
  // Whether an answer's epoch showed that the router lost its mappings since
  // an earlier answer.
  bool routerLostState() const { return lostState_; }

 private:
  PortControlAnswer natPmpMap(sys::Transport transport, std::uint16_t internalPort,
                              std::uint32_t lifetime, Deadline deadline);
  void noteEpoch(std::uint32_t epoch);

  sys::Endpoint server_;
  pcp::Ipv4 client_{};
  std::optional<pcp::Ipv6> clientIpv6_;
  pcp::Nonce nonce_{};
  sys::UdpSocket socket_;
  sys::Wakeup wakeup_;
  sys::SocketErrorCode openError_ = sys::kNoError;
  PortControlProtocol protocol_ = PortControlProtocol::Pcp;
  std::optional<std::uint32_t> lastEpoch_;
  std::chrono::steady_clock::time_point lastEpochAt_;
  bool lostState_ = false;
};

}  // namespace diagnose
