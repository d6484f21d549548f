/*
 * Turns the raw bytes of an instrument's data file into a DecodedReadout. DecodeReadout picks the
 * report by kind, lets the archive decoders read the bytes, dates the readout, then passes the
 * listings and interruptions through shared helpers that add years and drop invalid or repeated
 * stamps. Portable samples are dated in place, as they come in series instead of listings.
 * DecodeReadout does not check the length itself, so AcceptedLength has to be asked first.
 */
#include "records/readout_decode.h"

#include <algorithm>
#include <set>

#include "archive/archive_image.h"
#include "archive/csv_tables.h"
#include "archive/instrument_kind.h"
#include "archive/reports.h"

namespace kvarol::records {
namespace {

// back() on an empty span is undefined, so an empty file gives 0 in place of its last byte.
ReportInputs InputsFor(int kind, std::span<const uint8_t> file) {
  return ReportInputs{kind, KindInfo(kind).archiveSize, file.empty() ? uint8_t(0) : file.back(), false};
}

// The fields are checked before the conversion, so a damaged slot yields no value. Callers either
// skip such an entry or, for the readout's own date, use the fallback.
std::optional<Minutes> Stamp(int year, int month, int day, int hour, int minute) {
  const CivilTime t{year, month, day, hour, minute};
  if (!ValidCivil(t)) return std::nullopt;
  return ToMinutes(t);
}

// A damaged ring (a pointer of 255 maps every position to one slot) can
// list a time more than once: the newest position counts.
void AddListing(DecodedReadout& r, const EntryListing& l, const ReportDate& date, Table table) {
  std::optional<Span> span;
  std::set<Minutes> seen;
  for (const ListedEntry& le : l.entries) {
    const DayMonthHour& at = le.entry.at;
    // A slot stores no year, so it is worked out from the slot's month and the report's month and
    // year.
    const int year = EntryYear(at.month, date.month, date.year);
    // Daily entries are put at hour 0, so two daily slots of one day get the same stamp and count
    // as repeats.
    const auto t = Stamp(year, at.month, at.day, table == Table::Hourly ? at.hour : 0, 0);
    // The first occurrence stays, so the newest position wins only as long as the listing runs
    // from newest to oldest.
    if (!t || !seen.insert(*t).second) continue;
    r.entries.push_back({table, *t, le.value});
    // The span grows both ways from the first entry kept, and stays unset when none is kept.
    if (!span) span = Span{*t, *t};
    span->from = std::min(span->from, *t);
    span->to = std::max(span->to, *t);
  }
  (table == Table::Hourly ? r.hourlySpan : r.dailySpan) = span;
}

void AddInterruptions(DecodedReadout& r, const InterruptionListing& l, const ReportDate& date, bool causes) {
  std::set<std::pair<Minutes, Minutes>> seen;
  for (const InterruptionRecord& x : l.records) {
    if (x.FirstSwitchOn()) continue;
    const auto off = Stamp(EntryYear(x.startMonth, date.month, date.year), x.startMonth, x.startDay, x.startHour,
                           x.startMinute);
    const auto on =
        Stamp(EntryYear(x.endMonth, date.month, date.year), x.endMonth, x.endDay, x.endHour, x.endMinute);
    // An interruption of zero length (on equal to off) is kept. Only an identical pair is a
    // repeat: two with the same start and different ends both stay.
    if (!off || !on || *on < *off || !seen.insert({*off, *on}).second) continue;
    r.interruptions.push_back({*off, *on, causes ? x.cause : -1});
  }
}

// The fallback replaces the whole date, not just the damaged fields.
Minutes TakenFrom(const ReportDate& d, Minutes fallback) {
  return Stamp(d.year, d.month, d.day, d.hour, d.minute).value_or(fallback);
}

}  // namespace

bool AcceptedLength(int kind, size_t length) {
  const InstrumentKind* k = FindInstrumentKind(kind);
  // A kind without a report (its archive is kept as bytes only) has no
  // series to merge.
  if (!k || k->report == ReportChoice::None) return false;
  return AcceptedFileLength(ChooseReport(kind, k->archiveSize), k->archiveSize, length);
}

DecodedReadout DecodeReadout(std::span<const uint8_t> file, int kind, Minutes fallbackTaken) {
  DecodedReadout r;
  r.kind = kind;
  const ReportInputs in = InputsFor(kind, file);
  r.idCode = in.instrumentIdCode;
  switch (ChooseReport(kind, in.archiveSize)) {
    case ReportChoice::Flowmeter: {
      const FlowmeterContent c = DecodeFlowmeterArchive(file, in);
      r.taken = TakenFrom(c.date, fallbackTaken);
      r.fullScaleValue = c.fullScaleValue;
      r.unit = ListedValueUnit(ReportChoice::Flowmeter, true);
      AddListing(r, c.hourly, c.date, Table::Hourly);
      AddListing(r, c.daily, c.date, Table::Daily);
      AddInterruptions(r, c.interruptions, c.date, KindInfo(kind).interruptionCauses);
      break;
    }
    case ReportChoice::Level: {
      const LevelContent c = DecodeLevelArchive(file, in);
      r.taken = TakenFrom(c.date, fallbackTaken);
      r.fullScaleValue = c.fullScaleValue;
      r.fullScaleLevel = c.fullScaleLevel;
      r.unit = ListedValueUnit(ReportChoice::Level, c.fullScaleKnown);
      AddListing(r, c.hourly, c.date, Table::Hourly);
      AddListing(r, c.daily, c.date, Table::Daily);
      AddInterruptions(r, c.interruptions, c.date, false);
      break;
    }
    case ReportChoice::Portable: {
      // The portable flowmeter's trailer has no date: its samples take their
      // year from the time the readout is dated by.
      r.taken = fallbackTaken;
      r.unit = ListedValueUnit(ReportChoice::Portable, false);
      const CivilTime ref = FromMinutes(fallbackTaken);
      const PortableContent c = DecodePortableArchive(file);
      // One set serves all the series, so a time found in two of them stays with the series that
      // comes first.
      std::set<Minutes> seen;
      for (const PortableSeries& s : c.series) {
        for (const PortableSample& p : s.samples) {
          const int month = Bcd(p.month);
          const auto t = Stamp(EntryYear(month, ref.month, ref.year), month, Bcd(p.day), Bcd(p.hour), Bcd(p.minute));
          if (!t || !seen.insert(*t).second) continue;
          r.samples.push_back({*t, p.flow, s.number, s.diameter, s.fluidCode, s.lifeCode, s.period, s.length});
        }
      }
      break;
    }
    // Only kind and idCode are filled here; taken stays 0.
    case ReportChoice::None:
      break;
  }
  return r;
}

}  // namespace kvarol::records
