// The names in a folder (a whole file is ReadFile of support/temp_dir.h).
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace kvarol::testing_support {

// The names in a folder, sorted (none when it cannot be read).
inline std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace kvarol::testing_support
