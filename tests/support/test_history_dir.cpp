// Readouts made by the tests (in the process, and by the command-line tool
// and the window program they start) keep their history in the build
// tree, never in the user's data folder. A folder given by the caller wins.
#include <cstdlib>

namespace {

const bool kHistoryInBuildTree = [] {
  ::setenv("KVAROL_HISTORY_DIR", KVAROL_BINARY_DIR "/test-history", 0);
  return true;
}();

}  // namespace
