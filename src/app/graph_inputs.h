// The archive graph of the run: what the graph window draws from.
#pragma once

#include "app/run_state.h"
#include "views/graph_drawing.h"

namespace kvarol {

// The kind, tables, full scales and ArchiveBuffer of the state (which must
// outlive the result).
inline GraphInputs GraphInputsFrom(const RunState& state) {
  return GraphInputs{state.InstrumentType, state.Tables, state.FullScaleValue, state.FullScaleLevel,
                     state.FullScaleKnown, state.ArchiveBuffer};
}

}  // namespace kvarol
