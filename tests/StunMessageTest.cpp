// SPDX-License-Identifier: Apache-2.0
// The STUN reader and writer, and what the service answers to each kind of
// request: where the answer goes, from which socket, and how long it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StunAnswer.h"
#include "stun/StunMessage.h"

// A namespace of its own: the unity build puts other tests' helpers (an `ip`
// function among them) in the same anonymous namespace.
namespace stun_message_test {

namespace ip = boost::asio::ip;
using quorvel::service::answerStun;
using quorvel::service::StunAnswer;
using quorvel::service::StunDrop;
using quorvel::service::StunSite;
using stun::AttributeType;
using stun::MessageClass;
using Bytes = std::vector<std::uint8_t>;

// Shared by every message the tests build. Its twelve bytes all differ, so a transaction ID copied
// short or in the wrong order can't compare equal.
const stun::TransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Leaves the family at its default, so the comparisons with decoded IPv4 addresses hold only while
// that default is the IPv4 one.
stun::TransportAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                          std::uint16_t port) {
  stun::TransportAddress address;
  address.bytes = {a, b, c, d};
  address.port = port;
  return address;
}

TEST(StunMessage, CrcIsTheIsoHdlcOne) {
  // These nine ASCII digits are the customary check input for CRC algorithms, and the expected
  // value is the one listed for the CRC-32 that FINGERPRINT builds on.
  std::string check = "123456789";
  EXPECT_EQ(stun::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
            0xCBF43926u);
}

TEST(StunMessage, XorAddressOfThePublishedIpv4Example) {
  // 192.0.2.1:32853 as XOR-MAPPED-ADDRESS carries it (the IPv4 form uses the
  // magic cookie alone, whatever the transaction).
  Bytes value{0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
  // Port 0xa147 xor 0x2112, the cookie's upper half, is 0x8055 or 32853. Address bytes e1 12 a6 43
  // xor the cookie 21 12 a4 42 give c0 00 02 01, which is 192.0.2.1.
  auto address = stun::readXorAddress(value, kId);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, v4(192, 0, 2, 1, 32853));
}

// Round trip through the writer and the reader. The IPv6 address matters here because its XOR form
// also mixes in the transaction ID, which the IPv4 form above leaves out; that is why reading it
// back needs the same kId.
TEST(StunMessage, WrittenMessagesReadBack) {
  stun::TransportAddress v6;
  v6.family = stun::TransportAddress::Family::v6;
  v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  v6.port = 3479;
  for (bool fingerprint : {false, true}) {
    stun::MessageWriter writer(MessageClass::successResponse, stun::kBindingMethod, kId);
    writer.addXorAddress(AttributeType::xorMappedAddress, v6);
    writer.addAddress(AttributeType::otherAddress, v4(11, 80, 14, 2, 3479));
    // The two flags differ, so a reader or writer that swapped them would fail the checks below.
    writer.addChangeRequest({true, false});
    // The reason has 17 characters, so the value is 4 + 17 = 21 bytes and gets three bytes of
    // alignment padding. The reason read back must end before that padding.
    writer.addErrorCode(420, "Unknown Attribute");
    auto bytes = writer.finish(fingerprint);
    auto read = stun::readMessage(bytes);
    ASSERT_TRUE(read.message) << fingerprint;
    const auto& message = *read.message;
    EXPECT_EQ(message.messageClass, MessageClass::successResponse);
    EXPECT_EQ(message.method, stun::kBindingMethod);
    EXPECT_EQ(message.transactionId, kId);
    EXPECT_EQ(message.fingerprinted, fingerprint);
    EXPECT_EQ(stun::readXorAddress(message.find(AttributeType::xorMappedAddress)->value, kId), v6);
    EXPECT_EQ(stun::readAddress(message.find(AttributeType::otherAddress)->value),
              v4(11, 80, 14, 2, 3479));
    auto change = stun::readChangeRequest(message.find(AttributeType::changeRequest)->value);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->changeAddress);
    EXPECT_FALSE(change->changePort);
    auto error = stun::readErrorCode(message.find(AttributeType::errorCode)->value);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 420u);
    EXPECT_EQ(error->reason, "Unknown Attribute");
  }
}

