// A real ser2net (Debian package ser2net, /usr/sbin/ser2net) in front of a
// device, started for a test on free loopback ports with a generated
// configuration: an RFC 2217 accepter and a raw TCP accepter (on other
// ports when a test beside took one first). Stopped when the object goes
// away.
//
//   SKIP_WITHOUT_SER2NET();
//   SimProcess sim({"--kind", "1"});
//   Ser2NetProcess server(sim.path(), 2400);
//   ASSERT_TRUE(server.ok()) << server.error();
//   auto port = OpenDevice(server.rfc2217Url(), 2400);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace kvarol {

inline constexpr const char* kSer2NetBinary = "/usr/sbin/ser2net";

bool Ser2NetInstalled();

class Ser2NetProcess {
 public:
  // Both accepters lead to `device`; every connection starts the line at
  // `baud` (the raw accepter keeps it).
  Ser2NetProcess(const std::string& device, uint32_t baud);
  ~Ser2NetProcess();
  Ser2NetProcess(const Ser2NetProcess&) = delete;
  Ser2NetProcess& operator=(const Ser2NetProcess&) = delete;

  bool ok() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  std::string rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
  std::string tcpUrl() const { return "tcp://127.0.0.1:" + std::to_string(tcpPort_); }

 private:
  // One start on a fresh pair of ports; false when ser2net could not have
  // them (it is stopped then and `error_` says why).
  bool Start(const std::string& device, uint32_t baud);

  TempDir dir_;
  pid_t pid_ = -1;
  int rfc2217Port_ = 0;
  int tcpPort_ = 0;
  std::string error_;
};

}  // namespace kvarol

// Network port tests need the real server; without it they say so.
#define SKIP_WITHOUT_SER2NET()                                                                        \
  do {                                                                                                \
    if (!::kvarol::Ser2NetInstalled())                                                                \
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net): network port tests skipped"; \
  } while (0)
