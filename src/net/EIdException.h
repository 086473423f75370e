// SPDX-License-Identifier: Apache-2.0
#pragma once
// Failures of the network components.

#include <string>

#include "net/Exception.h"

class EIdException : public Exception {
 public:
  using Exception::Exception;
};

// The socket layer could not be brought up.
class EIdStackInitializationFailed : public EIdException {
 public:
  using EIdException::EIdException;
};

// The peer closed the connection before the reply was complete.
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

// Binding a listener socket failed, whatever the system's reason.
class EIdCouldNotBindSocket : public EIdException {
 public:
  EIdCouldNotBindSocket()
      : EIdException("Could not bind socket. Address and port are already in use.") {}
};
