// SPDX-License-Identifier: Apache-2.0
// PCP and NAT-PMP messages, byte for byte as RFC 6887 and RFC 6886 lay them
// out, and the epoch rule. The replies marked "miniupnpd" were captured
// from miniupnpd 2.3.1; the others are written out by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnose/NatPmpMessages.h"
#include "diagnose/PcpMessages.h"
#include "diagnose/ServerEpoch.h"

namespace {

namespace pcp = diagnose::pcp;
namespace natpmp = diagnose::natpmp;

// Turns hex text into bytes. Spaces are dropped first, so rows can group digits by field: "02
// 1f4e" gives 02, 1f, 4e. An odd last digit is dropped, and an empty string gives an empty
// datagram.
std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Client 192.168.80.2, nonce 01..0c, UDP 8014, an hour.
pcp::MapRequest exampleMap() {
  // clientIpv6 stays unset, which makes this an IPv4 request. The replies below are matched
  // against these values, so a change to the nonce or internal port must also be made in kNonce
  // and kData.
  pcp::MapRequest request;
  request.client = {192, 168, 80, 2};
  request.nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  request.internalPort = 8014;
  request.suggestedExternalPort = 8014;
  request.lifetime = 3600;
  return request;
}

// The header takes 24 bytes and the MAP data 36. An IPv4 client is written in its IPv6-mapped
// form: ten zero bytes, ffff, then c0a85002 for 192.168.80.2. In the data, 11 is protocol 17
// (UDP), 1f4e is port 8014, and in the header 00000e10 is 3600 seconds.
TEST(PcpMessages, RequestsByteForByte) {
  EXPECT_EQ(pcp::announceRequest({192, 168, 80, 2}),
            bytes("02 00 0000 00000000 00000000000000000000ffff c0a85002"));
  EXPECT_EQ(
      pcp::mapRequest(exampleMap()),
      bytes("02 01 0000 00000e10 00000000000000000000ffff c0a85002"
            " 0102030405060708090a0b0c 11 000000 1f4e 1f4e 00000000000000000000ffff 00000000"));
  // A deletion is a MAP request with lifetime 0. The nonce, protocol and internal port stay as
  // they were, because they tell the router which mapping is meant.
  pcp::MapRequest deletion = exampleMap();
  deletion.lifetime = 0;
  deletion.suggestedExternalPort = 0;
  EXPECT_EQ(
      pcp::mapRequest(deletion),
      bytes("02 01 0000 00000000 00000000000000000000ffff c0a85002"
            " 0102030405060708090a0b0c 11 000000 1f4e 0000 00000000000000000000ffff 00000000"));
  // An IPv6 client (a pinhole): its address as it is, and :: as the wish.
  pcp::MapRequest pinhole = exampleMap();
  pinhole.clientIpv6 = pcp::Ipv6{0x20, 0x01, 0x0d, 0xb8, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  EXPECT_EQ(
      pcp::mapRequest(pinhole),
      bytes("02 01 0000 00000e10 20010db8008000000000000000000002"
            " 0102030405060708090a0b0c 11 000000 1f4e 1f4e 00000000000000000000000000000000"));
}

// A MAP response: header with the result and lifetime, epoch 851, then the
// request's nonce, UDP, internal 8014, external 8015 at 11.80.14.2.
const std::string kHeader = "02 81 00 00 00000e10 00000353 000000000000000000000000";
const std::string kNonce = "0102030405060708090a0b0c";
// Kept apart from the header and nonce so that a row can spoil one part and leave the others
// valid. Port 1f4f is 8015, one above the port asked for, so a reader that mixed up the two ports
// would be noticed.
const std::string kData = "11 000000 1f4e 1f4f 00000000000000000000ffff 0b500e02";

// A refusal is still an Answer, with its code in the result; Ignored is for datagrams that do not
// answer this request. OnlyNatPmp is a version 0 reply with result 1, unsupported version. A
// version 0 reply with result 0 is Ignored, since it does not say that PCP is refused.
TEST(PcpMessages, MapReplies) {
  struct Row {
    const char* what;
    std::string datagram;
    pcp::Reading reading;
    // Zero is success. Rows that are not an Answer leave it out, as their result is not compared.
    std::uint8_t result = 0;
  } rows[] = {
      {"success", kHeader + kNonce + kData, pcp::Reading::Answer},
      {"NOT_AUTHORIZED, for 30 s",
       "02 81 00 02 0000001e 00000353 000000000000000000000000" + kNonce + kData,
       pcp::Reading::Answer, pcp::result::kNotAuthorized},
      {"NO_RESOURCES", "02 81 00 08 0000001e 00000353 000000000000000000000000" + kNonce + kData,
       pcp::Reading::Answer, pcp::result::kNoResources},
      {"an option after the data", kHeader + kNonce + kData + "00000000", pcp::Reading::Answer},
      {"another nonce", kHeader + "0102030405060708090a0b0d" + kData, pcp::Reading::Ignored},
      {"TCP", kHeader + kNonce + "06 000000 1f4e 1f4f 00000000000000000000ffff 0b500e02",
       pcp::Reading::Ignored},
      {"another internal port",
       kHeader + kNonce + "11 000000 1f4f 1f4f 00000000000000000000ffff 0b500e02",
       pcp::Reading::Ignored},
      {"an ANNOUNCE response",
       "02 80 00 00 00000e10 00000353 000000000000000000000000" + kNonce + kData,
       pcp::Reading::Ignored},
      {"a request (no R bit)",
       "02 01 00 00 00000e10 00000353 000000000000000000000000" + kNonce + kData,
       pcp::Reading::Ignored},
      {"version 1", "01 81 00 00 00000e10 00000353 000000000000000000000000" + kNonce + kData,
       pcp::Reading::Ignored},
      {"MAP data cut short", kHeader + kNonce + "11 000000 1f4e 1f4f 00000000000000000000ffff",
       pcp::Reading::Ignored},
      {"header only", kHeader, pcp::Reading::Ignored},
      {"23 bytes", "02 81 00 00 00000e10 00000353 0000000000000000000000", pcp::Reading::Ignored},
      {"not a multiple of four", kHeader + kNonce + kData + "00", pcp::Reading::Ignored},
      {"empty", "", pcp::Reading::Ignored},
      {"NAT-PMP: unsupported version", "00 81 0001 00000353", pcp::Reading::OnlyNatPmp},
      {"NAT-PMP: a mapping", "00 81 0000 00000353 1f4e 1f4e 00000e10", pcp::Reading::Ignored},
  };
  for (const Row& row : rows) {
    pcp::Reply reply = pcp::readMapReply(bytes(row.datagram), exampleMap());
    EXPECT_EQ(reply.reading, row.reading) << row.what;
    // The response is looked at just for answers. All the answering rows carry epoch 00000353,
    // which is 3 * 256 + 83 = 851, so one expected value serves them.
    if (reply.reading == pcp::Reading::Answer) {
      EXPECT_EQ(reply.response.result, row.result) << row.what;
      EXPECT_EQ(reply.response.epoch, 851u) << row.what;
    }
  }

  // The loop checks the result and epoch; the remaining fields are checked here on the plain
  // success reply. The external address arrives as ::ffff:0b50:0e02 and must come out as the four
  // bytes 11, 80, 14, 2.
  pcp::Reply granted = pcp::readMapReply(bytes(kHeader + kNonce + kData), exampleMap());
  EXPECT_EQ(granted.response.lifetime, 3600u);
  EXPECT_EQ(granted.response.externalPort, 8015);
  EXPECT_TRUE(granted.response.externalAddressIsIpv4);
  EXPECT_EQ(granted.response.externalAddress, (pcp::Ipv4{11, 80, 14, 2}));

  // The external address 2001:db8::1 lacks the ::ffff prefix, so the reply is a valid answer whose
  // address is not IPv4.
  pcp::Reply ipv6 = pcp::readMapReply(
      bytes(kHeader + kNonce + "11 000000 1f4e 1f4f 20010db8000000000000000000000001"),
      exampleMap());
  EXPECT_EQ(ipv6.reading, pcp::Reading::Answer);
  EXPECT_FALSE(ipv6.response.externalAddressIsIpv4);

  std::vector<std::uint8_t> oversized = bytes(kHeader + kNonce + kData);
  // Pads a good 60-byte reply with zeros. 1104 is a multiple of four, so the length rule that
  // rejects one stray byte does not apply here; PCP's limit of 1100 bytes does.
  oversized.resize(1104);
  EXPECT_EQ(pcp::readMapReply(oversized, exampleMap()).reading, pcp::Reading::Ignored);
}

// ANNOUNCE has no nonce or data to match, so the reader gets the datagram alone. What decides is
// the version, the response opcode and the length: a 24-byte header is a whole reply, four bytes
// are not.
TEST(PcpMessages, AnnounceReplies) {
  struct Row {
    const char* what;
    std::string datagram;
    pcp::Reading reading;
    std::uint8_t result = 0;
  } rows[] = {
      {"miniupnpd", "028000000000000000000353000000000000000000000000", pcp::Reading::Answer},
      {"UNSUPP_OPCODE", "02 80 00 04 00000000 00000353 000000000000000000000000",
       pcp::Reading::Answer, pcp::result::kUnsupportedOpcode},
      {"NAT-PMP: unsupported version", "00 80 0001 00000007", pcp::Reading::OnlyNatPmp},
      {"NAT-PMP: an external address", "00 80 0000 00000007 0b500e02", pcp::Reading::Ignored},
      {"a MAP response", "02 81 00 00 00000000 00000353 000000000000000000000000",
       pcp::Reading::Ignored},
      {"four bytes", "02 80 00 00", pcp::Reading::Ignored},
  };
  for (const Row& row : rows) {
    pcp::Reply reply = pcp::readAnnounceReply(bytes(row.datagram));
    EXPECT_EQ(reply.reading, row.reading) << row.what;
    if (reply.reading == pcp::Reading::Answer) {
      EXPECT_EQ(reply.response.result, row.result) << row.what;
      // The NAT-PMP rows have epoch 7, but they are not answers and never get here.
      EXPECT_EQ(reply.response.epoch, 0x353u) << row.what;
    }
  }
}

// The second byte is the opcode: 0 asks for the external address, 1 maps UDP and 2 maps TCP. In
// the mapping requests the internal port comes before the external one, and 00001c20 is 7200
// seconds. A deletion sets both the external port and the lifetime to 0 and keeps the internal
// port.
TEST(NatPmpMessages, RequestsByteForByte) {
  EXPECT_EQ(natpmp::externalAddressRequest(), (std::array<std::uint8_t, 2>{0, 0}));
  auto request = natpmp::mappingRequest(sys::Transport::Udp, 8014, 8014, 7200);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()),
            bytes("00 01 0000 1f4e 1f4e 00001c20"));
  auto deletion = natpmp::mappingRequest(sys::Transport::Udp, 8014, 0, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(deletion.begin(), deletion.end()),
            bytes("00 01 0000 1f4e 0000 00000000"));
  auto tcp = natpmp::mappingRequest(sys::Transport::Tcp, 8014, 8014, 7200);
  EXPECT_EQ(std::vector<std::uint8_t>(tcp.begin(), tcp.end()),
            bytes("00 02 0000 1f4e 1f4e 00001c20"));
}

