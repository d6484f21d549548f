// The PostgreSQL back-end over libpq: parameters as text (blobs binary),
// results as text converted by SqlRow.
#include <libpq-fe.h>

#include <cstdio>

#include "records/records_messages.h"
#include "records/sql_db.h"

namespace kvarol::records {
namespace {

// The message of the server or of libpq, without its trailing newline.
std::string Trimmed(const char* s) {
  std::string out = s ? s : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string Unhex(const char* s, size_t n) {
  // bytea in the hex form: "\x" and two digits a byte.
  std::string out;
  if (n < 2 || s[0] != '\\' || s[1] != 'x') return std::string(s, n);
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  out.reserve((n - 2) / 2);
  for (size_t k = 2; k + 1 < n; k += 2) out.push_back(static_cast<char>(nib(s[k]) << 4 | nib(s[k + 1])));
  return out;
}

class PgDb : public SqlDb {
 public:
  explicit PgDb(const std::string& uri) : where_(Redacted(uri)) {
    conn_ = PQconnectdb(uri.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = Trimmed(conn_ ? PQerrorMessage(conn_) : "");
      PQfinish(conn_);
      conn_ = nullptr;
      throw RecordsError(Failure::ServerRefused, msg::ServerRefused(where_, why));
    }
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    Script("SET client_min_messages = warning");
  }
  ~PgDb() override { PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::Postgres; }
  std::string Where() const override { return where_; }

  SqlRows Query(const std::string& sql, const SqlParams& params) override {
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    std::vector<std::string> texts(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
      const SqlValue& v = params[k];
      switch (v.type) {
        case SqlValue::Null: values[k] = nullptr; break;
        case SqlValue::Int: texts[k] = std::to_string(v.i); values[k] = texts[k].c_str(); break;
        case SqlValue::Real: {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", v.d);
          texts[k] = buf;
          values[k] = texts[k].c_str();
          break;
        }
        case SqlValue::Text: values[k] = v.s.c_str(); break;
        case SqlValue::Blob:
          values[k] = v.s.data();
          lengths[k] = static_cast<int>(v.s.size());
          formats[k] = 1;
          break;
      }
    }
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0);
    r = Check(r);
    SqlRows rows;
    if (!r) return rows;
    const int n = PQntuples(r), m = PQnfields(r);
    rows.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      SqlRow& row = rows[static_cast<size_t>(i)];
      row.cells.resize(static_cast<size_t>(m));
      for (int c = 0; c < m; ++c) {
        if (PQgetisnull(r, i, c)) continue;
        const char* s = PQgetvalue(r, i, c);
        const size_t len = static_cast<size_t>(PQgetlength(r, i, c));
        row.cells[static_cast<size_t>(c)] =
            PQftype(r, c) == 17 /* bytea */ ? SqlValue::Bytes(Unhex(s, len)) : SqlValue::Of(std::string(s, len));
      }
    }
    PQclear(r);
    return rows;
  }

  void Script(const std::string& sql) override { PQclear(Check(PQexec(conn_, sql.c_str()))); }

  void Begin() override { Script("BEGIN"); }
  void Commit() override { Script("COMMIT"); }
  void Rollback() noexcept override {
    if (PQstatus(conn_) != CONNECTION_OK) return;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
    PQclear(PQexec(conn_, "ROLLBACK"));
  }
  int SchemaVersion() override {
    Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const SqlRows rows = Query("SELECT max(version) FROM schema_version", {});
    return rows.empty() || rows[0].IsNull(0) ? 0 : static_cast<int>(rows[0].Int(0));
  }
  void SetSchemaVersion(int v) override {
    Script("DELETE FROM schema_version");
    Query("INSERT INTO schema_version (version) VALUES ($1)", {SqlValue::Of(int64_t{v})});
  }
  // Two programs opening a new store at once: the second waits and then
  // finds the schema made.
  void LockForMigration() override { Script("SELECT pg_advisory_xact_lock(232232)"); }

 private:
  // Throws for a failed result (and frees it); returns it otherwise.
  PGresult* Check(PGresult* r) {
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
      if (s == PGRES_COMMAND_OK) {
        PQclear(r);
        return nullptr;
      }
      return r;
    }
    const std::string why = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    PQclear(r);
    if (PQstatus(conn_) != CONNECTION_OK) throw RecordsError(Failure::ServerLost, msg::ServerLost(where_, why));
    throw RecordsError(Failure::StatementFailed, why);
  }

  // The URI without a password, for messages.
  static std::string Redacted(const std::string& uri) {
    const size_t scheme = uri.find("://");
    const size_t at = uri.find('@');
    if (scheme == std::string::npos || at == std::string::npos) return uri;
    const size_t colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return uri;
    return uri.substr(0, colon) + uri.substr(at);
  }

  std::string where_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlDb> OpenPostgres(const std::string& uri) { return std::make_unique<PgDb>(uri); }

}  // namespace kvarol::records
