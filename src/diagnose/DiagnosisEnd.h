// SPDX-License-Identifier: Apache-2.0
#pragma once
// A diagnosis ended before its report: stopped by a signal, or past its
// overall limit, with what was undone on the router meanwhile.

#include <cstdint>
#include <string>

#include "diagnose/CheckedPort.h"
#include "diagnose/RouterView.h"

namespace diagnose {

enum class EndReason { Stopped, TimeLimit };

struct DiagnosisEnd {
  EndReason reason = EndReason::Stopped;
  int exitStatus = 1;
  std::uint16_t port = kCheckedPort;
  MappingChange mappingUndone;  // ChangeUndo::undo()'s result for the IPv4 mapping
  MappingChange pinholeUndone;  // and for the IPv6 pinhole
  std::string message;          // the same for a person, one line
};

}  // namespace diagnose
