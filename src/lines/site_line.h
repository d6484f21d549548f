// A site of the records as a readout over the line needs it: the one place
// where a site becomes a line job. The poller's attempts, the tool's
// `read --site` and the sites window's readout of a site all take their
// instrument, port, modem flag and telephone line from here, so that a
// site is dialled the same way whoever reads it.
#pragma once

#include <optional>
#include <string>

#include "modem/modem_commands.h"
#include "records/records_store.h"

namespace kvarol::lines {

struct SiteLine {
  int kind = 1;
  std::string port;               // as stored: a COM name, a device, tcp://…, rfc2217://…
  std::optional<int> comNumber;   // the port is COMn (any letter case)
  bool modem = false;
  // The telephone line as the dial rule reads it (dialled only over
  // modems). An access digit left unset is a direct line, as the site
  // dialog shows and saves it and as the window's line parameters start;
  // a leased line, the trunk call with its city code and tone or pulse
  // dialling are the site's; the number and the city code go as stored.
  LineParameters line;
};

SiteLine SiteLineOf(const records::Site& s);

}  // namespace kvarol::lines
