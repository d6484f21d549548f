// Texts of the two value labels and the progress position of the current
// values display.
#pragma once

#include <string>

namespace kvarol {

// Fixed notation with `decimals` digits after the separator, the value first
// rounded to 7 significant digits; no thousands separator. A value whose
// integer part needs more than 7 digits is written in exponent notation.
std::string FormatFixed7(double value, int decimals, char decimalSeparator);

struct ValueDisplay {
  std::string q;      // the first value label
  std::string y;      // the second value label
  int progress = 0;   // 0..100
};

// A and B of a value frame shown for the instrument kind. A progress
// quotient that is not a number (a zero or missing full scale) shows 0;
// others are truncated toward zero and clamped to 0..100 as the bar does.
ValueDisplay ComputeValueDisplay(int kind, float a, float b, float fullScaleValue, float fullScaleLevel,
                                 bool fullScaleKnown, char decimalSeparator);

}  // namespace kvarol
