// SPDX-License-Identifier: Apache-2.0
#include "diagnose/UpnpIgdGateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <string>
#include <vector>

#include "diagnose/AddressRange.h"
#include "diagnose/DefaultGateway.h"
#include "diagnose/MappingDescription.h"
#include "diagnose/SsdpSearch.h"
#include "sys/SocketErrorText.h"
#include "sys/SocketLayer.h"

namespace diagnose {

namespace {

// Talks to a home router over UPnP to see whether one port is forwarded to this PC, and to open or
// close that port over IPv4 or IPv6. The search must come first: discover keeps the router it
// settled on in device_, and the methods that add a mapping, remove one or add a pinhole give up
// with "no router answered" while that is null. A pinhole needs a second search over IPv6, whose
// result is kept in ipv6Device_ together with the pinhole's id, and removePinhole works from those
// two alone. Status codes from libminiupnpc run through the helpers at the top, which tell a
// router's own refusal from a reply that was none.
constexpr int kNoSuchEntry = 714;
constexpr int kNoSuchPinhole = 704;  // WANIPv6FirewallControl's NoSuchEntry
// Hop limit of the IPv6 multicast search in addPinhole; the IPv4 search in discover does not use
// it.
constexpr unsigned char kSsdpTtl = 2;

// strupnperror can give null for a code it has no text for, so the number always comes first and
// the text is added only when there is one.
std::string upnpError(int code) {
  const char* text = strupnperror(code);
  return "UPnP error " + std::to_string(code) + (text ? std::string(" (") + text + ")" : "");
}

// A UPnP error code comes from a well-formed SOAP fault; the library's own
// negative codes mean the reply was no SOAP answer at all.
bool isRouterAnswer(int status) { return status >= 0; }

// Meant for any status but success. The library's own negative codes for a missing or garbled
// reply get plain words, while a router's fault such as 714 falls to the default and is shown with
// its number.
std::string whatCameBack(int status) {
  switch (status) {
    case UPNPCOMMAND_HTTP_ERROR:
      return "no HTTP reply";
    case UPNPCOMMAND_INVALID_RESPONSE:
    case UPNPCOMMAND_UNKNOWN_ERROR:
      return "a reply that is no UPnP answer";
    default:
      return upnpError(status);
  }
}

// "uuid:51a7...::urn:schemas-upnp-org:device:..." -> "uuid:51a7...".
std::string deviceIdOf(const char* usn) {
  // A USN without "::" is kept whole, because find then returns npos and substr runs to the end. A
  // null USN gives an empty id.
  std::string text = usn ? usn : "";
  return text.substr(0, text.find("::"));
}

struct PortMappingEntry {
  std::string client, port, description, enabled;
};

// UDP or TCP `checked` as the router lists it: UPNPCOMMAND_SUCCESS with
// `entry` filled in, kNoSuchEntry, or why not.
int lookUpEntry(const char* control, const char* service, const char* protocolName,
                std::uint16_t checked, PortMappingEntry& entry) {
  // The library takes ports as decimal text, so 8014 is passed as "8014".
  const std::string checkedPort = std::to_string(checked);
  // The buffers start zeroed, so each one is a valid empty string even when the call fails and
  // writes nothing. The lease has to be received, but it is not passed on.
  char client[64] = {}, port[8] = {}, description[96] = {}, enabled[8] = {}, lease[20] = {};
  // The null argument is the remote host: the entry asked for is the one open to any sender.
  int status = UPNP_GetSpecificPortMappingEntry(control, service, checkedPort.c_str(), protocolName,
                                                nullptr, client, port, description, enabled, lease);
  entry = {client, port, description, enabled};
  return status;
}

}  // namespace

// Owns the strings that libminiupnpc allocates into urls. A copy would share those pointers and
// free them twice, so a Device is only held through unique_ptr. Both structs start zeroed, which
// lets the destructor run on a Device that UPNP_GetValidIGD never filled.
struct UpnpIgdGateway::Device {
  UPNPUrls urls{};
  IGDdatas data{};
  std::string lanAddress;
  std::string id;  // the device's UUID, the same over IPv4 and IPv6
  ~Device() { FreeUPNPUrls(&urls); }
};

UpnpIgdGateway::UpnpIgdGateway(std::uint16_t port, sys::Transport transport)
    : port_(port), transport_(transport) {}
// Defined here and not in the header, because the unique_ptr members need the complete Device type
// to destroy it.
UpnpIgdGateway::~UpnpIgdGateway() = default;

RouterProtocol UpnpIgdGateway::protocol() const { return RouterProtocol::UpnpIgd; }

// Has its effect through searchCutoff_, which discover hands to its SSDP search; the SOAP calls
// that follow the search do not look at it.
void UpnpIgdGateway::endSearchBy(std::chrono::steady_clock::time_point until) {
  searchCutoff_.endBy(until);
}

// Finds the router, then asks it for its external address, its entry for the port and its IPv6
// firewall state. A return with view.failure set comes before device_ is assigned, so device_ then
// still holds whatever an earlier call left there.
RouterView UpnpIgdGateway::discover(std::chrono::milliseconds limit) {
  RouterView view;
  view.protocol = protocol();
  // Windows: libminiupnpc needs Winsock started and never starts it itself.
  if (sys::SocketErrorCode error = sys::startSocketLayer(); error != sys::kNoError) {
    view.failure = sys::socketErrorLine(error);
    return view;
  }
  // Only the default gateway's forwarding can matter; other IGDs on the
  // segment are left out, and the search ends once the gateway answered.
  const std::string gateway = defaultGatewayAddress();
  SsdpSearchResult search = searchInternetGatewayDevices(gateway, limit, searchCutoff_);
  if (search.answers.empty()) {
    view.failure = search.error != sys::kNoError ? sys::socketErrorLine(search.error)
                                                 : "no answer to the SSDP search";
    return view;
  }
  // These point into search.answers, which must not change while kept is in use.
  std::vector<const SsdpAnswer*> kept;
  std::string others;
  for (const auto& answer : search.answers) {
    std::string host = hostOfUrl(answer.location);
    // With no known default gateway there is nothing to compare against, so every answer is kept.
    if (gateway.empty() || host == gateway)
      kept.push_back(&answer);
    else if (others.find(host) == std::string::npos)
      others += (others.empty() ? "" : ", ") + host;
  }
  // libminiupnpc reads a device's description URL and scope from its list;
  // the list is ours here, not the library's to free.
  std::vector<std::string> locations;
  // All URLs are copied before any pointer to them is taken. Growing the vector afterwards could
  // move the strings and leave descURL dangling.
  for (const SsdpAnswer* answer : kept) locations.push_back(answer->location);
  // Sized once, since each element points to its neighbour through pNext and a reallocation would
  // break the chain.
  std::vector<UPNPDev> devices(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    devices[i].descURL = locations[i].data();
    devices[i].pNext = i + 1 < kept.size() ? &devices[i + 1] : nullptr;
  }
  auto device = std::make_unique<Device>();
  char lanAddress[64] = {};
  // UPNP_GetValidIGD gives 0 for nothing usable, 1 for a connected gateway, 2 for a gateway that
  // is not connected and 3 for a UPnP device that is no gateway. It also fills in the address this
  // PC used to reach the device.
  int found = kept.empty() ? 0
                           : UPNP_GetValidIGD(devices.data(), &device->urls, &device->data,
                                              lanAddress, static_cast<int>(sizeof lanAddress));
  if (!kept.empty()) device->id = deviceIdOf(kept.front()->uniqueServiceName.c_str());
  // Only possible with a known gateway, as an unknown one keeps every answer; the message can
  // therefore name it.
  if (kept.empty()) {
    view.failure =
        "only " + others + " answered, which is not this PC's default gateway (" + gateway + ")";
    return view;
  }
  if (found == 0 || found == 3) {
    view.failure = "a UPnP device answered, but no Internet Gateway Device";
    return view;
  }
  // From here on the router counts as answered. Later failures only leave parts of the view unset.
  view.answered = true;
  view.router = device->urls.rootdescURL ? device->urls.rootdescURL : "";
  view.routerAddress = hostOfUrl(view.router);
  view.lanAddress = device->lanAddress = lanAddress;
  // Both point into the Device on the heap, so they stay valid until that object is destroyed.
  const char* control = device->urls.controlURL;
  const char* service = device->data.first.servicetype;

  char external[64] = {};
  int status = UPNP_GetExternalIPAddress(control, service, external);
  std::string address = external;
  if (!isRouterAnswer(status))
    view.nonsense = "it answered GetExternalIPAddress with " + whatCameBack(status);
  else if (status == UPNPCOMMAND_SUCCESS && classifyAddress(address) == AddressRange::NotIPv4 &&
           !address.empty())
    view.nonsense = "it names \"" + address + "\" as its external address";
  else if (status == UPNPCOMMAND_SUCCESS && !address.empty() && address != "0.0.0.0")
    view.externalAddress = address;
  else if (status != UPNPCOMMAND_SUCCESS) {
    // An error says nothing of the connection: UPNP_GetValidIGD counts a
    // GetStatusInfo that errs as "not connected" too.
    view.externalAddressGap = ExternalAddressGap::RouterError;
    view.externalAddressProblem = "it answered GetExternalIPAddress with " + upnpError(status);
  } else {
    // NotConnected is what routerBehindAnotherNat in Verdict.cpp accepts as proof of a second NAT,
    // so a UPnP error must not end up here.
    view.externalAddressGap = ExternalAddressGap::NotConnected;
    view.externalAddressProblem = found == 2 ? "the router says it is not connected to the internet"
                                             : "the router gave no external address";
  }

  const std::string checkedPort = std::to_string(port_);
  const sys::Transport other =
      transport_ == sys::Transport::Udp ? sys::Transport::Tcp : sys::Transport::Udp;
  PortMappingEntry checked, otherEntry;
  status = lookUpEntry(control, service, sys::transportName(transport_), port_, checked);
  if (status == UPNPCOMMAND_SUCCESS) {
    view.mappedTo = checked.client + ":" + checked.port;
    view.mappingDescription = checked.description;
    if (checked.client != device->lanAddress)
      view.mapping = MappingState::ToOtherDevice;
    else if (checked.enabled == "0")
      view.mapping = MappingState::Disabled;
    else
      view.mapping =
          checked.port == checkedPort ? MappingState::ToThisPc : MappingState::ToThisPcElsePort;
  } else if (status == kNoSuchEntry) {
    // The other transport is asked about only when the checked one has no entry, to spot a port
    // forwarded for TCP where UDP was needed, or the reverse. A status other than success or 714
    // leaves the mapping state at its default.
    view.mapping = MappingState::None;
    view.otherTransportToThisPc = lookUpEntry(control, service, sys::transportName(other), port_,
                                              otherEntry) == UPNPCOMMAND_SUCCESS &&
                                  otherEntry.client == device->lanAddress &&
                                  otherEntry.enabled != "0";
  }
  // IGDv2 routers with IPv6 describe their IPv6 firewall; anyone may ask.
  if (device->urls.controlURL_6FC && device->data.IPv6FC.servicetype[0]) {
    int firewallOn = 0, pinholesAllowed = 0;
    // A failed call leaves ipv6FirewallKnown unset, so the two zeros above are not taken for an
    // answer.
    if (UPNP_GetFirewallStatus(device->urls.controlURL_6FC, device->data.IPv6FC.servicetype,
                               &firewallOn, &pinholesAllowed) == UPNPCOMMAND_SUCCESS) {
      view.ipv6FirewallKnown = true;
      view.ipv6FirewallEnabled = firewallOn != 0;
      view.ipv6PinholesAllowed = pinholesAllowed != 0;
    }
  }
  // Moves the pointer and not the object, and replaces the router that an earlier discover found.
  device_ = std::move(device);
  return view;
}

// The SOAP calls below are bounded by libminiupnpc's own socket timeouts.
MappingChange UpnpIgdGateway::addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds) {
  if (!device_) return {.detail = "no router answered"};
  std::string port = std::to_string(port_);
  std::string lease = std::to_string(leaseSeconds);
  // The same port is used outside and inside, and the client is the address found by discover. The
  // null remote host accepts any sender.
  int status =
      UPNP_AddPortMapping(device_->urls.controlURL, device_->data.first.servicetype, port.c_str(),
                          port.c_str(), device_->lanAddress.c_str(), kMappingDescription,
                          sys::transportName(transport_), nullptr, lease.c_str());
  const std::string granted = std::string(sys::transportName(transport_)) + " " + port + " -> " +
                              device_->lanAddress + ":" + port + " for " + lease + " s";
  if (status == UPNPCOMMAND_SUCCESS)
    return {.outcome = ChangeOutcome::Done,
            .detail = granted,
            .externalPort = port_,
            .leaseSeconds = leaseSeconds};
  if (isRouterAnswer(status))
    return {.outcome = ChangeOutcome::Refused,
            .detail = "the router refused: " + whatCameBack(status)};
  // No answer (libminiupnpc gives up after its own timeout) is no refusal:
  // the router may have carried the request out all the same. Its table says.
  const std::string noAnswer = "no answer to the request (" + whatCameBack(status) + ")";
  PortMappingEntry entry;
  // Client, internal port and description must all match before the entry counts as the one just
  // asked for; another device's mapping of this port would fail on the client.
  if (lookUpEntry(device_->urls.controlURL, device_->data.first.servicetype,
                  sys::transportName(transport_), port_, entry) == UPNPCOMMAND_SUCCESS &&
      entry.client == device_->lanAddress && entry.port == port &&
      entry.description == kMappingDescription)
    return {.outcome = ChangeOutcome::Done,
            .detail = noAnswer + ", yet the router lists it: " + granted,
            .externalPort = port_,
            .leaseSeconds = leaseSeconds};
  return {.outcome = ChangeOutcome::NoAnswer, .detail = noAnswer};
}

