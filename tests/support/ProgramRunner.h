// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs a program of the build as a child process and collects what it prints.

#include <string>
#include <vector>

struct ProgramRun {
  int exitStatus = -1;
  std::string output;  // stdout and stderr, interleaved as printed
};

// The status a run reports when the system cannot refuse connect() to the
// child (no seccomp here); the test should skip.
constexpr int kRefusalUnavailable = 100;

// `program` may be a bare file name, which is looked up beside the running
// test program. With `refuseConnect`, the kernel refuses the child's
// connect() with EACCES, as a blocking firewall does.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      bool refuseConnect = false);
