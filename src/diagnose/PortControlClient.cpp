// SPDX-License-Identifier: Apache-2.0
#include "diagnose/PortControlClient.h"

#include <algorithm>
#include <random>

#include "diagnose/NatPmpMessages.h"
#include "diagnose/ServerEpoch.h"

namespace diagnose {

namespace {

// Sends each request through exchange() on one socket, with a lambda that parses datagrams and
// leaves the accepted reply for the code after it. protocol_ starts as PCP and turns to NAT-PMP
// when a server refuses version 2, after which map() goes straight to natPmpMap(). Epochs from PCP
// answers and NAT-PMP mapping answers go to noteEpoch(), which compares each with the last. The
// nonce is drawn once per object, so a PCP mapping must be deleted through the object that made
// it.
pcp::Ipv4 firstFour(const sys::IpAddress& address) {
  pcp::Ipv4 out{};
  std::copy_n(address.bytes.begin(), out.size(), out.begin());
  return out;
}

pcp::Nonce freshNonce() {
  // Unguessable, so no other host can delete or steal the mapping by
  // repeating it (RFC 6887 section 11.1).
  std::random_device random;
  pcp::Nonce nonce{};
  // One draw for each of the twelve bytes; the cast keeps its low eight bits.
  for (auto& byte : nonce) byte = static_cast<std::uint8_t>(random());
  return nonce;
}

// Carries over only how the exchange ended. granted stays false until the caller has read the
// reply, so an early return cannot pass for success.
PortControlAnswer fromExchange(const ExchangeOutcome& outcome) {
  PortControlAnswer answer;
  answer.end = outcome.end;
  answer.socketError = outcome.error;
  return answer;
}

std::string pcpRefusal(const pcp::Response& response) {
  return std::string("PCP ") + pcp::resultName(response.result) + " (" +
         std::to_string(response.result) + ")";
}

std::string natPmpRefusal(const natpmp::Response& response) {
  return std::string("NAT-PMP ") + natpmp::resultText(response.result) + " (" +
         std::to_string(response.result) + ")";
}

}  // namespace

PortControlClient::PortControlClient(const sys::Endpoint& server, const sys::IpAddress& lanAddress)
    : server_(server), client_(firstFour(lanAddress)), nonce_(freshNonce()) {
  // For an IPv6 address client_ holds just the first four bytes, so map() must pass clientIpv6_
  // along with it. announce() sends client_ alone and so suits IPv4 only.
  if (lanAddress.family == sys::AddressFamily::IPv6) clientIpv6_ = lanAddress.bytes;
  // The first error found is kept and the later steps are skipped. The public request methods test
  // it before they touch the socket.
  openError_ = wakeup_.openError();
  if (openError_ == sys::kNoError) openError_ = socket_.open(server.address.family);
  // A PCP server maps for the address a request comes from, and refuses one
  // whose header names another (ADDRESS_MISMATCH): over IPv6 the request
  // leaves from the address it names, which need not be the one the system
  // would pick (a stable address beside the temporary one it prefers).
  if (openError_ == sys::kNoError)
    openError_ = lanAddress.family == sys::AddressFamily::IPv6 &&
                         server.address.family == sys::AddressFamily::IPv6
                     ? socket_.bind(sys::Endpoint{lanAddress, 0})
                     : socket_.bindAny(0);
}

// Sets the advance of the server's epoch against the time that passed here. If 5000 is followed 60
// s later by 10, the check gets 5000, 10 and 60. The steady clock keeps changes of the wall clock
// out of it, and the first epoch has nothing to be compared with.
void PortControlClient::noteEpoch(std::uint32_t epoch) {
  auto now = std::chrono::steady_clock::now();
  if (lastEpoch_) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastEpochAt_).count();
    // Once set, lostState_ stays set for the life of the object, so a later epoch that fits does
    // not hide the loss.
    if (epochShowsLostState(*lastEpoch_, epoch, static_cast<std::uint32_t>(seconds)))
      lostState_ = true;
  }
  // The new epoch becomes the baseline even after a loss; otherwise later answers would be
  // measured against a count the server has abandoned.
  lastEpoch_ = epoch;
  lastEpochAt_ = now;
}

PortControlAnswer PortControlClient::announce(Deadline deadline) {
  if (openError_ != sys::kNoError) return {ExchangeEnd::Failed, openError_};
  auto request = pcp::announceRequest(client_);
  pcp::Reply reply;
  // Each datagram overwrites reply, but exchange() stops at the first one accepted, so after
  // Answered it holds that one.
  auto outcome = exchange(socket_, wakeup_, server_, request, kPcpSchedule, deadline,
                          [&](std::span<const std::uint8_t> datagram) {
                            reply = pcp::readAnnounceReply(datagram);
                            return reply.reading != pcp::Reading::Ignored;
                          });
  PortControlAnswer answer = fromExchange(outcome);
  if (outcome.end != ExchangeEnd::Answered) return answer;
  // Refusing version 2 proves that a server listens, which is what was asked, so it counts as
  // granted. No epoch is taken from such a reply.
  if (reply.reading == pcp::Reading::OnlyNatPmp) {
    protocol_ = PortControlProtocol::NatPmp;
    answer.granted = true;
    return answer;
  }
  // An error code is still a PCP answer: the protocol is settled even when granted ends up false.
  protocol_ = PortControlProtocol::Pcp;
  noteEpoch(reply.response.epoch);
  answer.granted = reply.response.result == pcp::result::kSuccess;
  if (!answer.granted) answer.refusal = pcpRefusal(reply.response);
  return answer;
}

