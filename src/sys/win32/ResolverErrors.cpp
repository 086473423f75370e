// SPDX-License-Identifier: Apache-2.0
#include "sys/Resolver.h"

namespace sys {

// getaddrinfo reports in the Winsock numbering already (WSAHOST_NOT_FOUND is
// 11001, EAI_AGAIN is WSATRY_AGAIN 11002, ...).
SocketErrorCode resolverErrorToSocketError(int resolverCode) { return resolverCode; }

}  // namespace sys
