// SPDX-License-Identifier: Apache-2.0
#include "nat/PortHairpin.h"

#include "nat/StunTransactions.h"
#include "sys/UdpSocket.h"
#include "sys/Wakeup.h"

namespace nat {

namespace {

using std::chrono::milliseconds;

// The loop runs through the router next door: a short first timeout, and a
// few retransmissions in case the router's first packet took a slow path
// (a conntrack entry to make, an ARP answer to wait for).
constexpr milliseconds kLoopTimeout{50};
constexpr milliseconds kLoopWait{600};

}  // namespace

Hairpinning probePortHairpin(const sys::Endpoint& publicEndpoint, std::uint16_t localPort) {
  sys::Wakeup wakeup;
  sys::UdpSocket receiver;
  sys::UdpSocket sender;
  if (wakeup.openError() != sys::kNoError ||
      receiver.open(sys::AddressFamily::IPv4) != sys::kNoError ||
      receiver.bindAny(localPort) != sys::kNoError ||
      sender.open(sys::AddressFamily::IPv4) != sys::kNoError || sender.bindAny(0) != sys::kNoError)
    return Hairpinning::unknown;
  StunTransaction loop = newTransaction(publicEndpoint);
  loop.expectOwnRequest = true;
  runSideBySide(sender, receiver, wakeup, std::span(&loop, 1), kLoopTimeout,
                Clock::now() + kLoopWait);
  return loop.answered ? Hairpinning::yes : Hairpinning::no;
}

}  // namespace nat
