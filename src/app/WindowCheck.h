// SPDX-License-Identifier: Apache-2.0
#pragma once
// Presses Check in the window on the in-memory backend: the rows and the
// status line as the window shows them, in its code page converted to UTF-8,
// with the result the check handed over.

#include "check/CheckReport.h"

class TForm1;
class TApplication;
class HeadlessBackend;

// A check that an error display ended (UDP port 8014 in use, for example)
// has the outcome NotRun.
check::CheckReport runWindowCheck(TForm1& form, TApplication& application,
                                  HeadlessBackend& backend);
