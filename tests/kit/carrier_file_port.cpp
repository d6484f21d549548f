/*
 * Opens the file anew on each carrier query, so a change shows at the next call, and wraps a port
 * only when the inner opener delivered one.
 */
#include "kit/carrier_file_port.h"

#include <cstdio>

namespace kvarol {

bool CarrierFilePort::CarrierDetected() {
  bool carrier = false;
  if (std::FILE* f = std::fopen(file_.c_str(), "r")) {
    carrier = std::fgetc(f) == '1';
    std::fclose(f);
  }
  return carrier;
}

OpenResult CarrierFileOpener::Open(int portNumber, uint32_t baud) {
  OpenResult r = inner_.Open(portNumber, baud);
  if (r.port) r.port = std::make_unique<CarrierFilePort>(std::move(r.port), file_);
  return r;
}

}  // namespace kvarol
