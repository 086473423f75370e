// SPDX-License-Identifier: Apache-2.0
#pragma once
// Failures of the network components.

#include <cstdint>
#include <optional>
#include <string>

#include "net/Exception.h"
#include "sys/PortOwner.h"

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

// Binding a listener socket failed, whatever the system's reason. When
// another program was found holding the port, it is named on a line of its
// own after the message, and kept for callers that report it as data.
class EIdCouldNotBindSocket : public EIdException {
 public:
  explicit EIdCouldNotBindSocket(std::optional<sys::PortOwner> owner = std::nullopt,
                                 std::uint16_t port = 0);
  const std::optional<sys::PortOwner>& Owner() const { return owner_; }

 private:
  std::optional<sys::PortOwner> owner_;
};
