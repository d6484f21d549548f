#include "app/run_state.h"

namespace kvarol {
namespace {

constexpr InstrumentKind kKinds[] = {
    {1, "ЗИВ-Р", 1026, 2400, true, 29},
    {2, "", 32481, 2400, false, 29},
    {3, "ВЕРТИ", 1026, 2400, true, 29},
    {4, "ВЕРТИ порт.", 32589, 9600, false, 30},
    {5, "ЗИВ-АС", 1025, 2400, true, 29},
};

}  // namespace

const InstrumentKind* FindInstrumentKind(int kind) {
  if (kind < 1 || kind > 5) return nullptr;
  return &kKinds[kind - 1];
}

uint16_t ArchiveSizeForKind(int kind) {
  const InstrumentKind* k = FindInstrumentKind(kind);
  return k ? k->archiveSize : kDefaultArchiveSize;
}

uint32_t ReadoutBaudForKind(int kind) { return kind == 4 ? 9600 : 2400; }

uint8_t ArchiveRequestForKind(int kind) { return kind == 4 ? 30 : 29; }

bool ModemAllowedForKind(int kind) {
  const InstrumentKind* k = FindInstrumentKind(kind);
  return k ? k->modemAllowed : true;
}

}  // namespace kvarol
