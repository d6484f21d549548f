// A PostgreSQL 15 server of the tests' own: a cluster made by initdb in a
// temporary folder, listening only on a Unix socket there, trust
// authentication for the role "kvarol", torn down at exit. Started once
// per test binary run, on first use. Run as root (as CI does), initdb and
// the server run as the "postgres" user.
#pragma once

#include <string>

namespace kvarol::records::testing {

// Where Debian's postgresql-15 puts initdb and pg_ctl.
inline constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

class PgServer {
 public:
  // The shared server of the tests (fsync off); empty error() when it runs.
  static PgServer& Shared();
  // A server that syncs as a production one does, for the benchmarks.
  static PgServer& Durable();
  const std::string& error() const { return error_; }
  // A URI of a new, empty database.
  std::string NewDatabase();
  // Stops the server (its connections drop), waits `downMs`, starts it
  // again; "" or the failure.
  std::string Restart(int downMs);
  // The URI of a database that does not exist on a socket nobody listens on.
  std::string Unreachable() const;
  ~PgServer();

 private:
  explicit PgServer(bool durable);
  std::string Run(const std::string& command);  // "" or the failure
  std::string dir_, error_, start_;
  bool asPostgres_ = false;
  bool started_ = false;
  int databases_ = 0;
};

}  // namespace kvarol::records::testing
