// SPDX-License-Identifier: Apache-2.0
#include "diagnose/UpnpIgdGateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <string>

#include "net/EIdException.h"
#include "net/HttpUrl.h"
#include "sys/SocketLayer.h"

namespace diagnose {

namespace {

constexpr char kProtocol[] = "UPnP IGD";
constexpr char kMappingDescription[] = "Quorvel";
constexpr int kNoSuchEntry = 714;
constexpr unsigned char kSsdpTtl = 2;

std::string upnpError(int code) {
  const char* text = strupnperror(code);
  return "UPnP error " + std::to_string(code) + (text ? std::string(" (") + text + ")" : "");
}

}  // namespace

struct UpnpIgdGateway::Device {
  UPNPUrls urls{};
  IGDdatas data{};
  std::string lanAddress;
  bool mappingAdded = false;
  ~Device() { FreeUPNPUrls(&urls); }
};

UpnpIgdGateway::UpnpIgdGateway(std::shared_ptr<MappingWitness> witness)
    : witness_(std::move(witness)) {}
UpnpIgdGateway::~UpnpIgdGateway() = default;

const char* UpnpIgdGateway::protocol() const { return kProtocol; }

RouterView UpnpIgdGateway::discover(std::chrono::milliseconds limit) {
  RouterView view;
  view.protocol = kProtocol;
  // Windows: libminiupnpc needs Winsock started and never starts it itself.
  if (sys::SocketErrorCode error = sys::startSocketLayer(); error != sys::kNoError) {
    view.failure = "socket error " + std::to_string(error);
    return view;
  }
  // Both IGD versions in one search round, so the wait is `limit` once, not
  // once per device type.
  const char* const deviceTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                     "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
                                     nullptr};
  int error = 0;
  UPNPDev* devices = upnpDiscoverDevices(deviceTypes, static_cast<int>(limit.count()), nullptr,
                                         nullptr, UPNP_LOCAL_PORT_ANY, 0, kSsdpTtl, &error, 1);
  if (!devices) {
    view.failure = "no answer to the SSDP search";
    return view;
  }
  auto device = std::make_unique<Device>();
  char lanAddress[64] = {};
  int found = UPNP_GetValidIGD(devices, &device->urls, &device->data, lanAddress,
                               static_cast<int>(sizeof lanAddress));
  freeUPNPDevlist(devices);
  if (found == 0 || found == 3) {
    view.failure = "a UPnP device answered, but no Internet Gateway Device";
    return view;
  }
  view.answered = true;
  view.router = device->urls.rootdescURL ? device->urls.rootdescURL : "";
  view.lanAddress = device->lanAddress = lanAddress;
  const char* control = device->urls.controlURL;
  const char* service = device->data.first.servicetype;

  char external[64] = {};
  int status = UPNP_GetExternalIPAddress(control, service, external);
  if (status == UPNPCOMMAND_SUCCESS && external[0] != '\0' && std::string(external) != "0.0.0.0")
    view.externalAddress = external;
  else if (found == 2)
    view.externalAddressProblem = "the router says it is not connected to the internet";
  else
    view.externalAddressProblem = "the router gave no external address (" + upnpError(status) + ")";

  char client[64] = {}, port[8] = {}, description[96] = {}, enabled[8] = {}, lease[20] = {};
  std::string checkedPort = std::to_string(kCheckedPort);
  status = UPNP_GetSpecificPortMappingEntry(control, service, checkedPort.c_str(), "UDP", nullptr,
                                            client, port, description, enabled, lease);
  if (status == UPNPCOMMAND_SUCCESS) {
    bool toThisPc = device->lanAddress == client && checkedPort == port;
    view.mapping = toThisPc ? MappingState::ToThisPc : MappingState::ToOtherDevice;
    view.mappedTo = std::string(client) + ":" + port;
  } else if (status == kNoSuchEntry) {
    view.mapping = MappingState::None;
  }
  if (witness_) {
    try {
      witness_->record(HttpUrl::parse(view.router).host, view.mapping);
    } catch (const EIdException&) {
      // A description address that is not http://: nothing to vouch for.
    }
  }
  device_ = std::move(device);
  return view;
}

// The SOAP calls below are bounded by libminiupnpc's own socket timeouts.
MappingChange UpnpIgdGateway::addMapping(std::uint32_t leaseSeconds, std::chrono::milliseconds) {
  if (!device_) return {false, "no router answered"};
  std::string port = std::to_string(kCheckedPort);
  std::string lease = std::to_string(leaseSeconds);
  int status = UPNP_AddPortMapping(device_->urls.controlURL, device_->data.first.servicetype,
                                   port.c_str(), port.c_str(), device_->lanAddress.c_str(),
                                   kMappingDescription, "UDP", nullptr, lease.c_str());
  if (status != UPNPCOMMAND_SUCCESS) return {false, "the router refused: " + upnpError(status)};
  device_->mappingAdded = true;
  return {true, "UDP " + port + " -> " + device_->lanAddress + ":" + port + " for " + lease + " s"};
}

MappingChange UpnpIgdGateway::removeMapping(std::chrono::milliseconds) {
  if (!device_ || !device_->mappingAdded) return {false, "Quorvel added no mapping"};
  std::string port = std::to_string(kCheckedPort);
  int status = UPNP_DeletePortMapping(device_->urls.controlURL, device_->data.first.servicetype,
                                      port.c_str(), "UDP", nullptr);
  if (status != UPNPCOMMAND_SUCCESS) return {false, "the router refused: " + upnpError(status)};
  device_->mappingAdded = false;
  return {true, "removed"};
}

}  // namespace diagnose
