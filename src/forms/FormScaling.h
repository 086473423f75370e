// SPDX-License-Identifier: Apache-2.0
#pragma once
// Scaling a form description to the screen: the window font by the screen's
// resolution, then every element's edges and the elements' own fonts by the
// measured height of "0" over the design height.

#include <functional>

#include "forms/FormDescription.h"

struct ScaledForm {
  FormDescription description;  // window position and outer size stay as designed
  double factor = 1.0;          // measured height / design height
  int measuredTextHeight = 0;
};

// `measureTextHeight` gives the height of "0" in the window font with the
// given (negative) height.
ScaledForm scaleForm(const FormDescription& design, int screenPixelsPerInch,
                     const std::function<int(const FontDescription&)>& measureTextHeight);

// Rounds half away from zero, as the design tools do.
int scaleValue(int value, int numerator, int denominator);
