/*
 * Turns the bytes of an instrument data file into a Windows-1251 report, with graph tables for
 * flowmeters and level meters. GenerateReport picks one of three writers by kind and archive size;
 * each writer checks the file length, decodes the bytes into a content record and renders the text
 * from that record. Flowmeter and level listings share ListEntries, ListInterruptions and the
 * table filling, while the portable report has its own series decoder. The length check has to
 * come before decoding, because the decoders expect an accepted length. Nothing is kept between
 * reports except the label conversions cached by KV_CP.
 */
#include "archive/reports.h"

#include "archive/instrument_kind.h"

#include <new>

#include "archive/report_text.h"

namespace kvarol {
namespace {

// Takes the three bytes from offset to offset + 2 and passes them to the decoder in file order.
float Float24At(std::span<const uint8_t> f, size_t offset) {
  return DecodeFloat24(ByteAt(f, offset), ByteAt(f, offset + 1), ByteAt(f, offset + 2));
}

// Walks the positions from the newest on and stops at the first that does not decode, or right
// after a first switch-on, which is kept as the last record. If position 1 already fails, the list
// is empty and the report shows just the section's headings.
InterruptionListing ListInterruptions(std::span<const uint8_t> file, int kind) {
  InterruptionListing l;
  for (int i = 1; i <= layout::kInterruptionPositions; ++i) {
    const auto r = DecodeInterruption(file, i, kind);
    if (!r) break;  // pointer out of range: no entries
    l.records.push_back(*r);
    if (r->FirstSwitchOn()) break;
  }
  return l;
}

// Collects slots from 1 up to the first absent one, so the entries have no holes and entries[k] is
// slot k + 1. slotCount keeps the full number, which lets EndsWithNoData tell a cut-off listing
// from a complete one: 10 entries of 25 slots end with a no-data line, 25 of 25 do not.
template <typename Decode>
EntryListing ListEntries(int slots, double factor, Decode decode) {
  EntryListing l;
  l.slotCount = slots;
  l.entries.reserve(static_cast<size_t>(slots));
  for (int i = 1; i <= slots; ++i) {
    const ArchiveEntry e = decode(i);
    if (!e.present) break;
    // Both values get the same factor, so their difference is an increment in report units: with
    // factor 0.5, 1250 and 1200 become 625 and 600, an increment of 25.
    l.entries.push_back(ListedEntry{e, e.value * factor, e.previousValue * factor});
  }
  return l;
}

void AppendInterruptions(ReportText& t, const InterruptionListing& l, InterruptionForm form) {
  for (const InterruptionRecord& r : l.records) AppendInterruptionLine(t, r, form);
}

// Stamps and values of a listing from position 1 on; the rest of the
// table stays empty (value -1).
template <size_t N>
void FillTable(const EntryListing& l, std::array<DayMonthHour, N>& entries, std::array<float, N>& values) {
  entries.fill({});
  // With -1 an empty position differs from a real reading of zero, which the default 0 of the
  // array could not show.
  values.fill(-1.0f);
  // Positions are shifted by one because index 0 is unused. The arrays are one longer than the
  // slot counts (26 for 25, 32 for 31), so k + 1 stays inside as long as the listing holds no more
  // entries than slots.
  for (size_t k = 0; k < l.entries.size(); ++k) {
    entries[k + 1] = l.entries[k].entry.at;
    values[k + 1] = static_cast<float>(l.entries[k].value);
  }
}

void FillTables(const EntryListing& hourly, const EntryListing& daily, GraphTables& t) {
  FillTable(hourly, t.HourlyEntries, t.HourlyValues);
  FillTable(daily, t.DailyEntries, t.DailyValues);
}

// Flowmeter listing: value lines, each followed by the increment over the
// period ending at it, except after the last slot.
void AppendFlowEntries(ReportText& t, const EntryListing& l, int stampGap, int decimals) {
  for (size_t k = 0; k < l.entries.size(); ++k) {
    const ListedEntry& le = l.entries[k];
    t.Blanks(22);
    AppendEntryStamp(t, le.entry.at.day, le.entry.at.month, le.entry.at.hour);
    t.Blanks(stampGap).Real(le.value, 10, decimals).EndLine();
    if (static_cast<int>(k) + 1 == l.slotCount) break;
    // The increment needs the older neighbour to subtract; without it the increment column gets
    // the no-data text instead of a number.
    if (!le.entry.previousPresent) {
      t.Blanks(77).Raw(KV_CP("нет данных")).EndLine();
      continue;
    }
    // Both branches fill 74 columns (25 + 3 + 26 + 3 + 17 = 74), so the increment lands in the
    // same place whether or not the dashes mark a gap.
    if (le.entry.gap)
      t.Blanks(25).Raw("---").Blanks(26).Raw("---").Blanks(17);
    else
      t.Blanks(74);
    t.Real(le.value - le.previousValue, 10, decimals).EndLine();
  }
  // A listing cut short gets this line in the value area, in addition to a no-data line already
  // written in the increment column.
  if (l.EndsWithNoData()) t.Blanks(50).Raw(KV_CP("нет данных")).EndLine();
}

// Level values are listed one per line with three fixed decimals and without increments, so
// neither previousValue nor the gap flag is used here.
void AppendLevelEntries(ReportText& t, const EntryListing& l, int stampGap) {
  for (const ListedEntry& le : l.entries) {
    t.Blanks(22);
    AppendEntryStamp(t, le.entry.at.day, le.entry.at.month, le.entry.at.hour);
    t.Blanks(stampGap).Real(le.value, 10, 3).EndLine();
  }
  if (l.EndsWithNoData()) t.Blanks(45).Raw(KV_CP("нет данных")).EndLine();
}

// The bytes are raw BCD and are printed nibble by nibble without a range check: day 0x05, month
// 0x11, hour 0x09 and minute 0x30 give "05.11-09:30".
void AppendSampleStamp(ReportText& t, const PortableSample& s) {
  t.Nibbles(s.day).Raw(".").Nibbles(s.month).Raw("-").Nibbles(s.hour).Raw(":").Nibbles(s.minute);
}

// Result of a generator that has started (obtained its buffer).
ReportResult Started(ReportChoice choice) {
  ReportResult r;
  r.choice = choice;
  r.generatorRan = true;
  return r;
}

// A wrong file length still counts as a generator that ran, so callers tell it apart by
// blockSizeOk; the text stays empty and the tables and full scales unset.
ReportResult Refused(ReportChoice choice) {
  ReportResult r = Started(choice);
  r.blockSizeOk = false;
  return r;
}

}  // namespace

const char* FluidText(int code) {
  switch (code) {
    case 1: return "холодная вода";
    case 2: return "горячая вода";
    case 3: return "сточные воды";
    case 4: return "мазут при 60..100 град.";
    default: return "";
  }
}

const char* ServiceLifeText(int code) {
  switch (code) {
    case 1: return "не более 1 года";
    case 2: return "более 15 лет";
    case 3: return "не более 15 лет";
    case 4: return "не более 10 лет";
    case 5: return "не более 5 лет";
    case 6: return "не более 2лет";
    default: return "";
  }
}

// ---- Flowmeter ---------------------------------------------------------------

FlowmeterContent DecodeFlowmeterArchive(std::span<const uint8_t> file, const ReportInputs& in) {
  FlowmeterContent c;
  c.instrumentType = in.instrumentType;
  c.date = ReadReportDate(file, in.archiveSize);
  const size_t t = TrailerOffset(in.archiveSize);
  // Depending on the kind, the full scale is used as stored or scaled from the trailer value by
  // 3600, so a stored 0.5 becomes 1800.
  c.fullScaleValue = KindInfo(in.instrumentType).fullScaleInArchive ? Float24At(file, layout::kKind3FullScale)
                                                                     : Float24At(file, t + 7) * 3600.0f;
  c.counters = DecodeCounters(file, in.instrumentIdCode);
  c.twoCounterMode = TwoCounterMode(file, in.instrumentIdCode);
  c.runTime = DecodeRunTime(file);
  c.interruptions = ListInterruptions(file, in.instrumentType);
  // The date has to be read before the listings because its year goes into each entry decode, and
  // the counters likewise because their factor scales the entries.
  const int year = c.date.year;
  c.hourly = ListEntries(layout::kHourlySlots, c.counters.factor,
                         [&](int i) { return DecodeEntry8(file, i, ArchiveTable::Hourly, year); });
  c.daily = ListEntries(layout::kDailySlots, c.counters.factor,
                        [&](int i) { return DecodeEntry8(file, i, ArchiveTable::Daily, year); });
  return c;
}

std::string RenderFlowmeterReport(const FlowmeterContent& c) {
  ReportText t;
  t.Reserve(8192);
  const int dec = c.counters.decimals;
  AppendHeading(t, c.date);
  t.EmptyLine();

  if (c.counters.reversePresent) {
    t.Blanks(19).Raw(KV_CP("1.Показание счетчика объема_1: ")).Real(c.counters.v1, 10, dec);
    t.Raw(KV_CP(" куб.м.")).EndLine();
    t.Blanks(21).Raw(KV_CP("Показание счетчика объема_2: ")).Real(c.counters.v2, 10, dec);
    t.Raw(KV_CP(" куб.м.")).EndLine();
    t.Blanks(21).Raw(KV_CP("Показание счетчика объема_S: "));
    t.Real(c.counters.v1 + c.counters.v2, 10, dec).Raw(KV_CP(" куб.м.")).EndLine();
  } else {
    t.Blanks(19).Raw(KV_CP("1.Показание счетчика объема: ")).Real(c.counters.v1, 10, dec);
    t.Raw(KV_CP(" куб.м.")).EndLine();
  }

  t.EmptyLine();
  t.Blanks(19).Raw(KV_CP("2.Показание счетчика наработки: ")).Int(c.runTime.hours, 6);
  t.Raw(KV_CP(" ч. ")).Int(c.runTime.minutes).Raw(KV_CP(" мин.")).EndLine();

  // One flag chooses both the cause heading and the form of the interruption lines, so headings
  // and rows stay in step.
  const bool withCause = KindInfo(c.instrumentType).interruptionCauses;
  t.EmptyLine();
  t.Blanks(19).Raw(KV_CP("3.Перерывы учета:")).EndLine();
  t.EmptyLine();
  t.Blanks(44).Raw(KV_CP("Начало")).Blanks(16).Raw(KV_CP("Окончание"));
  if (withCause) t.Blanks(16).Raw(KV_CP("Причина"));
  t.EndLine();
  t.EmptyLine();
  AppendInterruptions(t, c.interruptions,
                      withCause ? InterruptionForm::FlowmeterWithCause : InterruptionForm::Flowmeter);

  // Both variants of the value heading take 32 columns (24 + 8 or 22 + 10), which keeps the
  // increment heading in place. Change a text and its blanks together.
  auto header = [&] {
    t.Blanks(23).Raw(KV_CP("Дата-Время")).Blanks(6);
    if (c.twoCounterMode)
      t.Raw(KV_CP("Значение объема_S, куб.м")).Blanks(8);
    else
      t.Raw(KV_CP("Значение объема, куб.м")).Blanks(10);
    t.Raw(KV_CP("Приращение, куб.м")).EndLine();
  };
  t.EmptyLine();
  t.Blanks(19).Raw(KV_CP("4.Архив часовых значений:")).EndLine();
  t.EmptyLine();
  header();
  t.EmptyLine();
  AppendFlowEntries(t, c.hourly, 15, dec);

  t.EmptyLine();
  t.Blanks(19).Raw(KV_CP("5.Архив суточных значений:")).EndLine();
  t.EmptyLine();
  header();
  t.EmptyLine();
  AppendFlowEntries(t, c.daily, 16, dec);
  return t.Take();
}

GraphTables FlowmeterTables(const FlowmeterContent& c) {
  GraphTables t;
  // The tables are filled before ComputeMeans, which gets no other access to the listings. A
  // flowmeter has no full-scale level, hence the 0 and false passed on.
  FillTables(c.hourly, c.daily, t);
  ComputeMeans(t, c.instrumentType, c.fullScaleValue, 0.0f, false, c.date.year);
  return t;
}

ReportResult WriteFlowmeterReport(std::span<const uint8_t> file, const ReportInputs& in) {
  if (!AcceptedFileLength(ReportChoice::Flowmeter, in.archiveSize, file.size()))
    return Refused(ReportChoice::Flowmeter);
  ReportResult r = Started(ReportChoice::Flowmeter);
  const FlowmeterContent c = DecodeFlowmeterArchive(file, in);
  r.text = RenderFlowmeterReport(c);
  r.fullScaleValue = c.fullScaleValue;
  r.tables = FlowmeterTables(c);
  return r;
}

// ---- Level meter -------------------------------------------------------------

LevelContent DecodeLevelArchive(std::span<const uint8_t> file, const ReportInputs& in) {
  LevelContent c;
  c.date = ReadReportDate(file, in.archiveSize);
  const size_t t = TrailerOffset(in.archiveSize);
  if (in.instrumentIdCode == kIdLevelScales) {
    c.fullScaleValue = Float24At(file, layout::kLevelFullScaleValue);
    const uint8_t msb = ByteAt(file, layout::kLevelFullScaleValue + 2);
    // Known means that the third byte of the value lies in 49..79 inclusive; 48 or 80 gives false.
    // The full scales are decoded either way, so check the flag before relying on them.
    c.fullScaleKnown = msb >= 49 && msb <= 79;
    c.fullScaleLevel = Float24At(file, layout::kLevelFullScaleLevel);
  } else {
    c.fullScaleValue = Float24At(file, t + 7);
    c.fullScaleLevel = Float24At(file, t + 10);
    // T9 is the third byte of the value just read at t + 7, so 255 there marks that value as not
    // known.
    c.fullScaleKnown = ByteAt(file, t + 9) != 255;
  }
  c.interruptions = ListInterruptions(file, 5);
  const int year = c.date.year;
  c.hourly = ListEntries(layout::kHourlySlots, 1.0,
                         [&](int i) { return DecodeEntry7(file, i, ArchiveTable::Hourly, year); });
  c.daily = ListEntries(layout::kDailySlots, 1.0,
                        [&](int i) { return DecodeEntry7(file, i, ArchiveTable::Daily, year); });
  return c;
}

std::string RenderLevelReport(const LevelContent& c) {
  ReportText t;
  t.Reserve(6144);
  AppendHeading(t, c.date);
  t.EmptyLine();
  t.Blanks(19).Raw(KV_CP("1.Перерывы учета:")).EndLine();
  t.EmptyLine();
  t.Blanks(44).Raw(KV_CP("Начало")).Blanks(16).Raw(KV_CP("Окончание")).EndLine();
  t.EmptyLine();
  AppendInterruptions(t, c.interruptions, InterruptionForm::Level);

  auto header = [&] {
    t.Blanks(23).Raw(KV_CP("Дата-Время")).Blanks(8);
    // The flag also decides what the value column is called, volume in litres or level in metres;
    // the listed numbers are the same in both cases.
    t.Raw(c.fullScaleKnown ? KV_CP("Значение объема, л") : KV_CP("Значение уровня, м")).EndLine();
  };
  t.EmptyLine();
  t.Blanks(19).Raw(KV_CP("2.Архив часовых значений:")).EndLine();
  t.EmptyLine();
  header();
  t.EmptyLine();
  AppendLevelEntries(t, c.hourly, 15);

  t.EmptyLine();
  t.Blanks(38).Raw(KV_CP("3.Архив суточных значений:")).EndLine();
  t.EmptyLine();
  header();
  t.EmptyLine();
  AppendLevelEntries(t, c.daily, 9);
  return t.Take();
}

GraphTables LevelTables(const LevelContent& c) {
  GraphTables t;
  FillTables(c.hourly, c.daily, t);
  ComputeMeans(t, 5, c.fullScaleValue, c.fullScaleLevel, c.fullScaleKnown, c.date.year);
  return t;
}

ReportResult WriteLevelReport(std::span<const uint8_t> file, const ReportInputs& in) {
  if (!AcceptedFileLength(ReportChoice::Level, in.archiveSize, file.size()))
    return Refused(ReportChoice::Level);
  ReportResult r = Started(ReportChoice::Level);
  const LevelContent c = DecodeLevelArchive(file, in);
  r.text = RenderLevelReport(c);
  r.fullScaleValue = c.fullScaleValue;
  r.fullScaleLevel = c.fullScaleLevel;
  r.fullScaleKnown = c.fullScaleKnown;
  r.tables = LevelTables(c);
  return r;
}

// ---- Portable flowmeter ------------------------------------------------------

PortableContent DecodePortableArchive(std::span<const uint8_t> file) {
  PortableContent c;
  for (int k = 1; k <= layout::kSeriesCount; ++k) {
    const size_t h = layout::SeriesHeader(k - 1);
    PortableSeries s;
    s.number = k;
    s.first = U16At(file, h);
    // For series 12 this reads the first two bytes of sample 0.
    s.next = U16At(file, layout::SeriesHeader(k));
    s.diameter = Float24At(file, h + 2);
    s.fluidCode = ByteAt(file, h + 5);
    s.lifeCode = ByteAt(file, h + 6);
    s.period = ByteAt(file, h + 7);
    s.length = ByteAt(file, h + 8);
    auto sample = [&](int j) {
      const size_t o = layout::Sample(j);
      return PortableSample{j, ByteAt(file, o + 4), ByteAt(file, o + 5), ByteAt(file, o + 6),
                            ByteAt(file, o + 7), Float24At(file, o)};
    };
    // Tested before the unused marker, so a series whose two indices both hold kUnusedSeries
    // counts as empty and the loop goes on, instead of ending as an open series.
    if (s.first == s.next) {
      s.form = SeriesForm::NoData;
      c.series.push_back(std::move(s));
      continue;
    }
    if (k == layout::kSeriesCount || s.next == layout::kUnusedSeries) {
      s.form = SeriesForm::Open;
      // With no usable end index, the samples run until the fourth byte of one is 255 or the
      // sample area ends.
      for (int j = s.first; j < layout::kSampleCount && ByteAt(file, layout::Sample(j) + 3) != 255; ++j)
        s.samples.push_back(sample(j));
      c.series.push_back(std::move(s));
      break;  // an open-ended series ends the report
    }
    s.form = SeriesForm::Bounded;
    // The end is exclusive and clamped to the sample area. If next is below first, the loop adds
    // nothing, and the test before reserve keeps the negative difference from turning into a huge
    // size.
    const int end = std::min<int>(s.next, layout::kSampleCount);
    if (s.first < end) s.samples.reserve(static_cast<size_t>(end - s.first));
    for (int j = s.first; j < end; ++j) s.samples.push_back(sample(j));
    c.series.push_back(std::move(s));
  }
  return c;
}

std::string RenderPortableReport(const PortableContent& c) {
  size_t lines = 0;
  // Twelve lines per series cover its headings and 64 bytes a typical line; this is just a
  // reservation, and the string grows if it needs more.
  for (const PortableSeries& s : c.series) lines += s.samples.size() + 12;
  ReportText t;
  t.Reserve(lines * 64);
  for (const PortableSeries& s : c.series) {
    t.Repeat('_', 79).EndLine().EmptyLine();
    t.Blanks(19).Raw(KV_CP("Внутренний диаметр трубопровода:")).Blanks(3).Real(s.diameter, 3, 1);
    t.Raw(KV_CP(" мм")).EndLine();
    t.Blanks(19).Raw(KV_CP("Тип жидкости:"));
    // Converted on each pass because KV_CP caches one text per call site, while this one varies by
    // series. A code without a text leaves the bare label.
    if (*FluidText(s.fluidCode)) t.Blanks(22).Raw(Utf8ToCp1251(FluidText(s.fluidCode)));
    t.EndLine();
    t.Blanks(19).Raw(KV_CP("Срок эксплуатации трубопровода:"));
    if (*ServiceLifeText(s.lifeCode)) t.Blanks(4).Raw(Utf8ToCp1251(ServiceLifeText(s.lifeCode)));
    t.EndLine();
    t.Blanks(20).Raw(KV_CP("Период дискретизации:")).Blanks(13).Int(s.period).Raw(KV_CP(" мин.")).EndLine();
    t.Blanks(20).Raw(KV_CP("Длина выборки:")).Blanks(20).Int(s.length).Raw(KV_CP(" отсч.")).EndLine();
    t.Repeat('.', 49).EndLine().EmptyLine();
    if (s.form == SeriesForm::NoData) {
      t.Blanks(43).Raw(KV_CP("Н Е Т")).Blanks(3).Raw(KV_CP("Д А Н Н Ы Х")).EndLine();
      continue;
    }
    t.Blanks(23).Raw(KV_CP("Дата-Время")).Blanks(6).Raw(KV_CP("Средний расход, куб.м/ч")).EndLine();
    t.EmptyLine();
    const bool open = s.form == SeriesForm::Open;
    for (const PortableSample& p : s.samples) {
      // The indents depend on the form: the flow field starts after 22 + 11 + 18 = 51 columns in a
      // bounded series and after 11 + 11 + 20 = 42 in an open one.
      t.Blanks(open ? 11 : 22);
      AppendSampleStamp(t, p);
      t.Blanks(open ? 20 : 18).Real(p.flow, 6, 2).EndLine();
    }
  }
  return t.Take();
}

ReportResult WritePortableReport(std::span<const uint8_t> file, const ReportInputs& in) {
  if (!AcceptedFileLength(ReportChoice::Portable, in.archiveSize, file.size()))
    return Refused(ReportChoice::Portable);
  ReportResult r = Started(ReportChoice::Portable);
  r.text = RenderPortableReport(DecodePortableArchive(file));
  return r;
}

// ---- Entry point -------------------------------------------------------------

ReportResult GenerateReport(std::span<const uint8_t> file, const ReportInputs& in) {
  const ReportChoice choice = ChooseReport(in.instrumentType, in.archiveSize);
  try {
    switch (choice) {
      case ReportChoice::Flowmeter: return WriteFlowmeterReport(file, in);
      case ReportChoice::Level: return WriteLevelReport(file, in);
      case ReportChoice::Portable: return WritePortableReport(file, in);
      case ReportChoice::None: break;
    }
  } catch (const std::bad_alloc&) {
    // Builds a fresh result, so nothing half-finished from the failed writer reaches the caller.
    // Exceptions other than bad_alloc pass through.
    ReportResult r = Started(choice);
    r.bufferAllocated = false;
    return r;
  }
  ReportResult none;
  none.choice = choice;
  return none;
}

}  // namespace kvarol
