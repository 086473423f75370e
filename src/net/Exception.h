// SPDX-License-Identifier: Apache-2.0
#pragma once
// The base failure class: every failure Quorvel raises carries a message text.

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
