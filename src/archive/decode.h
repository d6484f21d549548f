// Decoding routines of the 1025- and 1026-byte archives: counters, run
// time, interruptions, hourly and daily entries, the continuity test and
// the mean series behind the bar charts. Plain functions on the bytes of a
// data file (offsets from its first byte); a byte outside the span reads
// as 255, so no input can make them read past it.
#pragma once

#include <cstdint>
#include <span>

#include "archive/archive_image.h"
#include "archive/report_types.h"

namespace kvarol {

// Date and time of the readout, trailer bytes T0..T5.
struct ReportDate {
  int day = 0;
  int month = 0;
  int year = 0;  // 16-bit, T2 low byte, T3 high byte
  int hour = 0;
  int minute = 0;
};
ReportDate ReadReportDate(std::span<const uint8_t> file, uint16_t archiveSize);

struct Counters {
  double v1 = 0;            // forward volume, m3
  double v2 = 0;            // reverse volume, m3 (negative when present)
  double factor = 1;        // CounterFactor
  uint16_t decimals = 0;    // CounterDecimals
  bool reversePresent = false;  // a reverse counter exists and reads below 0
};
// Identifier codes with a meaning for the counters.
inline constexpr uint8_t kIdTenth = 17;       // counter in tenths
inline constexpr uint8_t kIdTwoCounters = 18; // tenths, maybe a reverse counter
inline constexpr uint8_t kIdLevelScales = 66; // level meter with its own scales
Counters DecodeCounters(std::span<const uint8_t> archive, uint8_t instrumentIdCode);
// Whether the hourly and daily column headers name the sum counter (_S):
// identifier code 18 with counter mode byte 984 = 2.
bool TwoCounterMode(std::span<const uint8_t> archive, uint8_t instrumentIdCode);

struct RunTime {
  int32_t hours = 0;
  uint16_t minutes = 0;
};
RunTime DecodeRunTime(std::span<const uint8_t> archive);

struct InterruptionRecord {
  int32_t startDay = 0, startMonth = 0, startHour = 0, startMinute = 0;
  int32_t endDay = 0, endMonth = 0, endHour = 0, endMinute = 0;
  uint8_t cause = 0;  // kind 1: raw byte of the cause table
  int powerOnSlot = 0;
  int powerOffSlot = 0;
  // The start day byte is 255: the power-on was the first switch-on; the
  // start fields stay undecoded (startDay = 255).
  bool FirstSwitchOn() const { return startDay == 255; }
};
// Interruption number i (1..49); empty when the pointer is out of range.
std::optional<InterruptionRecord> DecodeInterruption(std::span<const uint8_t> archive, int i, int kind);

struct MonthBefore {
  int days = 0;   // length of that month; 0 for a month outside 1..12
  int month = 0;  // its number; 0 for a month outside 1..12
};
// The month before m in year y (February has 29 days when y is divisible
// by 4). A month outside 1..12 gives {0, 0}, which no date matches.
MonthBefore PreviousMonth(int m, int y);

// True when `previous` is the entry immediately before `current` (an hour
// or a day earlier). Fails whenever either month lies outside 1..12.
bool ContinuityTest(const DayMonthHour& current, const DayMonthHour& previous, ArchiveTable table,
                    int year);

// One position of an hourly or daily listing.
struct ArchiveEntry {
  bool present = false;
  double value = 0;  // counter units (8-byte slots) or stored value (7-byte)
  DayMonthHour at;
  bool previousPresent = false;
  double previousValue = 0;
  DayMonthHour previousAt;
  bool gap = false;  // the previous entry is not the one immediately before
  int slot = -1;
  int previousSlot = -1;
};
// 8-byte slots (kinds 1 and 3); `year` feeds the continuity test.
ArchiveEntry DecodeEntry8(std::span<const uint8_t> archive, int i, ArchiveTable table, int year);
// 7-byte slots (kind 5).
ArchiveEntry DecodeEntry7(std::span<const uint8_t> archive, int i, ArchiveTable table, int year);

// Rebuilds HourlyMeans, DailyMeans and the two windows from the entries and
// values the report stored in `t`. Kind 5 averages two successive readings
// over the full scale (volume when fullScaleKnown, else level); every other
// kind divides the increment by the full-scale flow (24 times it per day).
void ComputeMeans(GraphTables& t, int instrumentType, float fullScaleValue, float fullScaleLevel,
                  bool fullScaleKnown, int year);

}  // namespace kvarol
