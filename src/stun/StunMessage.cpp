// SPDX-License-Identifier: Apache-2.0
#include "StunMessage.h"

#include <algorithm>

#include "wire/BigEndian.h"

namespace stun {

namespace {
// Reads STUN messages from datagrams and writes them. readMessage accepts or rejects a datagram as
// a whole and leaves attribute values raw; the smaller read functions then decode a single value,
// such as one located with Message::find. MessageWriter goes the other way: its constructor writes
// the header, the add methods append attributes through addRaw, and finish sets the length and an
// optional fingerprint. Both directions share crc32 and xored.
constexpr std::uint32_t kFingerprintXor = 0x5354554E;

using wire::get16;
using wire::get32;
using wire::put16;
using wire::put32;

// The class bits sit at bits 4 and 8 of the type, between the method's bits.
std::uint16_t messageType(MessageClass messageClass, std::uint16_t method) {
  auto c = static_cast<int>(messageClass);
  // Method 1 with class value 2 gives 0x0001 | 2 << 7 = 0x0101. Method bits above the low twelve
  // are dropped.
  return static_cast<std::uint16_t>((method & 0x000F) | (method & 0x0070) << 1 |
                                    (method & 0x0F80) << 2 | (c & 1) << 4 | (c & 2) << 7);
}

// What XOR-MAPPED-ADDRESS and its kin mix into the address: the magic
// cookie, then the transaction id.
std::array<std::uint8_t, 16> xorMask(const TransactionId& id) {
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  return mask;
}

// XOR undoes itself, so the same function encodes for addXorAddress and decodes for
// readXorAddress.
TransportAddress xored(TransportAddress address, const TransactionId& id) {
  auto mask = xorMask(id);
  // The port is mixed with the cookie's upper half, 0x2112: port 80 (0x0050) becomes 0x2142.
  address.port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
  // An IPv4 address uses just the cookie part of the mask; the transaction id affects IPv6 alone.
  std::size_t length = address.family == TransportAddress::Family::v4 ? 4 : 16;
  for (std::size_t i = 0; i < length; ++i) address.bytes[i] ^= mask[i];
  return address;
}

const std::array<std::uint32_t, 256>& crcTable() {
  // Built on the first call; the language guarantees a single initialization even when threads
  // race for it.
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      // One step per bit, lowest first, which is why the polynomial is in its reflected form.
      for (int bit = 0; bit < 8; ++bit) value = value & 1 ? 0xEDB88320 ^ (value >> 1) : value >> 1;
      entries[i] = value;
    }
    return entries;
  }();
  return table;
}
}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  const auto& table = crcTable();
  // Starting from all ones makes leading zero bytes count. Empty input yields 0.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

const Attribute* Message::find(AttributeType type) const {
  auto wanted = static_cast<std::uint16_t>(type);
  auto found =
      std::find_if(attributes.begin(), attributes.end(),
                   [wanted](const Attribute& attribute) { return attribute.type == wanted; });
  // With duplicates the first one wins. The pointer refers into attributes and is valid only while
  // that vector is unchanged.
  return found == attributes.end() ? nullptr : &*found;
}

