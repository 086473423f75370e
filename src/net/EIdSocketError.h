// SPDX-License-Identifier: Apache-2.0
#pragma once
// A socket operation failed; the code is in the Windows socket numbering.

#include "net/EIdException.h"
#include "sys/SocketTypes.h"

class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(sys::SocketErrorCode code);
  sys::SocketErrorCode LastError() const { return code_; }

  // "Socket Error # <code>" CR LF <text of the code>.
  static std::string messageFor(sys::SocketErrorCode code);

 private:
  sys::SocketErrorCode code_;
};

// Raises EIdSocketError unless `code` is kNoError.
inline void checkSocketResult(sys::SocketErrorCode code) {
  if (code != sys::kNoError) throw EIdSocketError(code);
}