// Smallest valid request: the 20-byte header alone, or 28 bytes with the 8-byte FINGERPRINT. The
// malformed cases below patch this by byte offset, so an attribute added here would shift what
// they hit.
Bytes bindingRequest(bool fingerprint = false) {
  return stun::MessageWriter(MessageClass::request, stun::kBindingMethod, kId).finish(fingerprint);
}

TEST(StunMessage, MalformedDatagramsAreNoMessage) {
  Bytes good = bindingRequest(true);
  // Returns a changed copy, so each case differs from the valid message in a single byte and cases
  // don't build on one another.
  auto with = [&good](std::size_t at, std::uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // 27 bytes, while the header still announces 8 after its 20. The trailing case is the opposite,
  // 29 bytes under the same header.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  // An attribute whose length runs past the end.
  Bytes overlong = bindingRequest();
  // The header length covers the four bytes appended next, so the message length check passes and
  // only the attribute's own length of 8, with no value bytes behind it, is wrong.
  overlong[3] = 4;
  overlong.insert(overlong.end(), {0x80, 0x22, 0x00, 0x08});
  // Something after the FINGERPRINT.
  Bytes afterFingerprint = good;
  afterFingerprint.insert(afterFingerprint.end(), {0x80, 0x22, 0x00, 0x00});
  // The datagram is now 28 + 4 = 32 bytes, so the length becomes 12. Left at 8, the case would be
  // a length mismatch instead of a misplaced attribute.
  afterFingerprint[3] = static_cast<std::uint8_t>(afterFingerprint.size() - 20);
  struct Case {
    const char* name;
    Bytes bytes;
    stun::ReadError error;
  } cases[] = {
      {"empty", {}, stun::ReadError::tooShort},
      {"header cut", Bytes(good.begin(), good.begin() + 19), stun::ReadError::tooShort},
      {"top bits", with(0, 0x40), stun::ReadError::notStun},
      {"no magic cookie", with(4, 0x22), stun::ReadError::notStun},
      {"length not a multiple of 4", with(3, 9), stun::ReadError::lengthMismatch},
      {"datagram shorter than its length", truncated, stun::ReadError::lengthMismatch},
      {"datagram longer than its length", trailing, stun::ReadError::lengthMismatch},
      {"attribute past the end", overlong, stun::ReadError::badAttribute},
      {"wrong fingerprint", with(good.size() - 1, static_cast<std::uint8_t>(good.back() ^ 1)),
       stun::ReadError::badFingerprint},
      {"attribute after the fingerprint", afterFingerprint, stun::ReadError::badFingerprint},
  };
  for (const auto& row : cases) {
    auto read = stun::readMessage(row.bytes);
    EXPECT_FALSE(read.message) << row.name;
    EXPECT_EQ(read.error, row.error) << row.name;
  }
  Bytes many = bindingRequest();
  // The <= is deliberate: it appends one attribute more than the limit, each an empty one of four
  // bytes.
  for (std::size_t i = 0; i <= stun::kMaxAttributes; ++i)
    many.insert(many.end(), {0x80, 0x22, 0, 0});
  // The length field is big-endian and leaves out the 20-byte header. It has to match the grown
  // datagram for the reader to get as far as counting attributes.
  many[2] = static_cast<std::uint8_t>((many.size() - 20) >> 8);
  many[3] = static_cast<std::uint8_t>(many.size() - 20);
  EXPECT_EQ(stun::readMessage(many).error, stun::ReadError::tooManyAttributes);
}

StunSite siteWithOther() {
  StunSite site;
  auto a = ip::make_address("11.80.14.1");
  auto b = ip::make_address("11.80.14.2");
  site.local[0][0] = ip::udp::endpoint(a, 3478);
  site.local[0][1] = ip::udp::endpoint(a, 3479);
  site.local[1][0] = ip::udp::endpoint(b, 3478);
  site.local[1][1] = ip::udp::endpoint(b, 3479);
  return site;
}

// Takes a plain function pointer, so only lambdas without captures fit. The attributes go in
// before finish, because FINGERPRINT has to be the last one.
Bytes request(void (*add)(stun::MessageWriter&), bool fingerprint = false) {
  stun::MessageWriter writer(MessageClass::request, stun::kBindingMethod, kId);
  add(writer);
  return writer.finish(fingerprint);
}

TEST(StunAnswer, EachRequestKindGetsItsAnswerAtItsSourceAddress) {
  const ip::udp::endpoint source(ip::make_address("8.8.4.4"), 40000);
  struct Case {
    const char* name;
    Bytes request;
    bool other;  // the site has a second address
    StunAnswer::Kind kind;
    // Indices into StunSite::local, not an address or a port number; toPort below is a real UDP
    // port.
    unsigned fromAddress, fromPort;
    std::uint16_t toPort;
    unsigned errorCode;
  } cases[] = {
      {"plain, one address", bindingRequest(), false, StunAnswer::Kind::success, 0, 0, 40000, 0},
      {"plain", bindingRequest(true), true, StunAnswer::Kind::success, 0, 0, 40000, 0},
      {"change address and port", request([](stun::MessageWriter& w) {
         w.addChangeRequest({true, true});
       }),
       true, StunAnswer::Kind::success, 1, 1, 40000, 0},
      {"change port", request([](stun::MessageWriter& w) {
         w.addChangeRequest({false, true});
       }),
       true, StunAnswer::Kind::success, 0, 1, 40000, 0},
      {"change request without a second address", request([](stun::MessageWriter& w) {
         w.addChangeRequest({true, true});
       }),
       false, StunAnswer::Kind::error, 0, 0, 40000, 420},
      {"response port", request([](stun::MessageWriter& w) { w.addResponsePort(41000); }), true,
       StunAnswer::Kind::success, 0, 0, 41000, 0},
      {"response port 0", request([](stun::MessageWriter& w) { w.addResponsePort(0); }), true,
       StunAnswer::Kind::error, 0, 0, 40000, 400},
      {"response port with padding", request([](stun::MessageWriter& w) {
         w.addResponsePort(41000);
         w.addPadding(64);
       }),
       true, StunAnswer::Kind::error, 0, 0, 40000, 400},
      {"a forged XOR-MAPPED-ADDRESS", request([](stun::MessageWriter& w) {
         // A request has no business carrying this attribute. Its type is in the range a receiver
         // must understand, hence 420 rather than a success that ignores it.
         w.addXorAddress(AttributeType::xorMappedAddress, v4(1, 2, 3, 4, 53));
       }),
       true, StunAnswer::Kind::error, 0, 0, 40000, 420},
  };
  for (const auto& row : cases) {
    StunSite site = row.other ? siteWithOther() : StunSite{};
    // Fills just the receiving socket's slot; the other three endpoints stay default, which is how
    // a site without a second address looks.
    if (!row.other) site.local[0][0] = ip::udp::endpoint(ip::make_address("11.80.14.1"), 3478);
    auto decision = answerStun(row.request, source, site, 0, 0);
    ASSERT_TRUE(decision.answer) << row.name;
    const auto& answer = *decision.answer;
    EXPECT_EQ(answer.kind, row.kind) << row.name;
    // The address always comes from the datagram's source. Just the port may differ, and then only
    // for a valid response port: 41000 in that row, but 40000 again in the rows that end in an
    // error.
    EXPECT_EQ(answer.destination, ip::udp::endpoint(source.address(), row.toPort)) << row.name;
    EXPECT_EQ(answer.fromAddress, row.fromAddress) << row.name;
    EXPECT_EQ(answer.fromPort, row.fromPort) << row.name;
    auto read = stun::readMessage(answer.bytes);
    ASSERT_TRUE(read.message) << row.name;
    const auto& message = *read.message;
    EXPECT_EQ(message.transactionId, kId) << row.name;
    if (row.kind == StunAnswer::Kind::error) {
      auto error = stun::readErrorCode(message.find(AttributeType::errorCode)->value);
      // An unreadable error code counts as 0, which matches no error row, so it fails the check
      // instead of dereferencing nothing.
      EXPECT_EQ(error ? error->code : 0, row.errorCode) << row.name;
      continue;
    }
    auto mapped = message.find(AttributeType::xorMappedAddress);
    ASSERT_TRUE(mapped) << row.name;
    // The mapped port stays 40000 even when the answer goes to 41000, since it reports where the
    // request came from and not where the answer is sent.
    EXPECT_EQ(stun::readXorAddress(mapped->value, kId), v4(8, 8, 4, 4, 40000)) << row.name;
    EXPECT_EQ(message.find(AttributeType::otherAddress) != nullptr, row.other) << row.name;
    if (row.other) {
      EXPECT_EQ(stun::readAddress(message.find(AttributeType::otherAddress)->value),
                v4(11, 80, 14, 2, 3479))
          << row.name;
      auto origin = stun::readAddress(message.find(AttributeType::responseOrigin)->value);
      EXPECT_EQ(origin, v4(11, 80, 14, static_cast<std::uint8_t>(1 + row.fromAddress),
                           static_cast<std::uint16_t>(3478 + row.fromPort)))
          << row.name;
    }
  }
}

TEST(StunAnswer, PaddingNeverMakesTheAnswerLongerThanTheRequest) {
  const ip::udp::endpoint source(ip::make_address("8.8.4.4"), 40000);
  for (std::size_t padding : {0u, 4u, 32u, 64u, 1400u}) {
    stun::MessageWriter writer(MessageClass::request, stun::kBindingMethod, kId);
    writer.addPadding(padding);
    // The request is 20 + 4 + padding + 8 bytes long: 32 without padding, 96 with 64 bytes of it.
    // Below 36 bytes of padding, the fixed 68-byte bound is the one that counts.
    auto bytes = writer.finish(true);
    auto decision = answerStun(bytes, source, siteWithOther(), 0, 0);
    ASSERT_TRUE(decision.answer) << padding;
    auto read = stun::readMessage(decision.answer->bytes);
    ASSERT_TRUE(read.message && read.message->find(AttributeType::padding)) << padding;
    // A short request's answer has its addresses and an empty PADDING; a
    // longer one is padded up to the request's length at most.
    EXPECT_LE(decision.answer->bytes.size(),
              std::max<std::size_t>(bytes.size(), 20 + 3 * 12 + 4 + 8))
        << padding;
    // From here the request is longer than the 68 bytes an answer needs anyway, so the padding
    // must really fill it: a 96-byte request needs an answer of 92 to 96 bytes.
    if (padding >= 64) {
      EXPECT_GE(decision.answer->bytes.size() + 4, bytes.size()) << padding;
    }
  }
}

TEST(StunAnswer, WhatIsNoBindingRequestIsNotAnswered) {
  const ip::udp::endpoint source(ip::make_address("8.8.4.4"), 40000);
  auto response =
      stun::MessageWriter(MessageClass::successResponse, stun::kBindingMethod, kId).finish(false);
  auto indication =
      stun::MessageWriter(MessageClass::indication, stun::kBindingMethod, kId).finish(false);
  auto allocate = stun::MessageWriter(MessageClass::request, 0x003, kId).finish(false);
  Bytes huge = bindingRequest();
  // Grows the request past the size limit with zero bytes. The length field is then patched to
  // agree, so the header itself doesn't contradict the datagram's size.
  huge.resize(quorvel::service::kMaxStunRequestBytes + 4);
  huge[2] = static_cast<std::uint8_t>((huge.size() - 20) >> 8);
  huge[3] = static_cast<std::uint8_t>(huge.size() - 20);
  struct Case {
    const char* name;
    Bytes bytes;
    StunDrop drop;
  } cases[] = {
      {"response", response, StunDrop::notRequest},
      {"indication", indication, StunDrop::notRequest},
      {"another method", allocate, StunDrop::notBinding},
      {"too long", huge, StunDrop::notStun},
      {"not STUN", Bytes{'G', 'E', 'T', ' ', '/'}, StunDrop::notStun},
  };
  for (const auto& row : cases) {
    // The site has all four sockets, so a missing answer can't be put down to a missing second
    // address.
    auto decision = answerStun(row.bytes, source, siteWithOther(), 0, 0);
    EXPECT_FALSE(decision.answer) << row.name;
    EXPECT_EQ(decision.drop, row.drop) << row.name;
  }
}

}  // namespace stun_message_test
