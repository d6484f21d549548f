#include <iostream>

#include "app/file_commands.h"
#include "commands.h"

namespace kvarol::cli {

bool DistinctPaths(const std::vector<std::pair<std::string, std::string>>& named) {
  for (size_t i = 0; i < named.size(); ++i) {
    for (size_t j = i + 1; j < named.size(); ++j) {
      const auto& [whatA, a] = named[i];
      const auto& [whatB, b] = named[j];
      if (a.empty() || b.empty() || !SameFile(a, b)) continue;
      std::cerr << "Ошибка: " << whatA << " «" << a << "» и " << whatB << " «" << b
                << "» называют один и тот же файл; ничего не записано" << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace kvarol::cli
