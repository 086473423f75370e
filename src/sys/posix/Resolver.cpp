// SPDX-License-Identifier: Apache-2.0
#include "sys/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sys/SocketErrorCodes.h"
#include "sys/SystemErrors.h"

namespace sys {

// Turns a host name or literal address into one IP address of the requested family. Both public
// lookups share one helper, which tries to parse the text as a literal and calls getaddrinfo only
// when that fails. Resolver failures go through the switch below, so callers see socket error
// codes and not EAI values.
SocketErrorCode resolverErrorToSocketError(int resolverCode) {
  switch (resolverCode) {
    case 0:
      return kNoError;
    case EAI_NONAME:
      return socket_error::kHostNotFound;
    case EAI_AGAIN:
      return socket_error::kTryAgain;
    case EAI_FAIL:
      return socket_error::kNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return socket_error::kNoData;  // the name exists but has no address
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return socket_error::kNoData;
#endif
    case EAI_MEMORY:
      return 10055;
    case EAI_FAMILY:
      return 10047;
    case EAI_SOCKTYPE:
      return 10044;
    case EAI_SERVICE:
      return 10109;
    case EAI_BADFLAGS:
      return socket_error::kInvalidArgument;
    case EAI_SYSTEM:
      // The real cause is in errno here, so this must run before another call can overwrite it.
      return systemErrorToSocketError(errno);
    default:
      return socket_error::kNoRecovery;
  }
}

namespace {

// A literal address first, else the resolver's first answer in that family.
SocketErrorCode resolveInFamily(int family, const std::string& host, IpAddress& address) {
  // The result is reset first, so a failed lookup leaves a fresh address carrying just the
  // requested family.
  address = IpAddress{};
  address.family = family == AF_INET6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
  const std::size_t size = family == AF_INET6 ? 16 : 4;
  std::uint8_t numeric[16]{};
  if (inet_pton(family, host.c_str(), numeric) == 1) {
    std::memcpy(address.bytes.data(), numeric, size);
    return kNoError;
  }
  addrinfo hints{};
  hints.ai_family = family;
  // Fixing one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (status != 0) return resolverErrorToSocketError(status);
  if (results == nullptr) return socket_error::kHostNotFound;
  const void* found = family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(results->ai_addr)->sin6_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr);
  // The found pointer leads into the result list, so the copy has to come before the list is
  // freed.
  std::memcpy(address.bytes.data(), found, size);
  freeaddrinfo(results);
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
