#include "modem/modem_commands.h"

namespace kvarol {

std::string ComposeDialString(const LineParameters& line) {
  const bool direct = line.accessMode >= 10;
  const bool trunk = line.trunkCall == 1;
  std::string s = line.toneDialing ? "AT D" : "AT DP";
  if (direct) {
    // The trunk "8" waits for the second dial tone.
    if (trunk) s += " 8 W" + line.cityCode;
  } else {
    s += line.accessDigit;
    if (line.toneDialing) {
      if (trunk) s += "8" + line.cityCode;
    } else {
      // Pulse dialling pauses after the access digit and after the "8".
      s += trunk ? ", 8 ," + line.cityCode : ",";
    }
  }
  s += line.phoneNumber;
  s += '\r';
  return s;
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace kvarol
