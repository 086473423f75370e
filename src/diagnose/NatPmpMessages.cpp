// SPDX-License-Identifier: Apache-2.0
#include "diagnose/NatPmpMessages.h"

#include <algorithm>

#include "wire/BigEndian.h"

namespace diagnose::natpmp {

namespace {

// Builds NAT-PMP requests as fixed byte arrays and reads replies from raw datagrams, with no state
// of its own. Both readers go through readHeader, which checks version, opcode and length, and
// then take the fields of their own kind of reply. An empty optional means the datagram is no
// answer to the request; an error from the router comes back as a Response with a nonzero result.
constexpr std::uint8_t kVersion = 0;
constexpr std::uint8_t kExternalAddressOpcode = 0;
constexpr std::uint8_t kUdpMappingOpcode = 1;
constexpr std::uint8_t kTcpMappingOpcode = 2;
constexpr std::uint8_t kResponseBit = 0x80;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kExternalAddressReplySize = 12;
constexpr std::size_t kMappingReplySize = 16;

using wire::get16;
using wire::get32;

std::uint8_t mappingOpcode(sys::Transport transport) {
  return transport == sys::Transport::Tcp ? kTcpMappingOpcode : kUdpMappingOpcode;
}

std::optional<Response> readHeader(std::span<const std::uint8_t> datagram, std::uint8_t opcode,
                                   std::size_t successSize) {
  // The size is tested first, so the bytes read below exist. A reply repeats the request's opcode
  // with the top bit set: 1 comes back as 129.
  if (datagram.size() < kHeaderSize || datagram[0] != kVersion ||
      datagram[1] != (kResponseBit | opcode))
    return std::nullopt;
  Response response;
  response.result = get16(datagram, 2);
  response.epoch = get32(datagram, 4);
  // An error may stop after the header, so only a success has to have its full size.
  if (response.result == result::kSuccess && datagram.size() < successSize) return std::nullopt;
  return response;
}

}  // namespace

std::array<std::uint8_t, 2> externalAddressRequest() { return {kVersion, kExternalAddressOpcode}; }

std::array<std::uint8_t, 12> mappingRequest(sys::Transport transport, std::uint16_t internalPort,
                                            std::uint16_t suggestedExternalPort,
                                            std::uint32_t lifetime) {
  // Writes numbers high byte first, as the protocol wants: port 8014 becomes 31, 78 and a lifetime
  // of 3600 becomes 0, 0, 14, 16.
  auto byte = [](auto value, int shift) { return static_cast<std::uint8_t>(value >> shift); };
  return {kVersion,
          mappingOpcode(transport),
          0,
          0,
          byte(internalPort, 8),
          byte(internalPort, 0),
          byte(suggestedExternalPort, 8),
          byte(suggestedExternalPort, 0),
          byte(lifetime, 24),
          byte(lifetime, 16),
          byte(lifetime, 8),
          byte(lifetime, 0)};
}

std::optional<Response> readExternalAddressReply(std::span<const std::uint8_t> datagram) {
  auto response = readHeader(datagram, kExternalAddressOpcode, kExternalAddressReplySize);
  // A short error reply passes readHeader too, so the size is tested again; its address stays all
  // zero.
  if (response && datagram.size() >= kExternalAddressReplySize)
    std::copy_n(datagram.begin() + 8, 4, response->externalAddress.begin());
  return response;
}

std::optional<Response> readMappingReply(std::span<const std::uint8_t> datagram,
                                         sys::Transport transport, std::uint16_t internalPort) {
  auto response = readHeader(datagram, mappingOpcode(transport), kMappingReplySize);
  // An error without mapping data is returned as it is, with external port and lifetime left at 0.
  if (!response || datagram.size() < kMappingReplySize) return response;
  // Without a nonce, the internal port is what ties a reply to its request.
  if (get16(datagram, 8) != internalPort) return std::nullopt;
  response->externalPort = get16(datagram, 10);
  response->lifetime = get32(datagram, 12);
  return response;
}

const char* resultText(std::uint16_t code) {
  switch (code) {
    case result::kSuccess:
      return "success";
    case result::kUnsupportedVersion:
      return "unsupported version";
    case result::kNotAuthorized:
      return "not authorised (mapping refused)";
    case result::kNetworkFailure:
      return "network failure (the router has no external address of its own)";
    case result::kOutOfResources:
      return "out of resources (no mapping left)";
    case result::kUnsupportedOpcode:
      return "unsupported opcode";
    default:
      return "an unknown result";
  }
}

}  // namespace diagnose::natpmp
