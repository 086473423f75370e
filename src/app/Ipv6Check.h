// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --diagnose over IPv6: the window's request, sent to the test
// service's IPv6 address, with the window's listener (which holds UDP 8014 on
// IPv6 as well) waiting for the service's datagram over IPv6. The window
// itself stays IPv4.

#include <chrono>

#include "diagnose/Ipv6Check.h"

class TForm1;

// Asks the service at `form.ServiceAddress` ("host" or "host:port") and
// listens `wait` for the datagram. Does not run, and says why, when this PC
// has no global IPv6 address or the service's name has no IPv6 address.
diagnose::Ipv6CheckReport runIpv6Check(TForm1& form, std::chrono::milliseconds wait);
