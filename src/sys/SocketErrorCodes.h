// SPDX-License-Identifier: Apache-2.0
#pragma once
// Named Windows socket error codes, the numbering every backend reports in.

#include "sys/SocketTypes.h"

namespace sys::socket_error {

inline constexpr SocketErrorCode kInterrupted = 10004;
inline constexpr SocketErrorCode kAccessDenied = 10013;  // what a blocking firewall gives
inline constexpr SocketErrorCode kInvalidArgument = 10022;
inline constexpr SocketErrorCode kWouldBlock = 10035;
inline constexpr SocketErrorCode kNotASocket = 10038;
inline constexpr SocketErrorCode kMessageTooLong = 10040;
inline constexpr SocketErrorCode kAddressInUse = 10048;
inline constexpr SocketErrorCode kConnectionReset = 10054;
inline constexpr SocketErrorCode kTimedOut = 10060;
inline constexpr SocketErrorCode kConnectionRefused = 10061;
inline constexpr SocketErrorCode kHostNotFound = 11001;
inline constexpr SocketErrorCode kTryAgain = 11002;
inline constexpr SocketErrorCode kNoRecovery = 11003;
inline constexpr SocketErrorCode kNoData = 11004;

}  // namespace sys::socket_error
