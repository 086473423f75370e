// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the reply reader takes its bytes from: a connection, or a buffer in
// the fuzzer.

#include <cstddef>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one byte, or returns 0 once the peer has closed the
  // connection. Failures raise EIdSocketError.
  virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};
