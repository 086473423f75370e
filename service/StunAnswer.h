// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the service answers to one STUN datagram: the answer's bytes, the
// socket it leaves from and where it goes, or why there is none. No I/O, no
// rate limit: the endpoint checks the destination and the client's limit,
// then sends what this says.
//
// An answer goes to the request's own source: its address always, its port
// unless RESPONSE-PORT names another port of that address. Answers stay
// small: no SOFTWARE, and a PADDING answered never makes the answer longer
// than the request.

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::service {

// One STUN site's sockets by [address][port]: [0][0] is the --stun-listen
// address; with --stun-other, [1][*] is the other address and [*][1] the
// alternate port.
struct StunSite {
  std::array<std::array<std::optional<boost::asio::ip::udp::endpoint>, 2>, 2> local;
  bool hasOther() const { return local[1][1].has_value(); }
};

// Requests longer than this are dropped unread (a PADDING test needs no more
// than an Ethernet frame).
inline constexpr std::size_t kMaxStunRequestBytes = 2048;

enum class StunDrop : std::uint8_t {
  notStun,     // not a well-formed STUN message
  notRequest,  // an indication or a response: never answered, so two servers cannot ping-pong
  notBinding,  // a request of another method
  targetRefused,
  rateLimited,
  sendFailed,
};
inline constexpr std::size_t kStunDropReasons = 6;
const char* stunDropName(StunDrop drop);

struct StunAnswer {
  enum class Kind : std::uint8_t { success, error } kind = Kind::success;
  std::vector<std::uint8_t> bytes;
  unsigned fromAddress = 0;  // indices into StunSite::local
  unsigned fromPort = 0;
  boost::asio::ip::udp::endpoint destination;
};

struct StunDecision {
  std::optional<StunAnswer> answer;
  StunDrop drop = StunDrop::notStun;  // when there is no answer
};

// `receivedAddress` and `receivedPort` say which of `site`'s sockets the
// request came to.
StunDecision answerStun(std::span<const std::uint8_t> request,
                        const boost::asio::ip::udp::endpoint& source, const StunSite& site,
                        unsigned receivedAddress, unsigned receivedPort);

}  // namespace quorvel::service
