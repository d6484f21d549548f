#include "archive/instrument_kind.h"

#include <array>

namespace kvarol {
namespace {

using T = TrailerLayout;
using G = GraphKind;
using V = ValueLayout;

constexpr uint8_t kMain = kRequestArchive;
constexpr uint8_t kAlt = kRequestArchiveAlt;
using R = ReportChoice;

constexpr InstrumentKind kKinds[] = {
    //  caption        size   baud  request modem trailer  graph         values          before archFS causes report
    {1, "ЗИВ-Р", 1026, 2400, kMain, true, T::Flowmeter, G::BarCharts, V::FlowPerSecond, false, false, true, R::Flowmeter},
    {2, "", 32481, 2400, kMain, false, T::CodeOnly, G::None, V::FlowPerSecond, false, false, false, R::None},
    {3, "ВЕРТИ", 1026, 2400, kMain, true, T::Flowmeter, G::BarCharts, V::Velocity, true, true, false, R::Flowmeter},
    {4, "ВЕРТИ порт.", 32589, 9600, kAlt, false, T::Portable, G::FlowCurve, V::Velocity, false, false, false,
     R::Portable},
    {5, "ЗИВ-АС", 1025, 2400, kMain, true, T::Level, G::BarCharts, V::Level, false, false, false, R::Level},
};

// An unknown kind reads a 1026-byte archive and so gets the flowmeter's
// report, as it always has.
constexpr InstrumentKind kUnknown = {0,       "",          1026,  2400,  kMain, true,         T::CodeOnly,
                                     G::None, V::Velocity, false, false, false, R::Flowmeter};

constexpr std::array<uint8_t, 4> kMenuKinds = {1, 3, 4, 5};

}  // namespace

const InstrumentKind* FindInstrumentKind(int kind) {
  if (kind < 1 || kind > 5) return nullptr;
  return &kKinds[kind - 1];
}

const InstrumentKind& KindInfo(int kind) {
  const InstrumentKind* k = FindInstrumentKind(kind);
  return k ? *k : kUnknown;
}

std::span<const uint8_t> MenuKinds() { return kMenuKinds; }

}  // namespace kvarol
