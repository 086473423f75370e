// SPDX-License-Identifier: Apache-2.0
#include <netdb.h>

#include <cerrno>

#include "sys/Resolver.h"
#include "sys/SocketErrorCodes.h"
#include "sys/SystemErrors.h"

namespace sys {

// Maps getaddrinfo status values to socket error codes through one switch, with optional EAI names
// compiled in only where the platform defines them. A status without its own case becomes
// kNoRecovery, so an unknown failure is never reported as success.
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
    // This status only says that errno holds the cause, so call this function straight after
    // getaddrinfo.
    case EAI_SYSTEM:
      return systemErrorToSocketError(errno);
    default:
      return socket_error::kNoRecovery;
  }
}

}  // namespace sys
