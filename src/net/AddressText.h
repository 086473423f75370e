// SPDX-License-Identifier: Apache-2.0
#pragma once
// An address as the listener records its senders: IPv4 dotted decimal; IPv6
// as eight upper-case hexadecimal groups without leading zeros, never
// shortened, without a zone.

#include <string>

#include "sys/SocketTypes.h"

std::string addressText(const sys::IpAddress& address);

// The recommended text form (RFC 5952): lower-case, leading zeros dropped,
// the longest run of two or more zero groups shortened to "::". IPv4 as
// addressText. Routers compare addresses in this form.
std::string canonicalAddressText(const sys::IpAddress& address);
