// A data file as the records see it: the entries of its hourly and daily
// listings with their years, the interruptions, the portable flowmeter's
// samples, and the spans the listings cover. Built from the same decoded
// content the report is written from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/records_time.h"

namespace kvarol::records {

enum class Table { Hourly = 0, Daily = 1 };
inline Minutes StepOf(Table t) { return t == Table::Hourly ? kHour : kDay; }

struct DecodedEntry {
  Table table = Table::Hourly;
  Minutes at = 0;  // hourly: the hour's stamp; daily: midnight of the day
  double value = 0;
};

struct DecodedInterruption {
  Minutes off = 0, on = 0;
  int cause = -1;  // kind 1 only; -1 for none
};

struct DecodedSample {
  Minutes at = 0;
  double flow = 0;  // m3/h
  int series = 0;   // 1..12
  double diameter = 0;
  int fluid = 0, life = 0, period = 0, length = 0;
};

// The times a listing covered: its oldest and newest entry.
struct Span {
  Minutes from = 0, to = 0;
  bool Contains(Minutes t) const { return t >= from && t <= to; }
};

struct DecodedReadout {
  int kind = 0;
  Minutes taken = 0;  // the trailer's date (kind 4: the fallback given)
  uint8_t idCode = 0;
  std::optional<double> fullScaleValue, fullScaleLevel;
  std::string unit;  // of the entries' values, as ListedValueUnit names it
  std::vector<DecodedEntry> entries;
  std::optional<Span> hourlySpan, dailySpan;
  std::vector<DecodedInterruption> interruptions;
  std::vector<DecodedSample> samples;
};

// Whether a file of this length is a data file of `kind` (1, 3, 4, 5).
bool AcceptedLength(int kind, size_t length);

// Decodes a data file of `kind` whose length is accepted. `fallbackTaken`
// dates a readout whose trailer carries no date (kind 4) and serves when
// the trailer's date is damaged. Entries whose stamp is no real date (a
// damaged slot) are left out, as are interruptions without a start (the
// first switch-on); a time listed twice counts once (the newest position).
DecodedReadout DecodeReadout(std::span<const uint8_t> file, int kind, Minutes fallbackTaken);

}  // namespace kvarol::records