// A failure is complete with its 8-byte header, while a success must also hold the four address
// bytes. So "header only" with result 3 answers, and a success of 11 bytes does not.
TEST(NatPmpMessages, ExternalAddressReplies) {
  struct Row {
    const char* what;
    std::string datagram;
    bool answers;
    std::uint16_t result = 0;
  } rows[] = {
      {"miniupnpd", "00800000000003530b500e02", true},
      {"network failure, header only", "00 80 0003 00000010", true,
       natpmp::result::kNetworkFailure},
      {"success cut short", "00 80 0000 00000010 0b500e", false},
      {"a mapping response", "00 81 0000 00000010 0b500e02", false},
      {"a request", "00 00 0000 00000010 0b500e02", false},
      {"PCP", "02 80 00 00 00000000 00000353 000000000000000000000000", false},
      {"seven bytes", "00 80 0003 000000", false},
  };
  for (const Row& row : rows) {
    auto reply = natpmp::readExternalAddressReply(bytes(row.datagram));
    // An assertion, not an expectation: a row that fails here ends the test before the unchecked
    // dereference after the loop, which reads the same datagram as the first row.
    ASSERT_EQ(reply.has_value(), row.answers) << row.what;
    if (reply) {
      EXPECT_EQ(reply->result, row.result) << row.what;
    }
  }
  auto reply = natpmp::readExternalAddressReply(bytes("00800000000003530b500e02"));
  EXPECT_EQ(reply->epoch, 0x353u);
  EXPECT_EQ(reply->externalAddress, (natpmp::Ipv4{11, 80, 14, 2}));
}

