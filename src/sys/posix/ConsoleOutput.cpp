#include "sys/ConsoleOutput.h"

namespace sys {

// POSIX streams are bytes already, and terminals take UTF-8.
void useUtf8StandardStreams() {}

}  // namespace sys
