// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command-line options of the diagnosis, parsed one argument at a time
// beside the console program's own.

#include <chrono>
#include <cstdint>
#include <string>

#include "diagnose/CheckedPort.h"
#include "sys/Transport.h"

namespace diagnose {

struct DiagnoseOptions {
  bool diagnose = false;
  bool map = false;          // implies diagnose
  bool keepMapping = false;  // implies map
  bool unmap = false;        // only removes Quorvel's kept mapping; no check
  bool ipv4Only = false;     // no IPv6 check and no IPv6 pinhole
  std::chrono::milliseconds discoveryLimit{2000};
  std::uint32_t leaseSeconds = 3600;
  // The port checked, mapped and removed (quorvel-check --port), and its
  // transport (--tcp).
  std::uint16_t port = kCheckedPort;
  sys::Transport transport = sys::Transport::Udp;

  enum class Taken { NotOurs, Taken, Error };
  // Takes argv[i], and its value at argv[i + 1] (advancing i), when it is one
  // of ours; on Error, `error` says why.
  Taken take(int argc, char** argv, int& i, std::string& error);

  static const char kUsageLines[];
};

}  // namespace diagnose
