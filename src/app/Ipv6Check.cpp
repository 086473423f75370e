// SPDX-License-Identifier: Apache-2.0
#include "app/Ipv6Check.h"

#include <algorithm>
#include <optional>

#include "app/ForwardingCheck.h"
#include "check/ServiceWire.h"
#include "forms/HandOffQueue.h"
#include "net/AddressText.h"
#include "net/EIdException.h"
#include "net/TIdUDPServer.h"
#include "sys/CodePage.h"
#include "sys/DefaultRoute.h"
#include "sys/Resolver.h"
#include "sys/SocketErrorCodes.h"

namespace {

// Global unicast is 2000::/3; link-local, unique-local (fd00::/8) and the
// like cannot be reached from the internet.
bool isGlobalUnicast(const sys::IpAddress& address) {
  return address.family == sys::AddressFamily::IPv6 && (address.bytes[0] & 0xE0) == 0x20;
}

std::string hostOf(const std::string& serviceAddress) {
  return serviceAddress.substr(0, serviceAddress.find(':'));
}

// Both in the same /64, the size of every IPv6 subnet.
bool sameSubnet(const sys::IpAddress& a, const sys::IpAddress& b) {
  return std::equal(a.bytes.begin(), a.bytes.begin() + 8, b.bytes.begin());
}

// Only a datagram that crossed the router says anything about it: one from
// a link-local address or from this PC's own /64 came from the local network.
bool cameFromBeyondTheRouter(const std::string& senderText, const sys::IpAddress& local) {
  sys::IpAddress sender;
  if (sys::resolveIpv6(senderText, sender) != sys::kNoError || !isGlobalUnicast(sender))
    return false;
  return !sameSubnet(sender, local);
}

// The address a check of `source` asks from, beside `picked`, the one the
// system sends from; its kind; or why there is none. A stable address in
// the same /64 comes first: that is the prefix the temporary one was made in.
struct ChosenAddress {
  std::optional<sys::IpAddress> address;
  check::Ipv6AddressKind kind = check::Ipv6AddressKind::Unmarked;
  std::string notTried;
};

ChosenAddress chooseAddress(const sys::IpAddress& picked, check::Ipv6Source source) {
  using check::Ipv6AddressKind;
  const auto beside = sys::ipv6AddressesBeside(picked);
  bool pickedTemporary = false;
  bool anyTemporary = false;
  for (const auto& entry : beside) {
    if (!entry.temporary) continue;
    anyTemporary = true;
    if (entry.address.bytes == picked.bytes) pickedTemporary = true;
  }
  if (source == check::Ipv6Source::Temporary) {
    if (!pickedTemporary)
      return {std::nullopt, Ipv6AddressKind::Unmarked,
              "this PC sends from an IPv6 address not marked temporary"};
    return {picked, Ipv6AddressKind::Temporary, ""};
  }
  if (!pickedTemporary)
    return {picked, anyTemporary ? Ipv6AddressKind::Stable : Ipv6AddressKind::Unmarked, ""};
  std::optional<sys::IpAddress> stable;
  for (const auto& entry : beside) {
    if (entry.temporary || !entry.preferred || !isGlobalUnicast(entry.address)) continue;
    if (!stable || (sameSubnet(entry.address, picked) && !sameSubnet(*stable, picked)))
      stable = entry.address;
  }
  if (!stable) return {picked, Ipv6AddressKind::Temporary, ""};
  return {stable, Ipv6AddressKind::Stable, ""};
}

bool isIpv4Literal(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The report's rows, made from the result: the reply or the failure, then
// each datagram that came over IPv6.
std::vector<std::string> ipv6Rows(const check::CheckResult& result) {
  std::vector<std::string> rows;
  if (result.failure) {
    std::string message = sys::codePageToUtf8(result.failure->text);
    // A socket failure names its code on one line and its words on the next.
    std::string words;
    if (std::size_t lineBreak = message.find("\r\n"); lineBreak != std::string::npos) {
      words = message.substr(lineBreak + 2);
      message.erase(lineBreak);
    }
    rows.push_back("Website: " + message);
    if (!words.empty()) rows.push_back(words);
  } else {
    rows.push_back(sys::codePageToUtf8(result.body));
  }
  for (const auto& datagram : result.datagrams) {
    if (datagram.family != check::IpFamily::IPv6) continue;
    rows.push_back("([" + datagram.address + "]:" + std::to_string(datagram.port) + ")  " +
                   (datagram.counted ? "UDP message received over IPv6"
                                     : "UDP message from the local network, not counted"));
  }
  return rows;
}

std::string ipv6Status(check::CheckOutcome outcome) {
  if (outcome == check::CheckOutcome::Reachable) return "UDP data received over IPv6";
  if (outcome == check::CheckOutcome::NoData) return "no UDP data received over IPv6";
  return "";
}

}  // namespace

check::Ipv6CheckReport runIpv6Check(const std::string& serviceAddress, std::uint16_t port,
                                    std::chrono::milliseconds listenLonger,
                                    check::Ipv6Source source) {
  using check::CheckOutcome;
  check::Ipv6CheckReport report;
  const std::string host = hostOf(serviceAddress);
  if (isIpv4Literal(host)) {
    report.notTried = "the test service is named by its IPv4 address " + host;
    return report;
  }
  sys::IpAddress service;
  if (sys::SocketErrorCode error = sys::resolveIpv6(host, service); error != sys::kNoError) {
    // A failed lookup (no DNS server answered, say) is no proof that there is
    // no IPv6 address.
    report.notTried =
        error == sys::socket_error::kHostNotFound || error == sys::socket_error::kNoData
            ? "the test service's name " + host + " has no IPv6 address (AAAA record)"
            : "the lookup of the test service's IPv6 address failed (socket error " +
                  std::to_string(error) + ")";
    return report;
  }
  report.serviceAddress = canonicalAddressText(service);
  if (auto route = sys::routeTowards(service)) {
    report.interfaceName = route->interfaceName;
    report.tunnel = route->tunnel;
  }
  auto local = sys::localAddressTowards(service);
  if (!local) {
    report.notTried =
        "this PC has no IPv6 route to the test service (" + report.serviceAddress + ")";
    return report;
  }
  if (!isGlobalUnicast(*local)) {
    report.notTried = "this PC has no global IPv6 address (it would send from " +
                      canonicalAddressText(*local) + ")";
    return report;
  }
  ChosenAddress chosen = chooseAddress(*local, source);
  if (!chosen.address) {
    report.notTried = chosen.notTried;
    return report;
  }
  const sys::IpAddress thisPc = *chosen.address;
  report.thisPcAddress = canonicalAddressText(thisPc);
  report.addressKind = chosen.kind;

  // The listener takes this address alone, so that only the service's
  // answer to this address counts, whatever reaches the others. Its reads
  // come to a queue of this check's own, so that it may run on any thread,
  // beside the window's check.
  HandOffQueue handOffs([] {});
  TIdUDPServer listener(handOffs);
  // The request names the listener's port: the one checked.
  listener.DefaultPort = port;
  TIdSocketHandle& onThisAddress = listener.Bindings.Add();
  onThisAddress.IP = report.thisPcAddress;
  onThisAddress.Port = port;
  onThisAddress.IPVersion = TIdIPVersion::Id_IPv6;
  ForwardingCheck forwarding(listener, {.serviceAddress = serviceAddress,
                                        .family = TIdIPVersion::Id_IPv6,
                                        .sourceAddress = report.thisPcAddress,
                                        .listenLonger = listenLonger,
                                        .counts =
                                            [thisPc](const TIdSocketHandle& binding) {
                                              return binding.IPVersion == TIdIPVersion::Id_IPv6 &&
                                                     cameFromBeyondTheRouter(binding.PeerIP,
                                                                             thisPc);
                                            },
                                        .handOffs = &handOffs});
  listener.OnUDPRead = [&forwarding](TIdUDPListenerThread&, const TIdBytes&,
                                     TIdSocketHandle& binding) {
    forwarding.datagramArrived(binding);
  };
  // Off before `forwarding` ends, on every way out: a read event that the
  // switch-off delivers still finds it.
  struct SwitchOffFirst {
    TIdUDPServer& listener;
    ~SwitchOffFirst() { listener.SetActive(false); }
  } switchOffFirst{listener};
  // Switched on here, before the check, to see that it binds IPv6 at all:
  // without that binding no datagram could arrive, and silence would blame
  // a firewall.
  try {
    listener.SetActive(true);
  } catch (const Exception& failure) {
    if (const auto* bindFailure = dynamic_cast<const EIdCouldNotBindSocket*>(&failure))
      report.check.result = resultOfBindFailure(*bindFailure);
    report.check.rows.push_back(sys::codePageToUtf8(failure.Message()));
    report.check.result.outcome = CheckOutcome::NotRun;
    return report;
  }
  bool listensOverIpv6 = false;
  for (std::size_t i = 0; i < listener.Bindings.Count(); ++i)
    listensOverIpv6 |= listener.Bindings[i].IPVersion == TIdIPVersion::Id_IPv6 &&
                       listener.Bindings[i].HandleAllocated();
  if (!listensOverIpv6) {
    report.check.rows.push_back("no IPv6 listener on UDP port " + std::to_string(port));
    report.check.result.outcome = CheckOutcome::NotRun;
    return report;
  }
  CheckView shownAfterwards;  // the rows are made from the result
  report.check.result = forwarding.run(shownAfterwards);
  report.check.rows = ipv6Rows(report.check.result);
  report.check.status = ipv6Status(report.check.result.outcome);
  return report;
}
