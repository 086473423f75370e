// SPDX-License-Identifier: Apache-2.0
#pragma once
// STUN messages (RFC 8489) as the NAT behaviour test needs them: Binding
// requests and answers with the RFC 5780 attributes. Reading is strict: a
// datagram is a STUN message only if its header, its length and every
// attribute's length agree exactly, and a FINGERPRINT, when present, is last
// and right. Pure bytes: no sockets, no OS header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::uint16_t kBindingMethod = 0x001;

using TransactionId = std::array<std::uint8_t, 12>;

enum class MessageClass : std::uint8_t { request, indication, successResponse, errorResponse };

// The attribute types Quorvel reads or writes. Types below 0x8000 must be
// understood by whoever receives them (comprehension-required).
enum class AttributeType : std::uint16_t {
  mappedAddress = 0x0001,
  changeRequest = 0x0003,
  messageIntegrity = 0x0008,
  errorCode = 0x0009,
  unknownAttributes = 0x000A,
  xorMappedAddress = 0x0020,
  padding = 0x0026,
  responsePort = 0x0027,
  software = 0x8022,
  fingerprint = 0x8028,
  responseOrigin = 0x802B,
  otherAddress = 0x802C,
};

constexpr bool isComprehensionRequired(std::uint16_t type) { return type < 0x8000; }

struct TransportAddress {
  enum class Family : std::uint8_t { v4 = 1, v6 = 2 } family = Family::v4;
  // An IPv4 address fills the first 4 bytes, the rest stay zero.
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;
  bool operator==(const TransportAddress&) const = default;
};

struct Attribute {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> value;  // into the datagram read
};

struct Message {
  MessageClass messageClass = MessageClass::request;
  std::uint16_t method = 0;
  TransactionId transactionId{};
  std::vector<Attribute> attributes;  // in wire order, FINGERPRINT excluded
  bool fingerprinted = false;         // carried a FINGERPRINT that matched
  const Attribute* find(AttributeType type) const;
};

enum class ReadError {
  tooShort,           // under 20 bytes
  notStun,            // top bits set, or no magic cookie
  lengthMismatch,     // header length is not what follows, or not a multiple of 4
  badAttribute,       // an attribute runs past the end
  badFingerprint,     // wrong CRC, wrong size, or attributes after it
  tooManyAttributes,  // more than a Binding message ever needs
};

struct ReadResult {
  std::optional<Message> message;
  ReadError error = ReadError::notStun;  // when message is empty
};

// Attributes past this many make a datagram no STUN message of ours.
inline constexpr std::size_t kMaxAttributes = 32;

ReadResult readMessage(std::span<const std::uint8_t> datagram);

// Attribute values. Each returns std::nullopt when the value's size or
// contents are not what its type allows.
std::optional<TransportAddress> readAddress(std::span<const std::uint8_t> value);
std::optional<TransportAddress> readXorAddress(std::span<const std::uint8_t> value,
                                               const TransactionId& id);
struct ChangeRequest {
  bool changeAddress = false;
  bool changePort = false;
};
std::optional<ChangeRequest> readChangeRequest(std::span<const std::uint8_t> value);
std::optional<std::uint16_t> readResponsePort(std::span<const std::uint8_t> value);
struct ErrorCode {
  unsigned code = 0;  // 300 to 699
  std::string_view reason;
};
std::optional<ErrorCode> readErrorCode(std::span<const std::uint8_t> value);

// Builds one message, attribute by attribute; finish() fills in the length
// and, if asked, appends a FINGERPRINT.
class MessageWriter {
 public:
  MessageWriter(MessageClass messageClass, std::uint16_t method, const TransactionId& id);
  void addAddress(AttributeType type, const TransportAddress& address);
  void addXorAddress(AttributeType type, const TransportAddress& address);
  void addChangeRequest(ChangeRequest change);
  void addResponsePort(std::uint16_t port);
  // A PADDING of `bytes` zero bytes (a multiple of 4).
  void addPadding(std::size_t bytes);
  void addErrorCode(unsigned code, std::string_view reason);
  void addUnknownAttributes(std::span<const std::uint16_t> types);
  std::vector<std::uint8_t> finish(bool withFingerprint);
  // Bytes so far, header included, without a FINGERPRINT.
  std::size_t size() const { return bytes_.size(); }

 private:
  void addRaw(std::uint16_t type, std::span<const std::uint8_t> value);
  TransactionId id_;
  std::vector<std::uint8_t> bytes_;
};

constexpr std::size_t addressAttributeBytes(TransportAddress::Family family) {
  return family == TransportAddress::Family::v4 ? 12 : 24;
}
inline constexpr std::size_t kFingerprintBytes = 8;

// CRC-32 as in ISO HDLC, which FINGERPRINT applies (before its XOR).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace stun
