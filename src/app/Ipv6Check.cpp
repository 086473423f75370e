// SPDX-License-Identifier: Apache-2.0
#include "app/Ipv6Check.h"

#include <algorithm>
#include <memory>

#include "app/Utility.h"
#include "app/frmQuorvel.h"
#include "net/AddressText.h"
#include "net/Exception.h"
#include "net/TIdHTTP.h"
#include "sys/CodePage.h"
#include "sys/DefaultRoute.h"
#include "sys/Resolver.h"
#include "sys/SocketErrorCodes.h"

namespace {

constexpr char kRequestPath[] = "/cgi-bin/brennix.cgi?u=sendudp=8014";
constexpr int kStatusOk = 200;

// Global unicast is 2000::/3; link-local, unique-local (fd00::/8) and the
// like cannot be reached from the internet.
bool isGlobalUnicast(const sys::IpAddress& address) {
  return address.family == sys::AddressFamily::IPv6 && (address.bytes[0] & 0xE0) == 0x20;
}

std::string hostOf(const std::string& serviceAddress) {
  return serviceAddress.substr(0, serviceAddress.find(':'));
}

// Only a datagram that crossed the router says anything about it: one from
// a link-local address or from this PC's own /64 came from the local network.
bool cameFromBeyondTheRouter(const std::string& senderText, const sys::IpAddress& local) {
  sys::IpAddress sender;
  if (sys::resolveIpv6(senderText, sender) != sys::kNoError || !isGlobalUnicast(sender))
    return false;
  return !std::equal(sender.bytes.begin(), sender.bytes.begin() + 8, local.bytes.begin());
}

bool isIpv4Literal(const std::string& host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

diagnose::Ipv6CheckReport runIpv6Check(TForm1& form, std::chrono::milliseconds wait) {
  using diagnose::CheckOutcome;
  diagnose::Ipv6CheckReport report;
  const std::string host = hostOf(form.ServiceAddress);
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
  report.thisPcAddress = canonicalAddressText(*local);

  // The listener's read handler is the window's; while this check runs,
  // datagrams are recorded here instead, and only those that came over IPv6
  // from beyond the router count.
  bool received = false;
  TUDPReadEvent windowHandler = form.IdUDP->OnUDPRead;
  form.IdUDP->OnUDPRead = [&](TIdUDPListenerThread&, const TIdBytes&, TIdSocketHandle& binding) {
    if (binding.IPVersion != TIdIPVersion::Id_IPv6) return;
    std::string sender = "([" + binding.PeerIP + "]:" + std::to_string(binding.PeerPort) + ")  ";
    if (!cameFromBeyondTheRouter(binding.PeerIP, *local)) {
      report.check.rows.push_back(sender + "UDP message from the local network, not counted");
      return;
    }
    received = true;
    report.check.rows.push_back(sender + "UDP message received over IPv6");
  };
  struct RestoreHandler {
    TForm1& form;
    TUDPReadEvent handler;
    ~RestoreHandler() {
      form.IdUDP->SetActive(false);
      form.IdUDP->OnUDPRead = std::move(handler);
    }
  } restore{form, std::move(windowHandler)};
  try {
    form.IdUDP->SetActive(true);
  } catch (const Exception& failure) {
    report.check.rows.push_back(sys::codePageToUtf8(failure.Message()));
    report.check.outcome = CheckOutcome::NotRun;
    return report;
  }
  // The listener binds IPv6 only where the system offers it; without that
  // binding no datagram could arrive, and silence would blame a firewall.
  bool listensOverIpv6 = false;
  for (std::size_t i = 0; i < form.IdUDP->Bindings.Count(); ++i)
    listensOverIpv6 |= form.IdUDP->Bindings[i].IPVersion == TIdIPVersion::Id_IPv6 &&
                       form.IdUDP->Bindings[i].HandleAllocated();
  if (!listensOverIpv6) {
    report.check.rows.push_back("no IPv6 listener on UDP port 8014");
    report.check.outcome = CheckOutcome::NotRun;
    return report;
  }

  auto http = std::make_unique<TIdHTTP>();
  http->IPVersion = TIdIPVersion::Id_IPv6;
  http->Request.BasicAuthentication = true;
  http->HTTPOptions = {THTTPOption::hoInProcessAuth, THTTPOption::hoForceEncodeParams};
  http->Request.UserAgent = "Quorvel";
  bool answered = false;
  try {
    std::string body = http->Get("http://" + form.ServiceAddress + kRequestPath);
    answered = http->ResponseCode() == kStatusOk;
    report.check.rows.insert(report.check.rows.begin(), sys::codePageToUtf8(body));
  } catch (const Exception& failure) {
    std::string message = sys::codePageToUtf8(failure.Message());
    // A socket failure names its code on one line and its words on the next.
    std::size_t lineBreak = message.find("\r\n");
    if (lineBreak != std::string::npos) {
      report.check.rows.insert(report.check.rows.begin(), message.substr(lineBreak + 2));
      message.erase(lineBreak);
    }
    report.check.rows.insert(report.check.rows.begin(), "Website: " + message);
    if (message.find("10013") != std::string::npos) {
      report.check.outcome = CheckOutcome::FirewallRefused;
      return report;
    }
  }
  http.reset();
  if (!answered) {
    report.check.outcome = received ? CheckOutcome::Reachable : CheckOutcome::ServiceNotAsked;
    return report;
  }
  for (auto waited = std::chrono::milliseconds(0); waited < wait && !received;
       waited += std::chrono::milliseconds(kListenSliceMs))
    Delay(kListenSliceMs);
  report.check.outcome = received ? CheckOutcome::Reachable : CheckOutcome::NoData;
  report.check.status = received ? "UDP data received over IPv6" : "no UDP data received over IPv6";
  return report;
}
