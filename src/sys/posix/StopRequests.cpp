// SPDX-License-Identifier: Apache-2.0
#include "sys/StopRequests.h"

#include <signal.h>

#include <atomic>

namespace sys {

namespace {

std::atomic<int> firstRequest{0};

extern "C" void recordStopRequest(int signalNumber) {
  int none = 0;
  firstRequest.compare_exchange_strong(none, 128 + signalNumber);
}

}  // namespace

void catchStopRequests() {
  struct sigaction action {};
  action.sa_handler = recordStopRequest;
  sigemptyset(&action.sa_mask);
  // Blocking calls go on after the handler: each has its own time limit, and
  // the program looks at the request between its steps.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

int stopRequestStatus() { return firstRequest.load(); }

void stopRequestHandled() {}

}  // namespace sys
