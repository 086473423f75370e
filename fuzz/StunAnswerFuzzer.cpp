// SPDX-License-Identifier: Apache-2.0
// The STUN reader and the service's answer on arbitrary bytes. Whatever
// arrives, an answer goes to the sender's own address, reads back as a STUN
// message for the same transaction, and is no longer than the request or
// the largest answer a bare request gets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "StunAnswer.h"
#include "stun/StunMessage.h"

namespace ip = boost::asio::ip;
using quorvel::service::answerStun;
using quorvel::service::StunSite;

namespace {
// Header, three IPv6 addresses, an empty PADDING and a FINGERPRINT.
constexpr std::size_t kLargestBareAnswer = 20 + 3 * 24 + 4 + 8;

StunSite siteWithOther(bool v6) {
  StunSite site;
  auto a = v6 ? ip::make_address("2001:db8::1") : ip::make_address("11.80.14.1");
  auto b = v6 ? ip::make_address("2001:db8::2") : ip::make_address("11.80.14.2");
  site.local[0][0] = ip::udp::endpoint(a, 3478);
  site.local[0][1] = ip::udp::endpoint(a, 3479);
  site.local[1][0] = ip::udp::endpoint(b, 3478);
  site.local[1][1] = ip::udp::endpoint(b, 3479);
  return site;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto read = stun::readMessage(bytes);
  if (read.message && read.message->attributes.size() > stun::kMaxAttributes) __builtin_trap();
  static const StunSite sites[] = {StunSite{}, siteWithOther(false), siteWithOther(true)};
  static const ip::udp::endpoint sources[] = {{ip::make_address("8.8.4.4"), 40000},
                                              {ip::make_address("2001:db8:5::7"), 50000},
                                              {ip::make_address("8.8.4.4"), 40000}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto decision =
        answerStun(bytes, sources[i], sites[i], i == 0 ? 0u : static_cast<unsigned>(size % 2),
                   i == 0 ? 0u : static_cast<unsigned>(size / 2 % 2));
    if (!decision.answer) continue;
    const auto& answer = *decision.answer;
    if (answer.destination.address() != sources[i].address()) __builtin_trap();
    if (!read.message) __builtin_trap();  // only a STUN request is answered
    if (answer.bytes.size() > std::max(size, kLargestBareAnswer)) __builtin_trap();
    if (!sites[i].local[answer.fromAddress][answer.fromPort] && i != 0) __builtin_trap();
    auto back = stun::readMessage(answer.bytes);
    if (!back.message || back.message->transactionId != read.message->transactionId)
      __builtin_trap();
  }
  return 0;
}
