#include "app/run_state.h"

namespace kvarol {}  // namespace kvarol
