/*
 * Screens dial text by character, stopping at the first misfit.
 */
#include "archive/dial_text.h"

namespace kvarol {

bool IsDialable(std::string_view text) {
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == ' ') continue;
    // Case counts: "W" passes, "w" fails.
    if (std::string_view("*#,WPT@!").find(c) == std::string_view::npos) return false;
  }
  // Empty text passes too.
  return true;
}

}  // namespace kvarol
