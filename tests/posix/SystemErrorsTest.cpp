// SPDX-License-Identifier: Apache-2.0
// The mapping of this system's error numbers onto the Windows numbering.

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "sys/Resolver.h"
#include "sys/SystemErrors.h"

namespace {

// Feeds errno values and resolver failure codes to two separate mapping functions and compares
// each result with a Windows socket error number written out as a literal.
TEST(SocketSeam, SystemErrorsMapOntoWindowsCodes) {
  struct Row {
    int systemError;
    int windowsCode;
  };
  // EACCES and EPERM share 10013, so a code cannot be mapped back to one errno; 0 must stay 0, or
  // success would read as a failure.
  const Row rows[] = {
      {EACCES, 10013},
      {EPERM, 10013},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {EADDRINUSE, 10048},
      {EMSGSIZE, 10040},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EAFNOSUPPORT, 10047},
      {0, 0},
  };
  // A mismatch does not stop the loop, so the errno in the message tells which row failed.
  for (const auto& row : rows)
    EXPECT_EQ(sys::systemErrorToSocketError(row.systemError), row.windowsCode)
        << "errno " << row.systemError;
}

// EAI_ codes are numbered independently of errno, so they need a mapping of their own.
TEST(SocketSeam, ResolverFailuresMapOntoWindowsCodes) {
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_NONAME), 11001);
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_AGAIN), 11002);
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_FAIL), 11003);
  EXPECT_EQ(sys::resolverErrorToSocketError(EAI_NODATA), 11004);
}

}  // namespace
