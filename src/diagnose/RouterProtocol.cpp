// SPDX-License-Identifier: Apache-2.0
#include "diagnose/RouterProtocol.h"

namespace diagnose {

// Gives each protocol its display name. UPnP IGD breaks out to the final return, so a value
// outside the enumerators still yields a string.
const char* protocolName(RouterProtocol protocol) {
  switch (protocol) {
    case RouterProtocol::Pcp:
      return "PCP";
    case RouterProtocol::NatPmp:
      return "NAT-PMP";
    case RouterProtocol::UpnpIgd:
      break;
  }
  return "UPnP IGD";
}

bool isPortControl(RouterProtocol protocol) { return protocol != RouterProtocol::UpnpIgd; }

}  // namespace diagnose
