// SPDX-License-Identifier: Apache-2.0
#pragma once
// Requests to stop the program (Ctrl-C, SIGTERM, SIGHUP; on Windows the
// console's Ctrl-C, Ctrl-Break and close), caught so that a program that
// changed something outside itself can undo it before it ends.

namespace sys {

// From now on a stop request no longer ends the program: it is only recorded.
void catchStopRequests();

// 0 while none came; else the exit status the first one asks for, as a shell
// reports a process ended by that signal (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).
int stopRequestStatus();

// Tells a waiting console-close handler that the undoing is done, so that
// Windows may end the process now.
void stopRequestHandled();

}  // namespace sys
