// SPDX-License-Identifier: Apache-2.0
// Name lookup in one family, for either backend; each maps its resolver's
// error numbers itself (resolverErrorToSocketError).
#include <cstdint>
#include <cstring>

#include "SocketHeaders.h"
#include "sys/Resolver.h"
#include "sys/SocketErrorCodes.h"
#include "sys/SocketLayer.h"

namespace sys {

namespace {

// A literal address first, else the resolver's first answer in that family.
SocketErrorCode resolveInFamily(int family, const std::string& host, IpAddress& address) {
  // Reset before anything can fail, so on error the caller holds a fresh address with only the
  // family set.
  address = IpAddress{};
  address.family = family == AF_INET6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
  const std::size_t size = family == AF_INET6 ? 16 : 4;
  // Comes before the first socket library call, since a backend may need its start-up done by
  // then.
  if (SocketErrorCode error = startSocketLayer(); error != kNoError) return error;
  std::uint8_t numeric[16]{};
  // "::1" under AF_INET6 is finished here with 16 bytes and no lookup. Text that is no literal of
  // this family goes to the resolver.
  if (::inet_pton(family, host.c_str(), numeric) == 1) {
    std::memcpy(address.bytes.data(), numeric, size);
    return kNoError;
  }
  addrinfo hints{};
  hints.ai_family = family;
  // One socket type avoids repeated entries for the same address.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
  // The status is translated at once, while any error state behind it is still current.
  if (status != 0) return resolverErrorToSocketError(status);
  if (results == nullptr) return socket_error::kHostNotFound;
  // The family hint guarantees the type of ai_addr, which makes the matching cast valid.
  const void* found = family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(results->ai_addr)->sin6_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr);
  // Copies 4 or 16 bytes out of the list before it is freed.
  std::memcpy(address.bytes.data(), found, size);
  ::freeaddrinfo(results);
  return kNoError;
}

}  // namespace

SocketErrorCode resolveIpv4(const std::string& host, IpAddress& address) {
  return resolveInFamily(AF_INET, host, address);
}

SocketErrorCode resolveIpv6(const std::string& host, IpAddress& address) {
  return resolveInFamily(AF_INET6, host, address);
}

}  // namespace sys
