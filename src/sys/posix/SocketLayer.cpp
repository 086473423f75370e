#include "sys/SocketLayer.h"

namespace sys {

// POSIX sockets need no start-up.
SocketErrorCode startSocketLayer() { return kNoError; }

}  // namespace sys
