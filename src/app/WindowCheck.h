// SPDX-License-Identifier: Apache-2.0
#pragma once
// Presses Check in the window on the in-memory backend and reads the report
// back, in the window's code page converted to UTF-8, with its outcome.

#include "diagnose/CheckReport.h"

class TForm1;
class TApplication;
class HeadlessBackend;

diagnose::CheckReport runWindowCheck(TForm1& form, TApplication& application,
                                     HeadlessBackend& backend);
