// Text conventions of the reports: number fields, stamps, month names and
// the blocks the flowmeter and level meter reports share. Everything is
// appended to a string of Windows-1251 bytes; lines end with CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/cp1251.h"

namespace kvarol {

struct ReportDate;
struct InterruptionRecord;

// Report text under construction, in Windows-1251.
class ReportText {
 public:
  // Appends n blanks.
  ReportText& Blanks(int n) {
    if (n > 0) out_.append(static_cast<size_t>(n), ' ');
    return *this;
  }
  // Appends n copies of c.
  ReportText& Repeat(char c, int n) {
    if (n > 0) out_.append(static_cast<size_t>(n), c);
    return *this;
  }
  // Appends bytes that are already Windows-1251 (or plain ASCII).
  ReportText& Raw(std::string_view cp1251) {
    out_.append(cp1251);
    return *this;
  }
  // Real of width w with d decimals (see AppendReal).
  ReportText& Real(double v, int width, int decimals);
  // Plain integer, or right-aligned in `width` columns.
  ReportText& Int(int64_t v, int width = 0);
  // Two plain integers v div 10 and v mod 10 (7 -> "07", 165 -> "165").
  ReportText& TwoDigit(int v);
  // The high nibble and then the low nibble of a BCD byte, each as a plain
  // integer (0x05 -> "05", 0xFF -> "1515").
  ReportText& Nibbles(uint8_t b);
  ReportText& EndLine() {
    out_.append("\r\n");
    return *this;
  }
  ReportText& EmptyLine() { return EndLine(); }

  std::string& str() { return out_; }
  std::string Take() { return std::move(out_); }
  void Reserve(size_t n) { out_.reserve(n); }

 private:
  std::string out_;
};

// Real of width w with d decimals: fixed point, exactly d digits after a
// "." (none when d = 0), rounded to nearest with exact ties to the even
// neighbour, decided on the exact binary value of v; right-aligned in w
// columns and wider when it needs more. A minus sign is written when v < 0
// (also when the rounded digits are all zero). Not-a-number gives "Nan",
// infinities "Inf" and "-Inf", right-aligned in w like a number.
void AppendReal(std::string& out, double v, int width, int decimals);
std::string FormatReal(double v, int width, int decimals);

// Genitive month name in Windows-1251 for 1..12, empty for anything else.
std::string_view MonthNameCp1251(int month);

// Interruption stamp dd.mm-hh:mm and archive entry stamp dd.mm-hh:00, each
// field a two-digit field.
void AppendInterruptionStamp(ReportText& t, int day, int month, int hour, int minute);
void AppendEntryStamp(ReportText& t, int day, int month, int hour);

// Three empty lines, "ОТЧЕТ", "от" and the date line. A month outside
// 1..12 is written as its number in place of the name.
void AppendHeading(ReportText& t, const ReportDate& date);

// How the interruption lines end.
enum class InterruptionForm {
  FlowmeterWithCause,  // kind 1: 13 blanks and the cause text
  Flowmeter,           // other flowmeters: 13 blanks
  Level,               // the line ends with the end stamp
};

// One interruption line (or, for a first switch-on, the empty line and the
// "ПЕРВОЕ ВКЛЮЧЕНИЕ:" line).
void AppendInterruptionLine(ReportText& t, const InterruptionRecord& r, InterruptionForm form);

// Windows-1251 form of a UTF-8 literal, converted once per call site.
#define KV_CP(utf8)                                                 \
  ([]() -> const std::string& {                                     \
    static const std::string kText = ::kvarol::Utf8ToCp1251(utf8);  \
    return kText;                                                   \
  }())

}  // namespace kvarol
