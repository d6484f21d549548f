/*
 * Formats a pair of measured values for display and derives a progress percentage from them.
 * ComputeValueDisplay picks units and full scale by the kind's layout, FormatFixed7 makes the
 * number texts, and ProgressOf limits the percentage to 0..100.
 */
#include "archive/value_format.h"

#include "archive/instrument_kind.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvarol {

std::string FormatFixed7(double value, int decimals, char sep) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  // Round to 7 significant digits first.
  char sci[64];
  // Six decimals in scientific form are seven significant digits, and the exponent is read after
  // rounding: 9999999.6 becomes 1.000000e+07 and so takes the exponent form below.
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 6);
  *r.ptr = '\0';
  double rounded = std::strtod(sci, nullptr);
  int exponent = 0;
  if (const char* e = std::strchr(sci, 'e')) exponent = std::atoi(e + 1);
  std::string out;
  if (rounded != 0.0 && exponent >= 7) {
    // More than 7 integer digits: d.ddddddE+XX
    std::string mant(sci, std::strchr(sci, 'e'));
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out = mant + buf;
  } else {
    char buf[64];
    auto f = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
    out.assign(buf, f.ptr);
    // A negative value that rounds to zero would show as "-0.00"; the sign is dropped.
    if (out == "-0" || out.find_first_not_of("-0.") == std::string::npos) {
      if (!out.empty() && out[0] == '-') out.erase(0, 1);
    }
  }
  for (char& c : out)
    if (c == '.') c = sep;
  return out;
}

namespace {

int ProgressOf(double quotient) {
  // Infinity gives 100; negative infinity and not-a-number give 0, since neither compares greater
  // than 0.
  if (!std::isfinite(quotient)) return quotient > 0 ? 100 : 0;
  double t = std::trunc(quotient);
  if (t < 0) return 0;
  if (t > 100) return 100;
  return int(t);
}

}  // namespace

ValueDisplay ComputeValueDisplay(int kind, float a, float b, float fullScaleValue, float fullScaleLevel,
                                 bool fullScaleKnown, char sep) {
  ValueDisplay d;
  d.y = FormatFixed7(a, 3, sep);
  switch (KindInfo(kind).values) {
    case ValueLayout::FlowPerSecond: {
      // Per-second flow is converted before both uses: b = 0.5 shows 1800.00, and a full scale of
      // 3600 gives progress 50. A zero full scale gives 0 instead of a division.
      const double flow = double(b) * 3600.0;
      d.q = FormatFixed7(flow, 2, sep) + " куб.м/ч";
      d.y += " м";
      d.progress = fullScaleValue != 0 ? ProgressOf(flow * 100.0 / fullScaleValue) : 0;
      break;
    }
    case ValueLayout::Level:
      d.q = fullScaleKnown ? FormatFixed7(b, 0, sep) + " л" : std::string();
      d.y += " м";
      d.progress = fullScaleLevel != 0 ? ProgressOf(double(a) * 100.0 / fullScaleLevel) : 0;
      break;
    case ValueLayout::Velocity:
      d.q = FormatFixed7(b, 2, sep) + " куб.м/ч";
      d.y += " м/c";
      d.progress = fullScaleValue != 0 ? ProgressOf(double(b) * 100.0 / fullScaleValue) : 0;
      break;
  }
  return d;
}

}  // namespace kvarol
