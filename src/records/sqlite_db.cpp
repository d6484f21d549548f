// The SQLite back-end: statements prepared once and kept, "$n" parameters
// bound as "?n".
#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "records/sql_db.h"

namespace kvarol::records {

namespace {

// A statement refused for what it holds, rather than a database that
// cannot work (full, failing, locked, gone).
Failure FailureOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return Failure::StatementRefused;
    default: return Failure::StatementFailed;
  }
}

// SQLite takes "$1" as a name and numbers names by first appearance, so in "VALUES ($2, $1)" the
// first value would land in $2. "?2" and "?1" fix the positions whatever the order. Only the "$"
// changes, so "$12" becomes "?12"; a quoted literal holding "$" and a digit would be changed too.
std::string Numbered(const std::string& sql) {
  std::string out = sql;
  for (size_t k = 0; k + 1 < out.size(); ++k)
    if (out[k] == '$' && std::isdigit(static_cast<unsigned char>(out[k + 1]))) out[k] = '?';
  return out;
}

class SqliteDb : public SqlDb {
 public:
  SqliteDb(const std::string& path, bool create, int busyMs) : path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      struct stat st {};
      const bool missing = !create && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
      throw RecordsError(Failure::CannotOpen, path, why,
                         static_cast<long long>(missing ? OpenProblem::Missing : OpenProblem::Other));
    }
    sqlite3_busy_timeout(db_, busyMs);
    try {
      // Reading the schema first tells a file that is no database.
      Query("SELECT count(*) FROM sqlite_master");
      UseWal(busyMs);
      Script("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA mmap_size=268435456;");
    } catch (const RecordsError& e) {
      Close();
      throw RecordsError(Failure::CannotOpen, path, e.what());
    }
  }
  ~SqliteDb() override { Close(); }

  Dialect dialect() const override { return Dialect::Sqlite; }
  std::string Where() const override { return path_; }

  void Each(const std::string& sql, const SqlParams& params, const std::function<void(const SqlRow&)>& each) override {
    sqlite3_stmt* st = Prepared(sql);
    // A write outside a transaction: Begin has not looked at the file.
    if (sqlite3_get_autocommit(db_) && !sqlite3_stmt_readonly(st) && HasMoved()) throw Vanished();
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (size_t k = 0; k < params.size(); ++k) {
      const SqlValue& v = params[k];
      const int n = static_cast<int>(k + 1);
      switch (v.type) {
        case SqlValue::Null: sqlite3_bind_null(st, n); break;
        case SqlValue::Int: sqlite3_bind_int64(st, n, v.i); break;
        case SqlValue::Real: sqlite3_bind_double(st, n, v.d); break;
        case SqlValue::Text: sqlite3_bind_text(st, n, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC); break;
        case SqlValue::Blob: sqlite3_bind_blob(st, n, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC); break;
      }
    }
    SqlRow row;
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        const std::string why = sqlite3_errmsg(db_);
        const int code = sqlite3_extended_errcode(db_);
        sqlite3_reset(st);
        throw RecordsError(FailureOf(code), {}, why);
      }
      const int n = sqlite3_column_count(st);
      row.cells.resize(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
        SqlValue& v = row.cells[static_cast<size_t>(c)];
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: v = SqlValue::Of(static_cast<int64_t>(sqlite3_column_int64(st, c))); break;
          case SQLITE_FLOAT: v = SqlValue::Of(sqlite3_column_double(st, c)); break;
          case SQLITE_TEXT:
            v = SqlValue::Of(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                         static_cast<size_t>(sqlite3_column_bytes(st, c))));
            break;
          case SQLITE_BLOB: {
            const void* p = sqlite3_column_blob(st, c);
            v = SqlValue::Bytes(std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, c))));
            break;
          }
          default: v = SqlValue{}; break;
        }
      }
      try {
        each(row);
      } catch (...) {
        sqlite3_reset(st);
        throw;
      }
    }
    sqlite3_reset(st);
  }

  void Script(const std::string& sql) override {
    char* err = nullptr;
    if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
      const std::string why = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw RecordsError(FailureOf(rc), {}, why);
    }
  }

  // IMMEDIATE: the write lock is taken (or waited for) at the start, so two
  // writers never deadlock on an upgrade. The file is looked at once the
  // lock is held: another program may have replaced it meanwhile.
  void Begin() override {
    Script("BEGIN IMMEDIATE");
    if (HasMoved()) {
      Rollback();
      throw Vanished();
    }
  }
  void Commit() override { Script("COMMIT"); }
  void Rollback() noexcept override {
    if (sqlite3_get_autocommit(db_)) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  int SchemaVersion() override { return static_cast<int>(Query("PRAGMA user_version").at(0).Int(0)); }
  void SetSchemaVersion(int v) override { Script("PRAGMA user_version=" + std::to_string(v)); }
  // BEGIN IMMEDIATE holds the write lock already.
  void LockForMigration() override {}
  void LockSite(int64_t) override {}

 private:
  // A new store's journal becomes WAL only while no other connection
  // reads the file, and SQLite does not wait for that with the busy
  // handler: programs creating the same store at once would be told
  // "database is locked". The switch is tried again until the busy
  // time-out has passed (on a store in WAL already it is no change).
  void UseWal(int busyMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
    for (;;) {
      const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until)
        throw RecordsError(Failure::StatementFailed, {}, sqlite3_errmsg(db_));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Whether the path names another file than the one open (deleted,
  // renamed, replaced by a copy): one stat of the path against the inode
  // SQLite holds open, so the inode cannot have been reused.
  bool HasMoved() {
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
  }
  RecordsError Vanished() const {
    return RecordsError(Failure::CannotOpen, path_, {}, static_cast<long long>(OpenProblem::Vanished));
  }

  sqlite3_stmt* Prepared(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    const std::string text = Numbered(sql);
    if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &st,
                           nullptr) != SQLITE_OK) {
      throw RecordsError(Failure::StatementFailed, {}, sqlite3_errmsg(db_));
    }
    // Keyed by the caller's text, before renumbering, and stored only once compiled. Entries stay
    // until Close, so values belong in params: each new text adds a statement.
    cache_.emplace(sql, st);
    return st;
  }

  void Close() {
    // Statements go first: sqlite3_close refuses a connection that still has some.
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace

std::unique_ptr<SqlDb> OpenSqlite(const std::string& path, bool create, int busyMs) {
  return std::make_unique<SqliteDb>(path, create, busyMs);
}

}  // namespace kvarol::records
