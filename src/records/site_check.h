// The one check of a site's fields, for every way a site comes in: the
// tool's `sites add` and `sites edit`, a sites table imported (the tool's
// and the window's), the window's site dialog, and the store itself when a
// site is added, changed or imported. The poller asks it of each stored
// site before it dials: a store written by an older program may hold
// sites it refuses, which are read back as they are.
//
//   name     not empty; UTF-8 without control characters
//   kind     one of the kinds' table (archive/instrument_kind.h); over
//            modems only a kind the table lets be read over modems
//   port     empty, COM1..COM8 (any letter case), an absolute device path,
//            or tcp://HOST:PORT / rfc2217://HOST:PORT, HOST a host name or
//            an IPv4 address (ASCII letters, digits, '-', '.') or [IPv6],
//            PORT 1..65535
//   phone    what a modem dials (IsDialable), at most kPhoneNumberWidth
//            characters; not blank over modems on a switched line
//   city     what a modem dials, at most kCityCodeWidth characters
//   access   0..10; id_code 0..255; schedule one ParseSchedule reads back
//   notes    UTF-8; tabs and line breaks the only control characters
#pragma once

#include <string>

#include "records/records_store.h"

namespace kvarol::records {

// SiteProblem CheckSite(const Site& s) is declared with Site in
// records_store.h.

// Whether `port` names a port a site may have (see above); empty is one.
bool IsSitePort(const std::string& port);

}  // namespace kvarol::records
