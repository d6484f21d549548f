/*
 * Formats numbers, dates and interruption lines into the report's text. Reals are rounded on their
 * exact binary value: the full decimal expansion is written first, then cut and rounded as a
 * string. The stamp, heading and interruption functions chain calls on a ReportText, whose number
 * methods append to one growing buffer, so call order is print order. Widths are minimums; longer
 * text is never cut.
 */
#include "archive/report_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "archive/decode.h"

namespace kvarol {
namespace {

// Number of binary digits after the point of a finite |v|: v * 2^k is the
// smallest such integer. k decimal digits then write v exactly.
int FractionalBits(double a) {
  if (a == 0) return 0;
  int e = 0;
  const double f = std::frexp(a, &e);  // a = f * 2^e, f in [0.5, 1)
  const auto m = static_cast<uint64_t>(std::ldexp(f, 53));
  // 0.375 is 0.75 * 2^-1, so m is 3 * 2^51 and k = 53 + 1 - 51 = 3, matching 3/8.
  const int k = 53 - e - std::countr_zero(m);
  return k > 0 ? k : 0;
}

// Writes |v| (finite) with `decimals` digits after the point, rounded half
// to even on the exact value. Returns the length written into buf.
size_t FixedHalfEven(char* buf, size_t cap, double a, int decimals) {
  const int k = FractionalBits(a);
  if (k <= decimals) {
    // Exact at this precision: nothing to round.
    return static_cast<size_t>(std::to_chars(buf, buf + cap, a, std::chars_format::fixed, decimals).ptr - buf);
  }
  // The exact expansion, then rounding of the decimal string.
  char* end = std::to_chars(buf + 1, buf + cap, a, std::chars_format::fixed, k).ptr;
  // The point is always found: k exceeds decimals, which the caller has clamped to 0 or more, so
  // at least one fraction digit was written.
  char* dot = static_cast<char*>(std::memchr(buf + 1, '.', static_cast<size_t>(end - buf - 1)));
  char* cut = dot + 1 + decimals;  // first dropped digit
  bool up = false;
  if (*cut > '5') {
    up = true;
  } else if (*cut == '5') {
    // An exact tie goes to the even digit: with two decimals 0.125 gives 0.12 and 0.375 gives
    // 0.38. Any nonzero digit after the 5 means it is above the tie.
    bool rest = false;
    for (char* p = cut + 1; p < end; ++p)
      if (*p != '0') {
        rest = true;
        break;
      }
    const char last = decimals > 0 ? cut[-1] : dot[-1];
    up = rest || ((last - '0') % 2 == 1);
  }
  char* stop = decimals > 0 ? cut : dot;
  // The spare leading zero stops the carry loop: 9.5 with no decimals turns 09 into 10, and then
  // the extra digit is kept.
  buf[0] = '0';
  if (up) {
    char* p = stop - 1;
    for (;; --p) {
      if (*p == '.') continue;
      if (*p == '9') {
        *p = '0';
        continue;
      }
      ++*p;
      break;
    }
    if (p == buf) return static_cast<size_t>(stop - buf);  // carried into a new leading 1
  }
  // No carry reached the spare position, so the digits move down over it.
  std::memmove(buf, buf + 1, static_cast<size_t>(stop - buf - 1));
  return static_cast<size_t>(stop - buf - 1);
}

void AppendPadded(std::string& out, std::string_view s, int width) {
  if (static_cast<int>(s.size()) < width) out.append(static_cast<size_t>(width) - s.size(), ' ');
  out.append(s);
}

}  // namespace

void AppendReal(std::string& out, double v, int width, int decimals) {
  if (std::isnan(v)) return AppendPadded(out, "Nan", width);
  if (std::isinf(v)) return AppendPadded(out, v > 0 ? "Inf" : "-Inf", width);
  if (decimals < 0) decimals = 0;
  // Room for 309 integer digits, 1074 fraction digits, sign, point, carry.
  std::array<char, 1400> buf;
  buf[0] = '-';
  const size_t len = FixedHalfEven(buf.data() + 1, buf.size() - 1, std::fabs(v), decimals);
  // The sign follows v, not the rounded digits: -0.004 with two decimals prints -0.00, while
  // negative zero prints unsigned.
  if (v < 0)
    AppendPadded(out, std::string_view(buf.data(), len + 1), width);
  else
    AppendPadded(out, std::string_view(buf.data() + 1, len), width);
}

std::string FormatReal(double v, int width, int decimals) {
  std::string s;
  AppendReal(s, v, width, decimals);
  return s;
}

ReportText& ReportText::Real(double v, int width, int decimals) {
  AppendReal(out_, v, width, decimals);
  return *this;
}

ReportText& ReportText::Int(int64_t v, int width) {
  if (v >= 0 && v < 10 && width <= 1) {  // the common one-digit field
    out_.push_back(static_cast<char>('0' + v));
    return *this;
  }
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  AppendPadded(out_, std::string_view(buf, static_cast<size_t>(end - buf)), width);
  return *this;
}

// Values outside 0..99 are not cut: 123 is written as 12 and then 3.
ReportText& ReportText::TwoDigit(int v) {
  if (v >= 0 && v < 100) {
    out_.push_back(static_cast<char>('0' + v / 10));
    out_.push_back(static_cast<char>('0' + v % 10));
    return *this;
  }
  return Int(v / 10).Int(v % 10);
}

// Each half is written in decimal, so 0x25 gives 25 but 0x1A gives 110.
ReportText& ReportText::Nibbles(uint8_t b) { return Int(b >> 4).Int(b & 0x0F); }

// The names are converted once, on the first call, and stay in static storage, so the returned
// view remains valid. A month outside 1..12 gives an empty view.
std::string_view MonthNameCp1251(int month) {
  static const std::array<std::string, 12> kNames = [] {
    const char* utf8[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                            "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    std::array<std::string, 12> n;
    for (int i = 0; i < 12; ++i) n[i] = Utf8ToCp1251(utf8[i]);
    return n;
  }();
  if (month < 1 || month > 12) return {};
  return kNames[month - 1];
}

void AppendInterruptionStamp(ReportText& t, int day, int month, int hour, int minute) {
  t.TwoDigit(day).Raw(".").TwoDigit(month).Raw("-").TwoDigit(hour).Raw(":").TwoDigit(minute);
}

void AppendEntryStamp(ReportText& t, int day, int month, int hour) {
  t.TwoDigit(day).Raw(".").TwoDigit(month).Raw("-").TwoDigit(hour).Raw(":00");
}

void AppendHeading(ReportText& t, const ReportDate& d) {
  t.EmptyLine().EmptyLine().EmptyLine();
  t.Blanks(54).Raw(KV_CP("ОТЧЕТ")).EndLine();
  t.Blanks(56).Raw(KV_CP("от")).EndLine();
  t.Blanks(44).Int(d.day).Raw(" ");
  if (d.month >= 1 && d.month <= 12)
    t.Raw(MonthNameCp1251(d.month));
  else
    t.Int(d.month);
  t.Raw(" ").Int(d.year).Raw(KV_CP("г., ")).Int(d.hour).Raw(KV_CP("ч.")).Int(d.minute);
  t.Raw(KV_CP("мин.")).EndLine();
}

void AppendInterruptionLine(ReportText& t, const InterruptionRecord& r, InterruptionForm form) {
  // Must come first: for a first switch-on the start fields hold no decoded date, so only the end
  // stamp is printed.
  if (r.FirstSwitchOn()) {
    t.EmptyLine();
    t.Blanks(30).Raw(KV_CP("ПЕРВОЕ ВКЛЮЧЕНИЕ:"));
    AppendInterruptionStamp(t, r.endDay, r.endMonth, r.endHour, r.endMinute);
    t.EndLine();
    return;
  }
  t.Blanks(40);
  AppendInterruptionStamp(t, r.startDay, r.startMonth, r.startHour, r.startMinute);
  t.Blanks(13);
  AppendInterruptionStamp(t, r.endDay, r.endMonth, r.endHour, r.endMinute);
  // The 13 blanks are written for every form but Level, even when no cause follows them.
  if (form != InterruptionForm::Level) {
    t.Blanks(13);
    if (form == InterruptionForm::FlowmeterWithCause) {
      if (r.cause == 0)
        t.Raw(KV_CP("выключено питание"));
      else if (r.cause == 16)
        t.Raw(KV_CP("переполнение"));
      else
        t.Raw(KV_CP("ошибка #")).Int(r.cause);
    }
  }
  t.EndLine();
}

}  // namespace kvarol
