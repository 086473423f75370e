// SPDX-License-Identifier: Apache-2.0
#pragma once
// Keeps every thread of this process on one processor core, for benchmarks
// that compare a hand-off within a core against one across cores.

// False when the system would not pin the process.
bool pinProcessToOneCore();
