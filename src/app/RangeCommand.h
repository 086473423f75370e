// SPDX-License-Identifier: Apache-2.0
#pragma once
// quorvel-check --port FIRST-LAST, with or without --tcp: the range checked
// port by port through the window's check (UDP) or the TCP check, printed,
// and the exit status.

#include "app/PortRange.h"
#include "app/ServiceLimits.h"

class TForm1;
class TApplication;
class HeadlessBackend;

struct RangeCommand {
  PortRange range;
  bool tcp = false;
  bool json = false;
  RangeCap cap;
};

// What --help says of ranges, a paragraph after the options.
extern const char kRangeHelp[];

int runRangeCommand(const RangeCommand& command, TForm1& form, TApplication& application,
                    HeadlessBackend& backend);