ReadResult readMessage(std::span<const std::uint8_t> datagram) {
  ReadResult result;
  if (datagram.size() < kHeaderBytes) return {std::nullopt, ReadError::tooShort};
  std::uint16_t type = get16(datagram, 0);
  if ((type & 0xC000) != 0 || get32(datagram, 4) != kMagicCookie)
    return {std::nullopt, ReadError::notStun};
  std::size_t length = get16(datagram, 2);
  // The length field excludes the header, and the sum must match exactly, so trailing bytes are
  // refused just like a truncated message.
  if (length % 4 != 0 || kHeaderBytes + length != datagram.size())
    return {std::nullopt, ReadError::lengthMismatch};

  Message message;
  // Reverses messageType: 0x0101 gives class value 2 here and method 1 below.
  message.messageClass = static_cast<MessageClass>((type >> 4 & 1) | (type >> 7 & 2));
  message.method =
      static_cast<std::uint16_t>((type & 0x000F) | (type >> 1 & 0x0070) | (type >> 2 & 0x0F80));
  std::copy_n(datagram.begin() + 8, message.transactionId.size(), message.transactionId.begin());
  std::size_t at = kHeaderBytes;
  while (at < datagram.size()) {
    if (datagram.size() - at < 4) return {std::nullopt, ReadError::badAttribute};
    std::uint16_t attributeType = get16(datagram, at);
    std::size_t valueLength = get16(datagram, at + 2);
    // A value of 5 bytes occupies 8, so the next attribute starts 12 bytes after this one. The
    // value's own view leaves the padding out.
    std::size_t padded = (valueLength + 3) / 4 * 4;
    // The subtraction cannot wrap, because at least 4 bytes were found to remain.
    if (datagram.size() - at - 4 < padded) return {std::nullopt, ReadError::badAttribute};
    auto value = datagram.subspan(at + 4, valueLength);
    if (attributeType == static_cast<std::uint16_t>(AttributeType::fingerprint)) {
      // Last of all, over everything before it.
      if (valueLength != 4 || at + 8 != datagram.size() ||
          get32(value, 0) != (crc32(datagram.first(at)) ^ kFingerprintXor))
        return {std::nullopt, ReadError::badFingerprint};
      // Recorded as a flag only, so find does not return it and it does not count towards
      // kMaxAttributes.
      message.fingerprinted = true;
    } else {
      if (message.attributes.size() == kMaxAttributes)
        return {std::nullopt, ReadError::tooManyAttributes};
      message.attributes.push_back({attributeType, value});
    }
    at += 4 + padded;
  }
  result.message = std::move(message);
  return result;
}

std::optional<TransportAddress> readAddress(std::span<const std::uint8_t> value) {
  if (value.size() < 4 || value[0] != 0) return std::nullopt;
  TransportAddress address;
  // Family and size must agree: 4 leading bytes plus 4 address bytes, or plus 16 for IPv6.
  if (value[1] == 1 && value.size() == 8)
    address.family = TransportAddress::Family::v4;
  else if (value[1] == 2 && value.size() == 20)
    address.family = TransportAddress::Family::v6;
  else
    return std::nullopt;
  address.port = get16(value, 2);
  std::copy(value.begin() + 4, value.end(), address.bytes.begin());
  return address;
}

std::optional<TransportAddress> readXorAddress(std::span<const std::uint8_t> value,
                                               const TransactionId& id) {
  auto address = readAddress(value);
  if (!address) return std::nullopt;
  return xored(*address, id);
}

std::optional<ChangeRequest> readChangeRequest(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  std::uint32_t flags = get32(value, 0);
  if ((flags & ~0x6u) != 0) return std::nullopt;  // only the A and B bits exist
  return ChangeRequest{(flags & 0x4) != 0, (flags & 0x2) != 0};
}

std::optional<std::uint16_t> readResponsePort(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  // The port is the first two bytes; the other two are ignored.
  return get16(value, 0);
}

std::optional<ErrorCode> readErrorCode(std::span<const std::uint8_t> value) {
  if (value.size() < 4 || value[0] != 0 || value[1] != 0) return std::nullopt;
  unsigned hundreds = value[2] & 0x07u;
  unsigned rest = value[3];
  if (hundreds < 3 || hundreds > 6 || rest > 99) return std::nullopt;
  // Bytes 4 and 20 make 420. The reason is a view into value, not a copy.
  return ErrorCode{
      hundreds * 100 + rest,
      std::string_view(reinterpret_cast<const char*>(value.data()) + 4, value.size() - 4)};
}

