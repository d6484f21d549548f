// `read --site NAME`: the line parameters come from a site of the records,
// and the readout is stored in them before the command reports success.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "lines/site_line.h"

namespace kvarol::cli {

struct SiteReadOptions {
  std::string site;     // empty: read as before
  std::string records;  // --records
  bool scratchOutput = false;  // no -o: the data file is a ScratchOutput
};

// Adds --site and --records, and lets --kind, --port and -o go unsaid when
// --site is given.
void AddSiteReadOptions(CLI::App* cmd, SiteReadOptions& o);
// Without --site: whether --kind, --port and -o were given (prints what is
// missing). With it: the site as lines::SiteLineOf makes it a line job, in
// `line`, once the sites' check has let it pass (a site an older program
// stored that the check refuses is not dialled: kExitBadSite); -o may then
// go unsaid while the history keeps the readout. Returns kExitOk or the
// exit status to end with.
int PrepareSiteRead(CLI::App* cmd, const SiteReadOptions& o, lines::SiteLine& line, const std::string& output,
                    bool history);

// The data file of a `read --site` without -o: in a temporary folder that
// goes with the object (the history keeps the readout).
class ScratchOutput {
 public:
  ScratchOutput() = default;
  ~ScratchOutput();
  ScratchOutput(const ScratchOutput&) = delete;
  ScratchOutput& operator=(const ScratchOutput&) = delete;
  std::string Make();

 private:
  std::string dir_;
};
// Stores the data file of a readout that succeeded; on failure says that
// the readout is kept in `output` (unless scratch) and the history, and
// returns the failure's exit status.
int StoreSiteReadout(const SiteReadOptions& o, const std::string& data, const std::string& link,
                     const std::string& output, bool history);

}  // namespace kvarol::cli
