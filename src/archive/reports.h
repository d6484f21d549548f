// The three report generators and the entry point the readout, the file
// commands and the command-line tool call. A generator takes the bytes of
// a data file and the inputs it reads (kind, archive size, identifier
// code), and returns the report
// text (Windows-1251, CR LF), the graph tables, the full-scale values it
// derives and the two flags; writing files is the caller's job.
//
// Each generator first decodes the archive into a plain content record
// (also used for the JSON export of the command-line tool) and then writes
// the text from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/decode.h"
#include "archive/report_types.h"

namespace kvarol {

// What a generator reads besides the file.
struct ReportInputs {
  int instrumentType = 3;
  uint16_t archiveSize = kDefaultArchiveSize;
  uint8_t instrumentIdCode = 0;
  // Kept for completeness: the level report derives FullScaleKnown from
  // the file (archive rule for code 66, else trailer byte T9 != 255), so no
  // report depends on what an earlier readout left behind.
  bool fullScaleKnown = false;
};

struct ReportResult {
  ReportChoice choice = ReportChoice::None;  // from ChooseReport(in.instrumentType, in.archiveSize)
  bool generatorRan = false;      // false for ReportChoice::None (kind 2): nothing is set
  bool bufferAllocated = true;    // as the generator leaves BufferAllocated
  bool blockSizeOk = true;        // as the generator leaves BlockSizeOk (false: wrong length)
  std::string text;               // the report, CP1251 bytes, CR LF line ends; empty on failure
  std::optional<float> fullScaleValue, fullScaleLevel;  // set when the generator sets them
  std::optional<bool> fullScaleKnown;
  std::optional<GraphTables> tables;                     // flowmeter and level reports
};

// ---- Decoded content ------------------------------------------------------

// One listed position of an hourly or daily listing. The listing holds the
// present entries from the newest on; it stops at the first absent
// position (its "нет данных" line) or after the last slot.
struct ListedEntry {
  ArchiveEntry entry;
  double value = 0;          // in report units (counter units x CounterFactor for flowmeters)
  double previousValue = 0;  // likewise; meaningful when entry.previousPresent
};

struct EntryListing {
  std::vector<ListedEntry> entries;
  int slotCount = 0;  // 25 or 31: the listing is complete when entries.size() == slotCount
  bool EndsWithNoData() const { return static_cast<int>(entries.size()) < slotCount; }
};

// Interruptions from the newest on; the last one may be the first
// switch-on, which ends the listing.
struct InterruptionListing {
  std::vector<InterruptionRecord> records;
};

struct FlowmeterContent {
  int instrumentType = 0;
  ReportDate date;
  float fullScaleValue = 0;
  Counters counters;
  bool twoCounterMode = false;  // headers name the sum counter
  RunTime runTime;
  InterruptionListing interruptions;
  EntryListing hourly, daily;
};

struct LevelContent {
  ReportDate date;
  float fullScaleValue = 0;
  float fullScaleLevel = 0;
  bool fullScaleKnown = false;
  InterruptionListing interruptions;
  EntryListing hourly, daily;
};

struct PortableSample {
  int index = 0;      // sample number 0..4059
  uint8_t minute = 0, hour = 0, day = 0, month = 0;  // raw BCD bytes
  float flow = 0;     // m3/h
};

enum class SeriesForm {
  NoData,   // first index = next series' first index: "Н Е Т   Д А Н Н Ы Х"
  Bounded,  // samples first .. min(next, 4060) - 1
  Open,     // from first while a sample is written; ends the report
};

struct PortableSeries {
  int number = 0;  // 1..12
  uint16_t first = 0;
  uint16_t next = 0;
  float diameter = 0;  // mm
  uint8_t fluidCode = 0, lifeCode = 0, period = 0, length = 0;
  SeriesForm form = SeriesForm::NoData;
  std::vector<PortableSample> samples;
};

struct PortableContent {
  std::vector<PortableSeries> series;  // as listed: stops after an open series
};

// The decoders expect a file whose length the generator accepted.
FlowmeterContent DecodeFlowmeterArchive(std::span<const uint8_t> file, const ReportInputs& in);
LevelContent DecodeLevelArchive(std::span<const uint8_t> file, const ReportInputs& in);
PortableContent DecodePortableArchive(std::span<const uint8_t> file);

// Texts of the content (Windows-1251).
std::string RenderFlowmeterReport(const FlowmeterContent& c);
std::string RenderLevelReport(const LevelContent& c);
std::string RenderPortableReport(const PortableContent& c);

// Graph tables of a listing (entries and values), means computed.
GraphTables FlowmeterTables(const FlowmeterContent& c);
GraphTables LevelTables(const LevelContent& c);

// Fluid and service-life texts (UTF-8), empty for unknown codes.
const char* FluidText(int code);
const char* ServiceLifeText(int code);

// ---- Generators -----------------------------------------------------------

// Kinds 1 and 3 (any 1026-byte archive): sets fullScaleValue and tables.
ReportResult WriteFlowmeterReport(std::span<const uint8_t> file, const ReportInputs& in);
// Kind 5: sets both full scales, fullScaleKnown and tables. With an
// identifier code other than 66, fullScaleKnown follows the readout's rule
// (trailer byte T9 is not 255), so a report depends on the file alone.
ReportResult WriteLevelReport(std::span<const uint8_t> file, const ReportInputs& in);
// Kind 4: only the text and the flags.
ReportResult WritePortableReport(std::span<const uint8_t> file, const ReportInputs& in);

// `file` = the whole data file: runs the generator ChooseReport picks for
// the inputs; a buffer that cannot be had gives bufferAllocated false.
ReportResult GenerateReport(std::span<const uint8_t> file, const ReportInputs& in);

}  // namespace kvarol
