#include "archive/report_types.h"

#include "archive/instrument_kind.h"

namespace kvarol {

ReportChoice ChooseReport(int instrumentType, uint16_t archiveSize) {
  if (const InstrumentKind* k = FindInstrumentKind(instrumentType)) return k->report;
  // A kind outside the table: by the archive's size, as the run state
  // gives it.
  return archiveSize == kDefaultArchiveSize ? ReportChoice::Flowmeter : ReportChoice::Portable;
}

}  // namespace kvarol
