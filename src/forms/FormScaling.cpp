// SPDX-License-Identifier: Apache-2.0
#include "forms/FormScaling.h"

#include <cmath>
#include <cstdlib>

// Fits a form design to the screen in two steps: scaleForm() sizes the window font by resolution,
// then scales the elements by how tall that font really measures. Both go through scaleValue(),
// which multiplies as double, so the product cannot overflow an int; 5 * 1 / 2 gives 3 and -5 * 1
// / 2 gives -3. The denominator must not be zero.
int scaleValue(int value, int numerator, int denominator) {
  double exact = static_cast<double>(value) * numerator / denominator;
  return static_cast<int>(std::lround(exact));
}

ScaledForm scaleForm(const FormDescription& design, int screenPixelsPerInch,
                     const std::function<int(const FontDescription&)>& measureTextHeight) {
  ScaledForm scaled{design};
  FormDescription& form = scaled.description;
  if (screenPixelsPerInch != design.pixelsPerInch)
    form.font.height = scaleValue(design.font.height, screenPixelsPerInch, design.pixelsPerInch);
  scaled.measuredTextHeight = measureTextHeight(form.font);
  int measured = scaled.measuredTextHeight, designed = design.textHeight;
  scaled.factor = static_cast<double>(measured) / designed;
  if (measured == designed) return scaled;
  for (auto& element : form.elements) {
    // Scales the edges and takes the size from them, so that elements that touch in the design
    // still touch. At 16/13, left 2 and width 2 give edges 2 and 5, hence width 3, where scaling
    // the width alone would give 2.
    int right = scaleValue(element.left + element.width, measured, designed);
    int bottom = scaleValue(element.top + element.height, measured, designed);
    element.left = scaleValue(element.left, measured, designed);
    element.top = scaleValue(element.top, measured, designed);
    element.width = right - element.left;
    element.height = bottom - element.top;
    if (element.itemHeight) element.itemHeight = scaleValue(element.itemHeight, measured, designed);
    if (element.font) element.font->height = scaleValue(element.font->height, measured, designed);
  }
  return scaled;
}
