// SPDX-License-Identifier: Apache-2.0
#include "sys/SystemErrors.h"

#include <cerrno>

namespace sys {

// Translates errno values into the socket error numbering that the socket classes return, using a
// single switch without state. Several system errors may share one result, such as EMFILE and
// ENFILE, so the original errno cannot be recovered from the code. Callers must pass errno before
// another system call changes it.
SocketErrorCode systemErrorToSocketError(int systemError) {
  switch (systemError) {
    case 0:
      return kNoError;
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
    case EPERM:
      return 10013;  // a refusal by the system, as a blocking firewall gives
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second case label would not compile, hence the
    // preprocessor test.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
#if EOPNOTSUPP != ENOTSUP
    // Guarded for the same reason: the two names are one number on some systems, Linux among them.
    case ENOTSUP:
#endif
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;  // writing to a connection the peer has reset
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    case ENOTEMPTY:
      return 10066;
    // An errno without a case passes through unchanged. It is still nonzero, so callers comparing
    // with kNoError see a failure.
    default:
      return systemError;
  }
}

}  // namespace sys
