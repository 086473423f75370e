// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PcpMessages.h"

#include <algorithm>

#include "wire/BigEndian.h"

namespace diagnose::pcp {

namespace {

// Builds PCP requests and reads the replies, without any I/O. A request is header() plus the
// client address, and for a mapping the 36 bytes of MAP data. Both readers start with readHeader,
// which sorts a datagram into a PCP answer, a refusal by a router that speaks only NAT-PMP, or
// neither; readMapReply then compares the answer with the request it should belong to.
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kMapDataSize = 36;
constexpr std::size_t kLargestMessage = 1100;
constexpr std::uint8_t kResponseBit = 0x80;
constexpr std::uint8_t kNatPmpVersion = 0;
constexpr std::uint16_t kNatPmpUnsupportedVersion = 1;

using wire::get16;
using wire::get32;
using wire::put16;
using wire::put32;

// PCP carries IPv4 addresses as IPv4-mapped IPv6 addresses (::ffff:a.b.c.d).
void putMappedIpv4(std::vector<std::uint8_t>& out, const Ipv4& address) {
  out.insert(out.end(), 10, 0);
  out.insert(out.end(), 2, 0xff);
  out.insert(out.end(), address.begin(), address.end());
}

// Writes only the first 8 of the 24 header bytes; the caller must append the 16-byte client
// address next, or every later field is out of place.
std::vector<std::uint8_t> header(Opcode opcode, std::uint32_t lifetime) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + kMapDataSize);
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(opcode));
  put16(out, 0);
  put32(out, lifetime);
  return out;
}

bool isNatPmpRefusal(std::span<const std::uint8_t> datagram) {
  // Version 0, a response opcode, result 1 (RFC 6886's "unsupported version").
  return datagram.size() >= 4 && datagram[0] == kNatPmpVersion &&
         (datagram[1] & kResponseBit) != 0 && get16(datagram, 2) == kNatPmpUnsupportedVersion;
}

// The checks every response passes (RFC 6887 section 8.3), and its header.
Reply readHeader(std::span<const std::uint8_t> datagram, Opcode opcode) {
  Reply reply;
  // Must come before the size and version tests, which would drop this reply: it has version 0 and
  // may be shorter than a PCP header.
  if (isNatPmpRefusal(datagram)) {
    reply.reading = Reading::OnlyNatPmp;
    return reply;
  }
  // A MAP reply without options has 24 + 36 = 60 bytes, a multiple of 4 as required.
  if (datagram.size() < kHeaderSize || datagram.size() > kLargestMessage ||
      datagram.size() % 4 != 0 || datagram[0] != kVersion ||
      datagram[1] != (kResponseBit | static_cast<std::uint8_t>(opcode)))
    return reply;
  reply.reading = Reading::Answer;
  reply.response.result = datagram[3];
  reply.response.lifetime = get32(datagram, 4);
  reply.response.epoch = get32(datagram, 8);
  return reply;
}

}  // namespace

std::vector<std::uint8_t> announceRequest(const Ipv4& client) {
  std::vector<std::uint8_t> out = header(Opcode::Announce, 0);
  putMappedIpv4(out, client);
  return out;
}

std::vector<std::uint8_t> mapRequest(const MapRequest& request) {
  std::vector<std::uint8_t> out = header(Opcode::Map, request.lifetime);
  if (request.clientIpv6)
    out.insert(out.end(), request.clientIpv6->begin(), request.clientIpv6->end());
  else
    putMappedIpv4(out, request.client);
  out.insert(out.end(), request.nonce.begin(), request.nonce.end());
  out.push_back(request.protocol);
  // Reserved bytes, which put the internal port at offset 16 of the MAP data, where readMapReply
  // looks for it.
  out.insert(out.end(), 3, 0);
  put16(out, request.internalPort);
  put16(out, request.suggestedExternalPort);
  // No address wish: ::ffff:0.0.0.0 for IPv4, :: for IPv6.
  if (request.clientIpv6)
    out.insert(out.end(), 16, 0);
  else
    putMappedIpv4(out, Ipv4{});
  return out;
}

Reply readAnnounceReply(std::span<const std::uint8_t> datagram) {
  return readHeader(datagram, Opcode::Announce);
}

Reply readMapReply(std::span<const std::uint8_t> datagram, const MapRequest& request) {
  Reply reply = readHeader(datagram, Opcode::Map);
  if (reply.reading != Reading::Answer) return reply;
  // Error responses echo the request's data too, so every answer has it.
  auto data = datagram.subspan(kHeaderSize);
  // The size test guards the reads after it. Nonce, protocol and internal port must all match, or
  // the datagram is treated as no answer.
  if (data.size() < kMapDataSize ||
      !std::equal(request.nonce.begin(), request.nonce.end(), data.begin()) ||
      data[12] != request.protocol || get16(data, 16) != request.internalPort)
    return Reply{};
  reply.response.externalPort = get16(data, 18);
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  reply.response.externalAddressIsIpv4 =
      std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), data.begin() + 20);
  // Copied whatever the prefix; the four bytes are an IPv4 address only when externalAddressIsIpv4
  // is true.
  std::copy_n(data.begin() + 32, 4, reply.response.externalAddress.begin());
  return reply;
}

const char* resultName(std::uint8_t code) {
  // Indexed by result code, so the order is part of the protocol: code 2 gives NOT_AUTHORIZED, and
  // 14 or more is unknown.
  static constexpr const char* kNames[] = {
      "SUCCESS",          "UNSUPP_VERSION",        "NOT_AUTHORIZED",   "MALFORMED_REQUEST",
      "UNSUPP_OPCODE",    "UNSUPP_OPTION",         "MALFORMED_OPTION", "NETWORK_FAILURE",
      "NO_RESOURCES",     "UNSUPP_PROTOCOL",       "USER_EX_QUOTA",    "CANNOT_PROVIDE_EXTERNAL",
      "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS"};
  return code < std::size(kNames) ? kNames[code] : "an unknown result";
}

}  // namespace diagnose::pcp
