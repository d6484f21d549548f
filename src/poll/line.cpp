/*
 * Matches sites to lines, by the modem flag first and then by the port text.
 */
#include "poll/line.h"

#include <algorithm>

namespace kvarol::poll {

bool IsNetworkAddress(const std::string& port) {
  return port.rfind("tcp://", 0) == 0 || port.rfind("rfc2217://", 0) == 0;
}

bool LineSetup::Serves(const records::Site& s) const {
  if (modem) return s.modem;
  // A telephone site stops here even when its port text equals this line's.
  if (s.modem) return false;
  if (!network) return s.port == port;
  return IsNetworkAddress(s.port) && std::find(others.begin(), others.end(), s.port) == others.end();
}

}  // namespace kvarol::poll
