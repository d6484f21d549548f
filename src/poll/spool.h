// The spool: readouts on their way from a line into the store. A readout
// is written here whole (or not at all) by its line, stays until the
// store has taken it, and is set aside (moved into the folder "set-aside"
// with a note of why) when the store refuses it for good, so that nothing
// read is ever lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/records_time.h"

namespace kvarol::poll {

using records::Seconds;

std::string SpoolName(int64_t siteId, Seconds at);
// Site id and time from a spool file's name; false for any other name.
bool ParseSpoolName(const std::string& name, int64_t& siteId, Seconds& at);

struct SpooledReadout {
  std::string path;
  int64_t siteId = 0;
  Seconds at = 0;
};

// The readouts an earlier run left in `dir`, oldest name first; the
// working files of attempts it left unfinished are removed.
std::vector<SpooledReadout> SpooledReadouts(const std::string& dir);

// Moves the readout at `path` into `dir`/set-aside with a note beside it
// ("….why"); the path it went to, or `path` itself when it cannot move.
std::string SetAside(const std::string& dir, const std::string& path, const std::string& why);

}  // namespace kvarol::poll
