// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary datagrams to the PCP and NAT-PMP reply readers, as a
// router or anyone on the LAN could send them, and checks that what they
// accept holds what the RFCs require of it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "diagnose/NatPmpMessages.h"
#include "diagnose/PcpMessages.h"

namespace {

namespace pcp = diagnose::pcp;
namespace natpmp = diagnose::natpmp;

// The seed corpus answers this request (nonce 01..0c, UDP 8014).
pcp::MapRequest mapRequest() {
  pcp::MapRequest request;
  request.client = {192, 168, 80, 2};
  request.nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  request.internalPort = 8014;
  request.suggestedExternalPort = 8014;
  request.lifetime = 3600;
  return request;
}

void require(bool holds) {
  if (!holds) __builtin_trap();
}

bool pcpFraming(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= 24 && datagram.size() <= 1100 && datagram.size() % 4 == 0 &&
         datagram[0] == pcp::kVersion && (datagram[1] & 0x80) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> datagram(data, size);
  static const pcp::MapRequest request = mapRequest();

  pcp::Reply announce = pcp::readAnnounceReply(datagram);
  if (announce.reading == pcp::Reading::Answer) require(pcpFraming(datagram) && data[1] == 0x80);
  if (announce.reading == pcp::Reading::OnlyNatPmp) require(size >= 4 && data[0] == 0);

  pcp::Reply map = pcp::readMapReply(datagram, request);
  if (map.reading == pcp::Reading::Answer) {
    require(pcpFraming(datagram) && data[1] == 0x81 && size >= 60);
    require(std::equal(request.nonce.begin(), request.nonce.end(), data + 24));
    require(data[36] == request.protocol);
  }

  if (auto external = natpmp::readExternalAddressReply(datagram)) {
    require(size >= 8 && data[0] == 0 && data[1] == 0x80);
    require(external->result != natpmp::result::kSuccess || size >= 12);
  }
  for (auto transport : {sys::Transport::Udp, sys::Transport::Tcp}) {
    const std::uint8_t opcode = transport == sys::Transport::Tcp ? 0x82 : 0x81;
    if (auto mapping = natpmp::readMappingReply(datagram, transport, request.internalPort)) {
      require(size >= 8 && data[0] == 0 && data[1] == opcode);
      require(mapping->result != natpmp::result::kSuccess || size >= 16);
    }
  }
  return 0;
}
