// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --diagnose over IPv6: the forwarding check, asked over IPv6
// of the test service's IPv6 address, with a listener of its own that counts
// only datagrams that came over IPv6 from beyond the router. The window
// itself stays IPv4.

#include <chrono>
#include <cstdint>
#include <string>

#include "check/Ipv6CheckReport.h"

// Asks the service at `serviceAddress` ("host" or "host:port") from the
// address `source` picks, listening on that address alone; when the service
// answered and nothing came within the window's wait, listens `listenLonger`
// more. Does not run, and says why, when this PC has no global IPv6 address
// or no such address, or the service's name has no IPv6 address. It runs on
// any thread, beside the window's check when the window's listener takes
// IPv4 alone: both take UDP port `port`.
check::Ipv6CheckReport runIpv6Check(const std::string& serviceAddress, std::uint16_t port,
                                    std::chrono::milliseconds listenLonger,
                                    check::Ipv6Source source = check::Ipv6Source::Lasting);