// A reply must match the transport and the internal port of the request. Whole refusals are held
// to this as well: result 2 for port 1f4f does not answer a request for 8014. A refusal of just
// the header has no port to compare and is accepted by its opcode.
TEST(NatPmpMessages, MappingReplies) {
  struct Row {
    const char* what;
    std::string datagram;
    bool answers;
    std::uint16_t result = 0;
    std::uint16_t externalPort = 0;
    std::uint32_t lifetime = 0;
    // The transport that was asked for, not the one in the datagram. Opcode 81 answers UDP and 82
    // answers TCP, so the same bytes can be an answer in one row and none in another.
    sys::Transport transport = sys::Transport::Udp;
  } rows[] = {
      {"miniupnpd", "008100000000035d1f4e1f4e00001c20", true, 0, 8014, 7200},
      {"miniupnpd, 8014 taken", "00810000000003601f4e1f4f00000258", true, 0, 8015, 600},
      {"refused, header only", "00 81 0002 00000360", true, natpmp::result::kNotAuthorized},
      {"out of resources, whole", "00 81 0004 00000360 1f4e 0000 00000000", true,
       natpmp::result::kOutOfResources},
      {"another internal port", "00 81 0000 00000360 1f4f 1f4f 00000258", false},
      {"refused for another internal port", "00 81 0002 00000360 1f4f 0000 00000000", false},
      {"success cut short", "00 81 0000 00000360 1f4e 1f4e 000002", false},
      {"a TCP mapping", "00 82 0000 00000360 1f4e 1f4e 00000258", false},
      {"a TCP mapping, for TCP", "00 82 0000 00000360 1f4e 1f4e 00000258", true, 0, 8014, 600,
       sys::Transport::Tcp},
      {"a UDP mapping, for TCP", "00 81 0000 00000360 1f4e 1f4e 00000258", false, 0, 0, 0,
       sys::Transport::Tcp},
      {"an external address response", "00 80 0000 00000360 1f4e 1f4e 00000258", false},
  };
  for (const Row& row : rows) {
    auto reply = natpmp::readMappingReply(bytes(row.datagram), row.transport, 8014);
    ASSERT_EQ(reply.has_value(), row.answers) << row.what;
    if (!reply) continue;
    EXPECT_EQ(reply->result, row.result) << row.what;
    // Refusals expect port 0 and lifetime 0. With a bare header these values are not in the
    // datagram, so the reader must leave them zero.
    EXPECT_EQ(reply->externalPort, row.externalPort) << row.what;
    EXPECT_EQ(reply->lifetime, row.lifetime) << row.what;
  }
}

