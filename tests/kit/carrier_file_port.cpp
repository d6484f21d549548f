#include "kit/carrier_file_port.h"

#include <cstdio>

namespace kvarol {

uint32_t CarrierFilePort::ModemStatus() {
  uint32_t status = line_->ModemStatus() & ~kCarrierDetect;
  if (std::FILE* f = std::fopen(file_.c_str(), "r")) {
    if (std::fgetc(f) == '1') status |= kCarrierDetect;
    std::fclose(f);
  }
  return status;
}

OpenResult CarrierFileOpener::Open(int portNumber, uint32_t baud) {
  OpenResult r = inner_.Open(portNumber, baud);
  if (r.port) r.port = std::make_unique<CarrierFilePort>(std::move(r.port), file_);
  return r;
}

}  // namespace kvarol
