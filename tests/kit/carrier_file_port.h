// Carrier detect from a file, for lines without modem status lines: a
// pseudo-terminal towards kvarol-sim in its modem mode, which writes "1" or
// "0" into the file as its carrier comes and goes. Everything else goes to
// the port underneath.
#pragma once

#include <memory>
#include <string>

#include "serial/port.h"

namespace kvarol {

class CarrierFilePort : public Port {
 public:
  CarrierFilePort(std::unique_ptr<Port> line, std::string carrierFile)
      : line_(std::move(line)), file_(std::move(carrierFile)) {}

  bool SetReadTimeout(int ms) override { return line_->SetReadTimeout(ms); }
  IoStatus ReadByte(uint8_t& byte) override { return line_->ReadByte(byte); }
  IoStatus WriteByte(uint8_t byte) override { return line_->WriteByte(byte); }
  bool WriteAll(std::string_view data) override { return line_->WriteAll(data); }
  bool Purge(Direction d) override { return line_->Purge(d); }
  void SetCancel(const CancelToken* cancel) override { line_->SetCancel(cancel); }
  // Carrier present when the file starts with "1"; a missing file is no
  // carrier.
  bool CarrierDetected() override;
  Cause LastError() const override { return line_->LastError(); }

 private:
  std::unique_ptr<Port> line_;
  std::string file_;
};

// Opens through `inner` and puts every port it opens behind the file.
class CarrierFileOpener : public PortOpener {
 public:
  CarrierFileOpener(PortOpener& inner, std::string carrierFile) : inner_(inner), file_(std::move(carrierFile)) {}
  OpenResult Open(int portNumber, uint32_t baud) override;

 private:
  PortOpener& inner_;
  std::string file_;
};

}  // namespace kvarol
