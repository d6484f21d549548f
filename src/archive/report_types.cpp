#include "archive/report_types.h"

namespace kvarol {

ReportChoice ChooseReport(int instrumentType, uint16_t archiveSize) {
  if (instrumentType == 5) return ReportChoice::Level;
  if (archiveSize == 1026) return ReportChoice::Flowmeter;
  if (instrumentType == 2) return ReportChoice::None;
  return ReportChoice::Portable;
}

}  // namespace kvarol
