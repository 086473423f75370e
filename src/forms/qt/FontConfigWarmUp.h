// SPDX-License-Identifier: Apache-2.0
#pragma once
// Loads the system's font configuration and font caches on a thread of its
// own while the main thread brings up the window system. The first text the
// window measures then finds them ready instead of loading them itself; that
// load is the largest single cost of showing a window with text.

#include <thread>

class FontConfigWarmUp {
 public:
  FontConfigWarmUp();
  // Waits for the load; call before anything measures or draws text, so
  // that the two threads never load the configuration twice.
  void Finish();
  ~FontConfigWarmUp() { Finish(); }
  FontConfigWarmUp(const FontConfigWarmUp&) = delete;
  FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

 private:
  std::thread loader_;
};
