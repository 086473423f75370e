// SPDX-License-Identifier: Apache-2.0
#pragma once
// NAT-PMP messages (RFC 6886): the bytes of the external address and UDP
// mapping requests, and the reading of a datagram that may answer one. No I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sys/Transport.h"

namespace diagnose::natpmp {

constexpr std::uint16_t kServerPort = 5351;

namespace result {
inline constexpr std::uint16_t kSuccess = 0;
inline constexpr std::uint16_t kUnsupportedVersion = 1;
inline constexpr std::uint16_t kNotAuthorized = 2;
inline constexpr std::uint16_t kNetworkFailure = 3;
inline constexpr std::uint16_t kOutOfResources = 4;
inline constexpr std::uint16_t kUnsupportedOpcode = 5;
}  // namespace result

using Ipv4 = std::array<std::uint8_t, 4>;

std::array<std::uint8_t, 2> externalAddressRequest();
// A mapping of UDP (opcode 1) or TCP (opcode 2) `internalPort`. Lifetime 0
// with suggested port 0 deletes this client's mapping of it.
std::array<std::uint8_t, 12> mappingRequest(sys::Transport transport, std::uint16_t internalPort,
                                            std::uint16_t suggestedExternalPort,
                                            std::uint32_t lifetime);

struct Response {
  std::uint16_t result = result::kSuccess;
  std::uint32_t epoch = 0;         // seconds since the server's state began
  Ipv4 externalAddress{};          // external address responses
  std::uint16_t externalPort = 0;  // mapping responses, with the lifetime granted
  std::uint32_t lifetime = 0;
};

// A response, or nothing when the datagram answers no such request.
// A success must be complete; an error needs only its first eight bytes.
std::optional<Response> readExternalAddressReply(std::span<const std::uint8_t> datagram);
std::optional<Response> readMappingReply(std::span<const std::uint8_t> datagram,
                                         sys::Transport transport, std::uint16_t internalPort);

const char* resultText(std::uint16_t code);

}  // namespace diagnose::natpmp
