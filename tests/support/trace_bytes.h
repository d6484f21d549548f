// What a line's trace file shows going out over the line, as the bytes
// that were sent (the trace writes each direction's bytes as hex).
#pragma once

#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kvarol {

inline std::string SentOverLine(const std::string& tracePath) {
  std::string sent;
  std::istringstream lines(ReadFile(tracePath));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string stamp, direction, hex;
    if (!(words >> stamp >> direction) || direction != ">") continue;
    while (words >> hex) sent += char(std::stoi(hex, nullptr, 16));
  }
  return sent;
}

}  // namespace kvarol
