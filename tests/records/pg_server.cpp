/*
 * Runs a throwaway PostgreSQL cluster by calling initdb and pg_ctl through the shell. The
 * constructor prepares the folder, the cluster and the server in that order and stops at the first
 * failure, leaving its text in error_, so callers must check error() before asking for a database
 * or a restart. The folder in dir_ holds the data, the socket and the logs, and the destructor
 * removes it.
 */
#include "records/pg_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include "records/sql_db.h"

namespace kvarol::records::testing {

PgServer& PgServer::Shared() {
  static PgServer server(false);
  return server;
}

PgServer& PgServer::Durable() {
  static PgServer server(true);
  return server;
}

PgServer::PgServer(bool durable) {
  const std::string initdb = std::string(kPgBin) + "/initdb";
  if (::access(initdb.c_str(), X_OK) != 0) {
    error_ = "нет " + initdb + ": установите postgresql-15 (scripts/install-deps.sh)";
    return;
  }
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/kvarol-pg-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "не удается создать временную папку";
    return;
  }
  dir_ = tmpl;
  asPostgres_ = ::geteuid() == 0;
  // PostgreSQL refuses to run as root, and mkdtemp opens the folder to its owner alone, so
  // postgres must own it before initdb runs.
  if (asPostgres_) {
    const passwd* pw = ::getpwnam("postgres");
    if (!pw || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      error_ = "нет пользователя postgres, под которым запустить сервер от root";
      return;
    }
  }
  error_ = Run(initdb + " -D " + dir_ + "/data -U kvarol -A trust -E UTF8 --locale=C --no-sync");
  if (!error_.empty()) return;
  // Kept for Restart, which needs the same options; -w waits until the server is up.
  start_ = std::string(kPgBin) + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -o \"-k " + dir_ +
           " -c listen_addresses=''" + (durable ? "" : " -c fsync=off -c full_page_writes=off") + "\" start";
  error_ = Run(start_);
  started_ = error_.empty();
}

std::string PgServer::Restart(int downMs) {
  if (const std::string e = Run(std::string(kPgBin) + "/pg_ctl -D " + dir_ + "/data -m fast -w stop"); !e.empty())
    return e;
  std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
  return Run(start_);
}

PgServer::~PgServer() {
  // Immediate mode skips the shutdown checkpoint, which costs nothing as the data is deleted next.
  if (started_) Run(std::string(kPgBin) + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop");
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string PgServer::Run(const std::string& command) {
  const std::string out = dir_ + "/cmd.out";
  const std::string full = (asPostgres_ ? "runuser -u postgres -- " : "") + command + " > " + out + " 2>&1";
  if (std::system(full.c_str()) == 0) return {};
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return "не удалось: " + command + "\n" + text.str();
}

std::string PgServer::NewDatabase() {
  // Counting up gives t1, t2 and so on, with no repeats within this cluster.
  const std::string name = "t" + std::to_string(++databases_);
  auto admin = OpenPostgres("postgresql:///postgres?host=" + dir_ + "&user=kvarol");
  admin->Script("CREATE DATABASE " + name);
  return "postgresql:///" + name + "?host=" + dir_ + "&user=kvarol";
}

std::string PgServer::Unreachable() const {
  return "postgresql:///nothing?host=" + dir_ + "/nobody&user=kvarol&connect_timeout=2";
}

}  // namespace kvarol::records::testing
