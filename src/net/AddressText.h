// SPDX-License-Identifier: Apache-2.0
#pragma once
// An address as the listener records its senders: IPv4 dotted decimal; IPv6
// as eight upper-case hexadecimal groups without leading zeros, never
// shortened, without a zone.

#include <string>

#include "sys/SocketTypes.h"

std::string addressText(const sys::IpAddress& address);