MessageWriter::MessageWriter(MessageClass messageClass, std::uint16_t method,
                             const TransactionId& id)
    : id_(id) {
  bytes_.reserve(128);
  put16(bytes_, messageType(messageClass, method));
  // Placeholder for the length, which finish fills in.
  put16(bytes_, 0);
  put32(bytes_, kMagicCookie);
  bytes_.insert(bytes_.end(), id.begin(), id.end());
}

void MessageWriter::addRaw(std::uint16_t type, std::span<const std::uint8_t> value) {
  put16(bytes_, type);
  put16(bytes_, static_cast<std::uint16_t>(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  // Rounding the whole buffer aligns the attribute because the header is itself a multiple of 4.
  // The length written above stays unpadded.
  bytes_.resize((bytes_.size() + 3) / 4 * 4, 0);
}

void MessageWriter::addAddress(AttributeType type, const TransportAddress& address) {
  // The enumerator goes out as is, so its values must match the 1 and 2 that readAddress expects.
  std::vector<std::uint8_t> value{0, static_cast<std::uint8_t>(address.family)};
  put16(value, address.port);
  std::size_t length = address.family == TransportAddress::Family::v4 ? 4 : 16;
  value.insert(value.end(), address.bytes.begin(),
               address.bytes.begin() + static_cast<std::ptrdiff_t>(length));
  addRaw(static_cast<std::uint16_t>(type), value);
}

void MessageWriter::addXorAddress(AttributeType type, const TransportAddress& address) {
  addAddress(type, xored(address, id_));
}

void MessageWriter::addChangeRequest(ChangeRequest change) {
  std::vector<std::uint8_t> value;
  put32(value, (change.changeAddress ? 0x4u : 0u) | (change.changePort ? 0x2u : 0u));
  addRaw(static_cast<std::uint16_t>(AttributeType::changeRequest), value);
}

void MessageWriter::addResponsePort(std::uint16_t port) {
  std::vector<std::uint8_t> value;
  put16(value, port);
  put16(value, 0);
  addRaw(static_cast<std::uint16_t>(AttributeType::responsePort), value);
}

void MessageWriter::addPadding(std::size_t bytes) {
  // Rounds down to a multiple of 4: 10 becomes 8, and 3 becomes an empty value.
  std::vector<std::uint8_t> value(bytes / 4 * 4, 0);
  addRaw(static_cast<std::uint16_t>(AttributeType::padding), value);
}

void MessageWriter::addErrorCode(unsigned code, std::string_view reason) {
  std::vector<std::uint8_t> value{0, 0, static_cast<std::uint8_t>(code / 100),
                                  static_cast<std::uint8_t>(code % 100)};
  value.insert(value.end(), reason.begin(), reason.end());
  addRaw(static_cast<std::uint16_t>(AttributeType::errorCode), value);
}

void MessageWriter::addUnknownAttributes(std::span<const std::uint16_t> types) {
  std::vector<std::uint8_t> value;
  // Three types make 6 bytes, which addRaw pads to 8 while the length still says 6.
  for (std::uint16_t type : types) put16(value, type);
  addRaw(static_cast<std::uint16_t>(AttributeType::unknownAttributes), value);
}

std::vector<std::uint8_t> MessageWriter::finish(bool withFingerprint) {
  // Working on a copy leaves the writer unchanged, so finish can be called again or more
  // attributes added.
  std::vector<std::uint8_t> out = bytes_;
  auto setLength = [&out](std::size_t length) {
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
  };
  if (withFingerprint) {
    // The length already counts the FINGERPRINT when its CRC is taken.
    setLength(out.size() - kHeaderBytes + kFingerprintBytes);
    // Taken before the attribute is appended, matching the bytes readMessage checks.
    std::uint32_t crc = crc32(out) ^ kFingerprintXor;
    put16(out, static_cast<std::uint16_t>(AttributeType::fingerprint));
    put16(out, 4);
    put32(out, crc);
  }
  setLength(out.size() - kHeaderBytes);
  return out;
}

}  // namespace stun
