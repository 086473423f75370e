#include "sys/SystemErrors.h"

namespace sys {

// Winsock reports in its own numbering already.
SocketErrorCode systemErrorToSocketError(int systemError) { return systemError; }

}  // namespace sys
