// The instrument-kind table: one row per kind with everything the program
// does differently for it, so that no other place switches on the kind's
// number.
#pragma once

#include <cstdint>
#include <span>

namespace kvarol {

// The request bytes of the instrument protocol.
enum : uint8_t {
  kRequestIdent = 33,       // "!": identification frame
  kRequestIdCode = 85,      // "U": instrument identifier code
  kRequestArchive = 29,     // archive over a direct link
  kRequestArchiveAlt = 30,  // archive of kind 4, and of every kind over modems
  kRequestValues = 31,      // current values
};

// The report that follows a readout or the opening of a data file.
enum class ReportChoice { Level, Flowmeter, None, Portable };

// What the trailer of a direct readout holds after the archive bytes.
enum class TrailerLayout {
  Flowmeter,  // date and time, identification bytes 4, 4, 5, 6, identifier code
  Level,      // the flowmeter's, then identification bytes 1, 2, 3, identifier code
  Portable,   // 255, identifier code
  CodeOnly,   // the identifier code alone
};

// How the archive is drawn.
enum class GraphKind { None, BarCharts, FlowCurve };

// What the two current values are and how they are shown.
enum class ValueLayout {
  FlowPerSecond,  // flow in m³/s (shown per hour) and level
  Velocity,       // flow in m³/h and velocity
  Level,          // volume in litres and level
};

struct InstrumentKind {
  uint8_t kind;             // InstrumentType
  const char* caption;      // the "Прибор" item (UTF-8); empty: no item (kind 2)
  uint16_t archiveSize;     // bytes sent after the archive request, checksum included
  uint32_t readoutBaud;     // line speed of a direct archive readout
  uint8_t archiveRequest;   // request byte of a direct archive readout
  bool modemAllowed;        // the readout may go through modems
  TrailerLayout trailer;
  GraphKind graph;
  ValueLayout values;
  // The interruption listing starts one slot before the ring's pointer.
  bool interruptionsFromBeforePointer;
  // The flowmeter report takes the full scale from the archive (else from
  // the trailer, per second).
  bool fullScaleInArchive;
  // The interruptions carry their cause.
  bool interruptionCauses;
  // Its report, which also decides the tables of its CSV export: a
  // measurement series (Portable) or the hourly, daily and interruption
  // tables (Flowmeter, Level); none for None.
  ReportChoice report;
};

// The row of a kind. A number outside the table gets the row an unknown
// kind has always had: the run state's 1026 bytes, 2400 bit/s, request
// 29, modems allowed, a trailer of the identifier code alone, no graph.
const InstrumentKind& KindInfo(int kind);
// The row for kinds 1..5, or nullptr for any other value.
const InstrumentKind* FindInstrumentKind(int kind);
// The kinds the "Прибор" menu offers, in its order.
std::span<const uint8_t> MenuKinds();

}  // namespace kvarol
