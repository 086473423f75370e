// SPDX-License-Identifier: Apache-2.0
#include "StunAnswer.h"

#include <algorithm>

#include "IpNetwork.h"
#include "stun/StunMessage.h"

namespace quorvel::service {

namespace ip = boost::asio::ip;

namespace {
// An error answer lists at most this many unknown attributes: each took at
// least four bytes of the request and takes two of the answer.
constexpr std::size_t kMaxUnknownListed = 8;

stun::TransportAddress transportAddress(const ip::udp::endpoint& endpoint) {
  stun::TransportAddress out;
  auto address = unmapped(endpoint.address());
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  } else {
    out.family = stun::TransportAddress::Family::v6;
    auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
  }
  out.port = endpoint.port();
  return out;
}

// Goes back to the request's source, from the address and port the caller names; the response port
// plays no part. The transaction id is copied so that the client can match the answer to its
// request.
StunDecision errorAnswer(const stun::Message& request, bool fingerprint,
                         const ip::udp::endpoint& source, unsigned address, unsigned port,
                         unsigned code, std::span<const std::uint16_t> unknown = {}) {
  stun::MessageWriter writer(stun::MessageClass::errorResponse, stun::kBindingMethod,
                             request.transactionId);
  writer.addErrorCode(code, code == 420 ? "Unknown Attribute" : "Bad Request");
  if (!unknown.empty()) writer.addUnknownAttributes(unknown);
  return {StunAnswer{StunAnswer::Kind::error, writer.finish(fingerprint), address, port, source},
          {}};
}
}  // namespace

// These strings are label values on the metrics page, so renaming one starts a new series. The
// return after the switch covers a value outside the enum.
const char* stunDropName(StunDrop drop) {
  switch (drop) {
    case StunDrop::notStun:
      return "not_stun";
    case StunDrop::notRequest:
      return "not_request";
    case StunDrop::notBinding:
      return "not_binding";
    case StunDrop::targetRefused:
      return "target_refused";
    case StunDrop::rateLimited:
      return "rate_limited";
    case StunDrop::sendFailed:
      return "send_failed";
  }
  return "unknown";
}

// Decides on an answer without sending it: the result holds an answer, or no answer and a drop
// reason. receivedAddress and receivedPort are 0 or 1, indexes into site.local. No rate is spent
// here, so the reasons rateLimited, targetRefused and sendFailed never come from this function.
StunDecision answerStun(std::span<const std::uint8_t> request, const ip::udp::endpoint& source,
                        const StunSite& site, unsigned receivedAddress, unsigned receivedPort) {
  if (request.size() > kMaxStunRequestBytes) return {std::nullopt, StunDrop::notStun};
  auto read = stun::readMessage(request);
  if (!read.message) return {std::nullopt, StunDrop::notStun};
  const stun::Message& message = *read.message;
  // Responses and indications get no answer, so two servers cannot keep answering each other.
  if (message.messageClass != stun::MessageClass::request)
    return {std::nullopt, StunDrop::notRequest};
  if (message.method != stun::kBindingMethod) return {std::nullopt, StunDrop::notBinding};
  bool fingerprint = message.fingerprinted;

  std::vector<std::uint16_t> unknown;
  std::optional<stun::ChangeRequest> change;
  std::optional<std::uint16_t> responsePort;
  const stun::Attribute* padding = nullptr;
  bool malformed = false;
  for (const auto& attribute : message.attributes) {
    using stun::AttributeType;
    auto type = static_cast<AttributeType>(attribute.type);
    if (type == AttributeType::changeRequest && site.hasOther()) {
      change = stun::readChangeRequest(attribute.value);
      // Once set, malformed stays set: a later good copy of the attribute does not clear it.
      malformed = malformed || !change;
    } else if (type == AttributeType::responsePort) {
      responsePort = stun::readResponsePort(attribute.value);
      // Port 0 is nobody's port.
      malformed = malformed || !responsePort || *responsePort == 0;
    } else if (type == AttributeType::padding) {
      padding = &attribute;
    } else if (stun::isComprehensionRequired(attribute.type) &&
               std::find(unknown.begin(), unknown.end(), attribute.type) == unknown.end() &&
               unknown.size() < kMaxUnknownListed) {
      // CHANGE-REQUEST too, when there is no other address to answer from.
      unknown.push_back(attribute.type);
    }
  }
  // Unknown attributes win over malformed ones: a request with both gets 420, not 400.
  if (!unknown.empty())
    return errorAnswer(message, fingerprint, source, receivedAddress, receivedPort, 420, unknown);
  // The answer to a padded request goes to the port that sent it (RFC 5780).
  if (malformed || (responsePort && padding))
    return errorAnswer(message, fingerprint, source, receivedAddress, receivedPort, 400);

  // XOR with 1 picks the other index: a request received at address 0, port 1 that asks for a new
  // address only is answered from address 1, port 1. Without a second address change is never set,
  // and the answer leaves from where the request arrived.
  unsigned fromAddress = receivedAddress ^ (change && change->changeAddress ? 1u : 0u);
  unsigned fromPort = receivedPort ^ (change && change->changePort ? 1u : 0u);
  stun::MessageWriter writer(stun::MessageClass::successResponse, stun::kBindingMethod,
                             message.transactionId);
  writer.addXorAddress(stun::AttributeType::xorMappedAddress, transportAddress(source));
  if (site.hasOther()) {
    writer.addAddress(stun::AttributeType::responseOrigin,
                      transportAddress(*site.local[fromAddress][fromPort]));
    // Both indexes are flipped from where the request arrived, not from where the answer leaves,
    // so a change request does not alter what is reported here.
    writer.addAddress(stun::AttributeType::otherAddress,
                      transportAddress(*site.local[receivedAddress ^ 1][receivedPort ^ 1]));
  }
  if (padding) {
    // As long as the request's padding, but never so long that the answer
    // outgrows the request: a short request gets an empty PADDING.
    std::size_t rest = writer.size() + 4 + (fingerprint ? stun::kFingerprintBytes : 0);
    // rest is the answer's size with an empty PADDING, the 4 being its attribute header. If the
    // request has 96 bytes and rest is 60, room is 36, so a 72-byte padding is answered with 36.
    // The comparison keeps the unsigned subtraction from wrapping round.
    std::size_t room = request.size() > rest ? request.size() - rest : 0;
    writer.addPadding(std::min(padding->value.size(), room));
  }
  // The address is always the source's; RESPONSE-PORT can change the port alone.
  ip::udp::endpoint destination(source.address(), responsePort.value_or(source.port()));
  return {StunAnswer{StunAnswer::Kind::success, writer.finish(fingerprint), fromAddress, fromPort,
                     destination},
          {}};
}

}  // namespace quorvel::service
