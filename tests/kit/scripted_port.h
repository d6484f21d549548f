// An in-process serial line for deterministic tests of the command logic:
// each byte written goes to a responder that may queue a reply; reads take
// queued bytes and report a time-out at once when none is queued. Real
// timing is covered by the end-to-end tests over pseudo-terminals.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/port.h"

namespace kvarol {

struct LineScript {
  // Called for every byte the program writes; may push replies into `rx`.
  std::function<void(uint8_t, std::deque<int>&)> respond;
  std::deque<int> rx;              // queued bytes; -6 = a read failure
  std::vector<uint8_t> written;    // everything the program sent
  bool carrier = true;
  bool failWrites = false;
  bool failPurge = false;
  OpenStatus openStatus = OpenStatus::Ok;
  int opens = 0;
  int closes = 0;
  int open = 0;                    // ports currently open
  std::vector<uint32_t> bauds;
  std::vector<int> timeouts;
};

class ScriptedPort : public Port {
 public:
  explicit ScriptedPort(std::shared_ptr<LineScript> s) : s_(std::move(s)) { s_->open++; }
  ~ScriptedPort() override {
    s_->closes++;
    s_->open--;
  }
  bool SetReadTimeout(int ms) override {
    s_->timeouts.push_back(ms);
    return true;
  }
  IoStatus ReadByte(uint8_t& b) override {
    if (s_->rx.empty()) return IoStatus::Timeout;
    int v = s_->rx.front();
    s_->rx.pop_front();
    if (v < 0) return IoStatus::Failure;
    b = uint8_t(v);
    return IoStatus::Done;
  }
  IoStatus WriteByte(uint8_t b) override {
    if (s_->failWrites) return IoStatus::Failure;
    s_->written.push_back(b);
    if (s_->respond) s_->respond(b, s_->rx);
    return IoStatus::Done;
  }
  bool WriteAll(std::string_view data) override {
    for (char c : data) WriteByte(uint8_t(c));
    return !s_->failWrites;
  }
  bool Purge(Direction) override { return !s_->failPurge; }
  bool CarrierDetected() override { return s_->carrier; }

 private:
  std::shared_ptr<LineScript> s_;
};

class ScriptedOpener : public PortOpener {
 public:
  explicit ScriptedOpener(std::shared_ptr<LineScript> s) : s_(std::move(s)) {}
  OpenResult Open(int, uint32_t baud) override {
    OpenResult r;
    s_->opens++;
    s_->bauds.push_back(baud);
    r.status = s_->openStatus;
    if (r.status != OpenStatus::NoHandle) r.port = std::make_unique<ScriptedPort>(s_);
    return r;
  }

 private:
  std::shared_ptr<LineScript> s_;
};

}  // namespace kvarol