// Speaks NAT-PMP whatever protocol_ says and leaves protocol_ unchanged, so it can be tried on a
// PCP server without affecting later map() calls.
PortControlAnswer PortControlClient::externalAddress(Deadline deadline) {
  if (openError_ != sys::kNoError) return {ExchangeEnd::Failed, openError_};
  auto request = natpmp::externalAddressRequest();
  std::optional<natpmp::Response> reply;
  auto outcome = exchange(socket_, wakeup_, server_, request, kNatPmpSchedule, deadline,
                          [&](std::span<const std::uint8_t> datagram) {
                            reply = natpmp::readExternalAddressReply(datagram);
                            return reply.has_value();
                          });
  PortControlAnswer answer = fromExchange(outcome);
  if (outcome.end != ExchangeEnd::Answered) return answer;
  // reply has a value here, since Answered is reached only after the lambda returned true.
  answer.granted = reply->result == natpmp::result::kSuccess;
  if (answer.granted)
    answer.externalAddress = reply->externalAddress;
  else
    answer.refusal = natPmpRefusal(*reply);
  return answer;
}

// A refusal of version 2 switches the protocol and repeats the request in NAT-PMP within the same
// call. The deadline is not extended, so the second exchange has only the time the first one left.
PortControlAnswer PortControlClient::map(sys::Transport transport, std::uint16_t internalPort,
                                         std::uint32_t lifetime, Deadline deadline) {
  if (openError_ != sys::kNoError) return {ExchangeEnd::Failed, openError_};
  if (protocol_ == PortControlProtocol::NatPmp)
    return natPmpMap(transport, internalPort, lifetime, deadline);
  pcp::MapRequest map;
  map.client = client_;
  map.clientIpv6 = clientIpv6_;
  map.nonce = nonce_;
  map.protocol = sys::ipProtocolNumber(transport);
  map.internalPort = internalPort;
  // A deletion is found by nonce and internal port; it names no external port.
  map.suggestedExternalPort = lifetime == 0 ? 0 : internalPort;
  map.lifetime = lifetime;
  auto request = pcp::mapRequest(map);
  pcp::Reply reply;
  auto outcome = exchange(socket_, wakeup_, server_, request, kPcpSchedule, deadline,
                          [&](std::span<const std::uint8_t> datagram) {
                            reply = pcp::readMapReply(datagram, map);
                            return reply.reading != pcp::Reading::Ignored;
                          });
  PortControlAnswer answer = fromExchange(outcome);
  if (outcome.end != ExchangeEnd::Answered) return answer;
  if (reply.reading == pcp::Reading::OnlyNatPmp) {
    protocol_ = PortControlProtocol::NatPmp;
    return natPmpMap(transport, internalPort, lifetime, deadline);
  }
  noteEpoch(reply.response.epoch);
  answer.granted = reply.response.result == pcp::result::kSuccess;
  // Filled in before the result is tested, because with an error the lifetime says how long that
  // error holds.
  answer.lifetime = reply.response.lifetime;
  if (!answer.granted) {
    answer.refusal = pcpRefusal(reply.response);
    return answer;
  }
  answer.externalPort = reply.response.externalPort;
  // A grant may come without an IPv4 address, so callers must test externalAddress even when
  // granted is true.
  if (reply.response.externalAddressIsIpv4) answer.externalAddress = reply.response.externalAddress;
  return answer;
}

// Unlike the PCP request, this one carries no nonce and no client address; the router goes by the
// sender of the datagram. The answer's externalAddress stays empty, as a NAT-PMP mapping reply
// does not include it.
PortControlAnswer PortControlClient::natPmpMap(sys::Transport transport, std::uint16_t internalPort,
                                               std::uint32_t lifetime, Deadline deadline) {
  // A deletion asks for external port 0 (RFC 6886 section 3.4).
  auto request =
      natpmp::mappingRequest(transport, internalPort, lifetime == 0 ? 0 : internalPort, lifetime);
  std::optional<natpmp::Response> reply;
  auto outcome = exchange(socket_, wakeup_, server_, request, kNatPmpSchedule, deadline,
                          [&](std::span<const std::uint8_t> datagram) {
                            reply = natpmp::readMappingReply(datagram, transport, internalPort);
                            return reply.has_value();
                          });
  PortControlAnswer answer = fromExchange(outcome);
  if (outcome.end != ExchangeEnd::Answered) return answer;
  noteEpoch(reply->epoch);
  answer.granted = reply->result == natpmp::result::kSuccess;
  if (!answer.granted) {
    answer.refusal = natPmpRefusal(*reply);
    return answer;
  }
  answer.externalPort = reply->externalPort;
  answer.lifetime = reply->lifetime;
  return answer;
}

}  // namespace diagnose
