#include "archive/instrument_kind.h"

#include <array>

namespace kvarol {
namespace {

using T = TrailerLayout;
using G = GraphKind;
using V = ValueLayout;

constexpr InstrumentKind kKinds[] = {
    //  caption        size   baud  req modem trailer       graph         values          before archFS causes
    {1, "ЗИВ-Р", 1026, 2400, 29, true, T::Flowmeter, G::BarCharts, V::FlowPerSecond, false, false, true},
    {2, "", 32481, 2400, 29, false, T::CodeOnly, G::None, V::FlowPerSecond, false, false, false},
    {3, "ВЕРТИ", 1026, 2400, 29, true, T::Flowmeter, G::BarCharts, V::Velocity, true, true, false},
    {4, "ВЕРТИ порт.", 32589, 9600, 30, false, T::Portable, G::FlowCurve, V::Velocity, false, false, false},
    {5, "ЗИВ-АС", 1025, 2400, 29, true, T::Level, G::BarCharts, V::Level, false, false, false},
};

constexpr InstrumentKind kUnknown = {0,     "",    1026,  2400,  29,    true,  T::CodeOnly,
                                     G::None, V::Velocity, false, false, false};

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
