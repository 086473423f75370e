// SPDX-License-Identifier: Apache-2.0
#include "sys/Resolver.h"

#include <cstring>

#include "sys/SocketErrorCodes.h"
#include "sys/win32/Winsock.h"

namespace sys {

// getaddrinfo reports in the Winsock numbering already (WSAHOST_NOT_FOUND is
// 11001, EAI_AGAIN is WSATRY_AGAIN 11002, ...).
SocketErrorCode resolverErrorToSocketError(int resolverCode) { return resolverCode; }

// Takes a numeric address or a host name: inet_pton tries the text first, and getaddrinfo is asked
// only if that fails. The address is reset at the start, so a failure does not leave an earlier
// result in it.
SocketErrorCode resolveIpv4(const std::string& host, IpAddress& address) {
  address = IpAddress{};
  if (SocketErrorCode error = win32::ensureWinsock(); error != kNoError) return error;
  in_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    std::memcpy(address.bytes.data(), &numeric, 4);
    return kNoError;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (status != 0) return resolverErrorToSocketError(status);
  if (results == nullptr) return socket_error::kHostNotFound;
  // The AF_INET hint is what makes this cast valid. The bytes must be copied before freeaddrinfo
  // releases the list.
  const auto* first = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
  std::memcpy(address.bytes.data(), &first->sin_addr, 4);
  ::freeaddrinfo(results);
  return kNoError;
}

// Follows the steps of resolveIpv4, but sets the family before anything can fail, so even an error
// leaves an IPv6 address behind.
SocketErrorCode resolveIpv6(const std::string& host, IpAddress& address) {
  address = IpAddress{};
  address.family = AddressFamily::IPv6;
  if (SocketErrorCode error = win32::ensureWinsock(); error != kNoError) return error;
  in6_addr numeric{};
  if (::inet_pton(AF_INET6, host.c_str(), &numeric) == 1) {
    std::memcpy(address.bytes.data(), &numeric, 16);
    return kNoError;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (status != 0) return resolverErrorToSocketError(status);
  if (results == nullptr) return socket_error::kHostNotFound;
  const auto* first = reinterpret_cast<const sockaddr_in6*>(results->ai_addr);
  std::memcpy(address.bytes.data(), &first->sin6_addr, 16);
  ::freeaddrinfo(results);
  return kNoError;
}

}  // namespace sys
