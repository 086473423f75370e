// SPDX-License-Identifier: Apache-2.0
#include "forms/qt/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

// FcInit makes the configuration current for the whole process; Qt's font
// database takes that one when it first needs a font.
FontConfigWarmUp::FontConfigWarmUp() {
  try {
    loader_ = std::thread([] { FcInit(); });
  } catch (const std::system_error&) {
    // No thread to spare: Qt loads the configuration itself, as it would anyway.
  }
}

void FontConfigWarmUp::Finish() {
  if (loader_.joinable()) loader_.join();
}
