// SPDX-License-Identifier: Apache-2.0
#include "net/EIdSocketError.h"

#include "sys/SocketErrorText.h"

// Turns a socket error code into an exception whose message holds the number and its text, keeping
// the code itself.
EIdSocketError::EIdSocketError(sys::SocketErrorCode code)
    : EIdException(messageFor(code)), code_(code) {}

std::string EIdSocketError::messageFor(sys::SocketErrorCode code) {
  std::string message = "Socket Error # " + std::to_string(code) + "\r\n";
  message += sys::socketErrorText(code);
  return message;
}
