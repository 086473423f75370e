// SPDX-License-Identifier: Apache-2.0
#pragma once
// PCP messages (RFC 6887): the bytes of ANNOUNCE and MAP requests (IPv4, and
// MAP for an IPv6 client, which opens a pinhole),
// and the reading of a datagram that may answer one. No I/O here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sys/Transport.h"

namespace diagnose::pcp {

constexpr std::uint16_t kServerPort = 5351;
constexpr std::uint8_t kVersion = 2;

enum class Opcode : std::uint8_t { Announce = 0, Map = 1 };

// The result codes RFC 6887 defines; a server may send others.
namespace result {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kUnsupportedVersion = 1;
inline constexpr std::uint8_t kNotAuthorized = 2;
inline constexpr std::uint8_t kMalformedRequest = 3;
inline constexpr std::uint8_t kUnsupportedOpcode = 4;
inline constexpr std::uint8_t kUnsupportedOption = 5;
inline constexpr std::uint8_t kMalformedOption = 6;
inline constexpr std::uint8_t kNetworkFailure = 7;
inline constexpr std::uint8_t kNoResources = 8;
inline constexpr std::uint8_t kUnsupportedProtocol = 9;
inline constexpr std::uint8_t kUserExceededQuota = 10;
inline constexpr std::uint8_t kCannotProvideExternal = 11;
inline constexpr std::uint8_t kAddressMismatch = 12;
inline constexpr std::uint8_t kExcessiveRemotePeers = 13;
}  // namespace result

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using Nonce = std::array<std::uint8_t, 12>;

struct MapRequest {
  Ipv4 client{};  // must be the address the server sees the request come from
  // An IPv6 client instead: no NAT, so the mapping is a pinhole through the
  // router's firewall, and no external address is suggested (::).
  std::optional<Ipv6> clientIpv6;
  Nonce nonce{};
  std::uint8_t protocol = sys::ipProtocolNumber(sys::Transport::Udp);
  std::uint16_t internalPort = 0;
  std::uint16_t suggestedExternalPort = 0;
  std::uint32_t lifetime = 0;  // seconds; 0 deletes the mapping
};

std::vector<std::uint8_t> announceRequest(const Ipv4& client);
std::vector<std::uint8_t> mapRequest(const MapRequest& request);

struct Response {
  std::uint8_t result = result::kSuccess;
  std::uint32_t lifetime = 0;  // granted, or how long an error holds
  std::uint32_t epoch = 0;     // seconds since the server's state began
  // MAP only.
  std::uint16_t externalPort = 0;
  Ipv4 externalAddress{};
  bool externalAddressIsIpv4 = false;
};

enum class Reading {
  Answer,      // a response to the request
  OnlyNatPmp,  // a NAT-PMP server refusing version 2 (RFC 6887 section 9)
  Ignored,     // anything else: not for this request, or malformed
};

struct Reply {
  Reading reading = Reading::Ignored;
  Response response;
};

// Reads a datagram from the server against the request it may answer; a MAP
// response must carry the request's nonce, protocol and internal port.
Reply readAnnounceReply(std::span<const std::uint8_t> datagram);
Reply readMapReply(std::span<const std::uint8_t> datagram, const MapRequest& request);

// The RFC's name for a result code, for messages.
const char* resultName(std::uint8_t code);

}  // namespace diagnose::pcp