MappingChange UpnpIgdGateway::removeMapping(std::chrono::milliseconds) {
  if (!device_) return {.detail = "no router answered"};
  std::string port = std::to_string(port_);
  int status = UPNP_DeletePortMapping(device_->urls.controlURL, device_->data.first.servicetype,
                                      port.c_str(), sys::transportName(transport_), nullptr);
  // With no entry left the goal is already met, so this counts as Done.
  if (status == kNoSuchEntry)
    return {.outcome = ChangeOutcome::Done, .detail = "the router had none to remove"};
  if (status != UPNPCOMMAND_SUCCESS)
    return {.outcome = ChangeOutcome::Refused,
            .detail = "the router refused: " + whatCameBack(status)};
  return {.outcome = ChangeOutcome::Done, .detail = "removed"};
}

// miniupnpd lets only the PC itself open a pinhole to it, and knows the PC
// by the address the request comes from: the request goes over IPv6, to the
// same router found again by an IPv6 search.
MappingChange UpnpIgdGateway::addPinhole(const std::string& address, std::uint32_t leaseSeconds,
                                         std::chrono::milliseconds limit) {
  if (!device_) return {.detail = "no router answered"};
  const char* const deviceTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                     nullptr};
  // The 1 asks for an IPv6 search and the final 0 lets it stop at the first device type that
  // answers. Unlike the list in discover, this one belongs to the library and has to be freed.
  int error = 0;
  UPNPDev* devices = upnpDiscoverDevices(deviceTypes, static_cast<int>(limit.count()), nullptr,
                                         nullptr, UPNP_LOCAL_PORT_ANY, 1, kSsdpTtl, &error, 0);
  UPNPDev* same = nullptr;
  // The UUID is compared because it is the same over both protocols, while the address is not.
  for (UPNPDev* found = devices; found && !same; found = found->pNext)
    if (deviceIdOf(found->usn) == device_->id) same = found;
  auto device = std::make_unique<Device>();
  int valid = 0;
  if (same) {
    // Only this device is tried; the whole list is freed from its head.
    UPNPDev* rest = same->pNext;
    // Cutting the chain keeps UPNP_GetValidIGD from moving on to another router. The link must be
    // restored afterwards, or the devices behind it would not be freed.
    same->pNext = nullptr;
    char lanAddress[64] = {};
    valid = UPNP_GetValidIGD(same, &device->urls, &device->data, lanAddress,
                             static_cast<int>(sizeof lanAddress));
    same->pNext = rest;
  }
  freeUPNPDevlist(devices);
  if (!same) return {.detail = "the router did not answer a UPnP search over IPv6"};
  // After the list is freed, same serves only as a flag and must not be dereferenced.
  if (valid == 0 || !device->urls.controlURL_6FC || !device->data.IPv6FC.servicetype[0])
    return {.detail = "the router offers no IPv6 firewall control over IPv6"};
  const std::string port = std::to_string(port_);
  const std::string lease = std::to_string(leaseSeconds);
  // The firewall service takes the IP protocol number as text, 17 for UDP and 6 for TCP, and not
  // the name that the port mapping calls use.
  const std::string protocol = std::to_string(sys::ipProtocolNumber(transport_));
  char id[16] = {};
  // Any remote host and port.
  int status =
      UPNP_AddPinhole(device->urls.controlURL_6FC, device->data.IPv6FC.servicetype, "", "0",
                      address.c_str(), port.c_str(), protocol.c_str(), lease.c_str(), id);
  if (status != UPNPCOMMAND_SUCCESS)
    return {.outcome = ChangeOutcome::Refused,
            .detail = "the router refused: " + whatCameBack(status)};
  // Stored only on success, so a failed attempt leaves an earlier pinhole removable. A second
  // success replaces the id, and removePinhole then knows just the newer one.
  pinholeId_ = id;
  ipv6Device_ = std::move(device);
  return {.outcome = ChangeOutcome::Done,
          .detail = std::string(sys::transportName(transport_)) + " " + port + " to [" + address +
                    "]:" + port + " for " + lease + " s (pinhole " + pinholeId_ + ")",
          .externalPort = port_};
}

MappingChange UpnpIgdGateway::removePinhole(std::chrono::milliseconds) {
  // Uses the device found over IPv6 and not device_, so the request leaves by the same protocol
  // that opened the pinhole.
  if (!ipv6Device_ || pinholeId_.empty()) return {.detail = "no pinhole to remove"};
  int status = UPNP_DeletePinhole(ipv6Device_->urls.controlURL_6FC,
                                  ipv6Device_->data.IPv6FC.servicetype, pinholeId_.c_str());
  // A pinhole goes away by itself when its lease runs out, so a missing one counts as removed.
  if (status == kNoSuchPinhole)
    return {.outcome = ChangeOutcome::Done,
            .detail = "the router had none to remove (its lease ended)"};
  if (status != UPNPCOMMAND_SUCCESS)
    return {.outcome = ChangeOutcome::Refused,
            .detail = "the router refused: " + whatCameBack(status)};
  return {.outcome = ChangeOutcome::Done, .detail = "removed"};
}

}  // namespace diagnose
