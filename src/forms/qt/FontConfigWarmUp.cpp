// SPDX-License-Identifier: Apache-2.0
#include "forms/qt/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

// FcInit makes the configuration current for the whole process; Qt's font
// database takes that one when it first needs a font.
FontConfigWarmUp::FontConfigWarmUp() : loader_([] { FcInit(); }) {}

void FontConfigWarmUp::Finish() {
  if (loader_.joinable()) loader_.join();
}
