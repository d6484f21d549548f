// What the records store needs of a database: statements with numbered
// parameters ($1, $2, …) run in transactions, and rows back. The store's
// SQL is written once for both back-ends; the few differences of the
// dialects are the tokens a back-end replaces (see Dialect).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records_problem.h"

namespace kvarol::records {

// Why the store failed; each has an exit status of its own in the tool.
enum class Failure {
  CannotOpen,      // the store cannot be opened or created, or is no store
  TooNew,          // made by a newer program (a higher schema version)
  ServerRefused,   // the PostgreSQL server refused the connection
  ServerLost,      // the connection dropped during the work
  StatementFailed, // the database could not run a statement (disk full, failing, locked, …)
  UnknownSite,
  SiteExists,
  SiteHasReadouts,
  BadSite,         // a site's fields do not make a site
  WrongLength,     // a data file of a length the site's kind does not accept
  // The database refused a statement for what it holds (a constraint, a
  // value it does not take): the store itself works.
  StatementRefused,
};

// For ServerRefused, whether the client library was at hand (the number
// of the error).
enum class ClientLibrary { Loaded = 0, Missing = 1, Incomplete = 2 };

// For CannotOpen, what kept the store from opening (the number of the
// error): Missing, an SQLite file that is not there when only an existing
// store may be opened; Vanished, the file of an open store deleted or
// replaced under the program; UnreadableAddress, a PostgreSQL URI or
// key=value string that cannot be read (its `where` is empty: the text
// may hold a password).
enum class OpenProblem { Other = 0, Missing = 1, Vanished = 2, UnreadableAddress = 3 };

// A failure of the store with what its message names: `where` the store
// (a path or a server) or the site's name, `why` the database's or the
// system's own words, the numbers the failure counts (schema versions,
// readouts, kind and length), the site's problem for BadSite. what() is
// `why`.
class RecordsError : public std::runtime_error {
 public:
  RecordsError(Failure f, std::string where, const std::string& why = {}, long long number = 0,
               long long number2 = 0)
      : std::runtime_error(why), failure_(f), where_(std::move(where)), number_(number), number2_(number2) {}
  explicit RecordsError(SiteProblem problem)
      : std::runtime_error(std::string()), failure_(Failure::BadSite), site_(std::move(problem)) {}
  Failure failure() const { return failure_; }
  const std::string& where() const { return where_; }
  std::string why() const { return what(); }
  long long number() const { return number_; }
  long long number2() const { return number2_; }
  const SiteProblem& site() const { return site_; }

 private:
  Failure failure_;
  std::string where_;
  long long number_ = 0;
  long long number2_ = 0;
  SiteProblem site_;
};

struct SqlValue {
  enum Type { Null, Int, Real, Text, Blob } type = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;  // text, or the bytes of a blob

  static SqlValue Of(int64_t v) { return {Int, v, 0, {}}; }
  static SqlValue Of(double v) { return {Real, 0, v, {}}; }
  static SqlValue Of(std::string v) { return {Text, 0, 0, std::move(v)}; }
  static SqlValue Bytes(std::string v) { return {Blob, 0, 0, std::move(v)}; }
};

// A row as the back-end returns it; PostgreSQL's cells come as text and
// are converted on access.
struct SqlRow {
  std::vector<SqlValue> cells;
  bool IsNull(size_t k) const { return cells.at(k).type == SqlValue::Null; }
  int64_t Int(size_t k) const;
  double Real(size_t k) const;
  const std::string& Text(size_t k) const { return cells.at(k).s; }
};
using SqlRows = std::vector<SqlRow>;
using SqlParams = std::vector<SqlValue>;

enum class Dialect { Sqlite, Postgres };

class SqlDb {
 public:
  virtual ~SqlDb() = default;
  virtual Dialect dialect() const = 0;
  // Runs one statement, handing each row to `row` (the same object each
  // time, refilled: copy what is kept). Throws RecordsError.
  virtual void Each(const std::string& sql, const SqlParams& params, const std::function<void(const SqlRow&)>& row) = 0;
  // Runs one statement and returns its rows.
  SqlRows Query(const std::string& sql, const SqlParams& params = {});
  // Runs statements without parameters (a script).
  virtual void Script(const std::string& sql) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // Never throws: a transaction that cannot be rolled back is dropped with
  // the connection.
  virtual void Rollback() noexcept = 0;
  // The schema version the store carries (0 for a new store) and setting
  // it inside the migrating transaction.
  virtual int SchemaVersion() = 0;
  virtual void SetSchemaVersion(int v) = 0;
  // Held from Begin to Commit: one migration at a time.
  virtual void LockForMigration() = 0;
  // Held from Begin to Commit: one transaction storing into a site at a
  // time, so that two programs storing the same readout store it once.
  virtual void LockSite(int64_t siteId) = 0;
  // Where the store is, for messages.
  virtual std::string Where() const = 0;
};

// Opens an SQLite store (creating the file when `create`, else failing
// with CannotOpen/Missing when there is none): WAL, foreign keys, a busy
// time-out of `busyMs`, synchronous=FULL. Every write first makes sure
// the path still names the file opened (CannotOpen/Vanished otherwise).
std::unique_ptr<SqlDb> OpenSqlite(const std::string& path, bool create, int busyMs = 5000);
// Connects to PostgreSQL by a "postgresql://" URI or a libpq key=value
// string ("host=… dbname=…"). No password reaches a RecordsError.
std::unique_ptr<SqlDb> OpenPostgres(const std::string& location);

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(SqlDb& db) : db_(db) { db_.Begin(); }
  ~Transaction() {
    if (!done_) db_.Rollback();
  }
  void Commit() {
    db_.Commit();
    done_ = true;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  SqlDb& db_;
  bool done_ = false;
};

}  // namespace kvarol::records
