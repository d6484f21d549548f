/*
 * Names each readout after its site and time, so that a later run can tell both from the folder
 * alone. The scan passes over names that do not parse, the set-aside folder among them.
 */
#include "poll/spool.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "files/file_io.h"

namespace kvarol::poll {

std::string SpoolName(int64_t siteId, Seconds at) {
  return "site-" + std::to_string(siteId) + "-" + std::to_string(at) + ".dat";
}

bool ParseSpoolName(const std::string& name, int64_t& siteId, Seconds& at) {
  long long id = 0, t = 0;
  int used = 0;
  // Both numbers can match though the ending does not, so the length decides: "site-7-1000.txt"
  // leaves used at 0, and "site-7-1000.dat.why" gives 15 of 19 characters.
  if (std::sscanf(name.c_str(), "site-%lld-%lld.dat%n", &id, &t, &used) != 2) return false;
  if (static_cast<size_t>(used) != name.size()) return false;
  siteId = id;
  at = t;
  return true;
}

std::vector<SpooledReadout> SpooledReadouts(const std::string& dir) {
  std::vector<SpooledReadout> out;
  if (dir.empty()) return out;
  // A data file cut short when the poller died is never a readout.
  SweepStaleTemporaries(dir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
  ::closedir(d);
  // readdir promises no order; as text, one site's readouts sort by time while their times have
  // equally many digits.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    SpooledReadout r;
    if (!ParseSpoolName(name, r.siteId, r.at)) continue;
    r.path = dir + "/" + name;
    out.push_back(std::move(r));
  }
  return out;
}

std::string SetAside(const std::string& dir, const std::string& path, const std::string& why) {
  const std::string aside = dir + "/set-aside";
  ::mkdir(aside.c_str(), 0700);
  const size_t slash = path.find_last_of('/');
  const std::string to = aside + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  // The note is written only after the move, so a failed move leaves no note without its readout.
  if (std::rename(path.c_str(), to.c_str()) != 0) return path;
  (void)WriteFileAtomically(to + ".why", why + "\n");
  return to;
}

}  // namespace kvarol::poll