// The server's clock may run up to a sixteenth fast or slow, plus two seconds. From 1000 to 2064
// it gains 1064; less a sixteenth (66) that is 998, within the client's 1000 + 2. From 1000 to
// 2200 it gains 1200; less 75 that is 1125, too far ahead, so the state counts as lost.
TEST(ServerEpoch, LostStateWhenTheClocksDisagree) {
  struct Row {
    // Two epochs sent by the server and the seconds the client counted between them. All are
    // unsigned, and current may be the smaller, where a plain difference would wrap to a huge
    // value.
    std::uint32_t previous, current, clientSeconds;
    bool lost;
  } rows[] = {
      {100, 110, 10, false},     {100, 99, 0, false},    // a second back is the server's rounding
      {100, 98, 0, true},                                // went back: restarted
      {100, 5, 300, true},       {100, 112, 10, false},  // two seconds of slack
      {100, 113, 10, true},                              // ran ahead
      {100, 100, 60, true},                              // stood still while a minute passed
      {100, 160, 60, false},     {1000, 2000, 1000, false},
      {1000, 2064, 1000, false},  // a sixteenth fast
      {1000, 2200, 1000, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(diagnose::epochShowsLostState(row.previous, row.current, row.clientSeconds), row.lost)
        << row.previous << " -> " << row.current << " in " << row.clientSeconds << " s";
}

}  // namespace
