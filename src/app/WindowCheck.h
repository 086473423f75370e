// SPDX-License-Identifier: Apache-2.0
#pragma once
// Presses Check in the window on the in-memory backend and reads the report
// back, in the window's code page converted to UTF-8, with its outcome.
// With `listenLonger` above zero, a check that got no datagram listens that
// much longer (the window itself waits 100 ms), so that a late one is told
// from none.

#include <chrono>

#include "diagnose/CheckReport.h"

class TForm1;
class TApplication;
class HeadlessBackend;

diagnose::CheckReport runWindowCheck(TForm1& form, TApplication& application,
                                     HeadlessBackend& backend,
                                     std::chrono::milliseconds listenLonger = {});
