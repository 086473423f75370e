// SPDX-License-Identifier: Apache-2.0
#include "sys/StopRequests.h"

#include <atomic>

#include "sys/win32/Winsock.h"

namespace sys {

namespace {

std::atomic<int> firstRequest{0};
std::atomic<bool> handled{false};

// Windows ends the process as soon as a close, log-off or shutdown handler
// returns (and at the latest after about five seconds), so that handler waits
// for the undoing; Ctrl-C and Ctrl-Break only record the request.
BOOL WINAPI recordStopRequest(DWORD event) {
  int status = 130;
  if (event == CTRL_CLOSE_EVENT) status = 129;
  if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) status = 143;
  int none = 0;
  firstRequest.compare_exchange_strong(none, status);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  for (int waited = 0; !handled.load() && waited < 4500; waited += 50) ::Sleep(50);
  return TRUE;
}

}  // namespace

void catchStopRequests() { ::SetConsoleCtrlHandler(recordStopRequest, TRUE); }

int stopRequestStatus() { return firstRequest.load(); }

void stopRequestHandled() { handled = true; }

}  // namespace sys
