// What a report is made of besides its text: which report a kind and an
// archive size get, the tables behind the bar charts, and the sizes of an
// archive and of the buffer a data file is read into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/instrument_kind.h"

namespace kvarol {

// The report of a kind (its row in the kind table); a kind outside the
// table gets the flowmeter's report for a 1026-byte archive, else the
// portable one.
ReportChoice ChooseReport(int instrumentType, uint16_t archiveSize);

inline constexpr uint16_t kDefaultArchiveSize = 1026;
inline constexpr size_t kArchiveBufferSize = 32700;

struct DayMonthHour {
  int32_t day = 0;
  int32_t month = 0;
  int32_t hour = 0;
  bool operator==(const DayMonthHour&) const = default;
};

// Start and end of a series of means; all zero means no series.
struct MeansWindow {
  DayMonthHour start;
  DayMonthHour end;
  bool operator==(const MeansWindow&) const = default;
};

// Tables behind the bar charts, filled by the flowmeter and level meter
// reports. Index 0 is unused everywhere so that positions read as in the
// listings: entries 1 = newest; means 24 (30) = newest, 1 = oldest.
struct GraphTables {
  std::array<DayMonthHour, 26> HourlyEntries{};
  std::array<float, 26> HourlyValues{};
  std::array<DayMonthHour, 32> DailyEntries{};
  std::array<float, 32> DailyValues{};
  std::array<float, 25> HourlyMeans{};
  std::array<float, 31> DailyMeans{};
  MeansWindow HourlyWindow;
  MeansWindow DailyWindow;
};

}  // namespace kvarol
