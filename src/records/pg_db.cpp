// The PostgreSQL back-end over libpq: parameters as text (blobs binary),
// results as text converted by SqlRow. libpq is loaded when a store is
// first opened on a server: its libraries (TLS, Kerberos, LDAP, …) would
// otherwise be loaded by every start of the tool, which for most commands
// costs more than their own work.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#include "records/sql_db.h"

namespace kvarol::records {
namespace {

// The libpq functions used here, from libpq.so.5.
struct LibPq {
#define KV_PQ(name) decltype(&::name) name = nullptr;
  KV_PQ(PQconnectdb) KV_PQ(PQstatus) KV_PQ(PQerrorMessage) KV_PQ(PQfinish) KV_PQ(PQsetNoticeProcessor)
  KV_PQ(PQexecParams) KV_PQ(PQexec) KV_PQ(PQresultStatus) KV_PQ(PQresultErrorMessage) KV_PQ(PQclear)
  KV_PQ(PQntuples) KV_PQ(PQnfields) KV_PQ(PQgetisnull) KV_PQ(PQgetvalue) KV_PQ(PQgetlength) KV_PQ(PQftype)
  KV_PQ(PQtransactionStatus) KV_PQ(PQresultErrorField)
#undef KV_PQ
  ClientLibrary state = ClientLibrary::Loaded;
  std::string error;  // the loader's words when it is missing
};

const LibPq& Pq() {
  static const LibPq pq = [] {
    LibPq p;
    void* h = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = ::dlerror();
      p.state = ClientLibrary::Missing;
      p.error = e ? e : "";
      return p;
    }
    bool ok = true;
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      ok = ok && fn;
    };
#define KV_PQ(name) load(p.name, #name);
    KV_PQ(PQconnectdb) KV_PQ(PQstatus) KV_PQ(PQerrorMessage) KV_PQ(PQfinish) KV_PQ(PQsetNoticeProcessor)
    KV_PQ(PQexecParams) KV_PQ(PQexec) KV_PQ(PQresultStatus) KV_PQ(PQresultErrorMessage) KV_PQ(PQclear)
    KV_PQ(PQntuples) KV_PQ(PQnfields) KV_PQ(PQgetisnull) KV_PQ(PQgetvalue) KV_PQ(PQgetlength) KV_PQ(PQftype)
    KV_PQ(PQtransactionStatus) KV_PQ(PQresultErrorField)
#undef KV_PQ
    if (!ok) p.state = ClientLibrary::Incomplete;
    return p;
  }();
  return pq;
}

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
    if (pq_.state != ClientLibrary::Loaded)
      throw RecordsError(Failure::ServerRefused, where_, pq_.error, static_cast<long long>(pq_.state));
    conn_ = pq_.PQconnectdb(uri.c_str());
    if (!conn_ || pq_.PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = Trimmed(conn_ ? pq_.PQerrorMessage(conn_) : "");
      pq_.PQfinish(conn_);
      conn_ = nullptr;
      throw RecordsError(Failure::ServerRefused, where_, why);
    }
    pq_.PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    Script("SET client_min_messages = warning");
  }
  ~PgDb() override { pq_.PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::Postgres; }
  std::string Where() const override { return where_; }

  void Each(const std::string& sql, const SqlParams& params, const std::function<void(const SqlRow&)>& each) override {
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
    PGresult* r = pq_.PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0);
    r = Check(r);
    if (!r) return;
    std::unique_ptr<PGresult, void (*)(PGresult*)> owned(r, pq_.PQclear);
    const int n = pq_.PQntuples(r), m = pq_.PQnfields(r);
    SqlRow row;
    row.cells.resize(static_cast<size_t>(m));
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < m; ++c) {
        if (pq_.PQgetisnull(r, i, c)) {
          row.cells[static_cast<size_t>(c)] = SqlValue{};
          continue;
        }
        const char* s = pq_.PQgetvalue(r, i, c);
        const size_t len = static_cast<size_t>(pq_.PQgetlength(r, i, c));
        row.cells[static_cast<size_t>(c)] =
            pq_.PQftype(r, c) == 17 /* bytea */ ? SqlValue::Bytes(Unhex(s, len)) : SqlValue::Of(std::string(s, len));
      }
      each(row);
    }
  }

  void Script(const std::string& sql) override { pq_.PQclear(Check(pq_.PQexec(conn_, sql.c_str()))); }

  void Begin() override { Script("BEGIN"); }
  void Commit() override { Script("COMMIT"); }
  void Rollback() noexcept override {
    if (pq_.PQstatus(conn_) != CONNECTION_OK) return;
    if (pq_.PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
    pq_.PQclear(pq_.PQexec(conn_, "ROLLBACK"));
  }
  int SchemaVersion() override {
    Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const SqlRows rows = Query("SELECT max(version) FROM schema_version");
    return rows.empty() || rows[0].IsNull(0) ? 0 : static_cast<int>(rows[0].Int(0));
  }
  void SetSchemaVersion(int v) override {
    Script("DELETE FROM schema_version");
    Query("INSERT INTO schema_version (version) VALUES ($1)", {SqlValue::Of(int64_t{v})});
  }
  // Two programs opening a new store at once: the second waits and then
  // finds the schema made.
  void LockForMigration() override { Script("SELECT pg_advisory_xact_lock(232232)"); }
  void LockSite(int64_t siteId) override {
    Query("SELECT pg_advisory_xact_lock(232, $1)", {SqlValue::Of(static_cast<int64_t>(static_cast<int32_t>(siteId)))});
  }

 private:
  // Throws for a failed result (and frees it); returns it otherwise.
  PGresult* Check(PGresult* r) {
    const ExecStatusType s = r ? pq_.PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
      if (s == PGRES_COMMAND_OK) {
        pq_.PQclear(r);
        return nullptr;
      }
      return r;
    }
    const std::string why = Trimmed(r ? pq_.PQresultErrorMessage(r) : pq_.PQerrorMessage(conn_));
    const char* state = r ? pq_.PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = state ? state : "";
    pq_.PQclear(r);
    if (pq_.PQstatus(conn_) != CONNECTION_OK) throw RecordsError(Failure::ServerLost, where_, why);
    // Integrity (23) and data (22) errors are refusals of what a statement
    // holds; everything else (disk full 53100, I/O 58030, a server shutting
    // down 57P01, locks, …) is the store not working.
    const bool refused = sqlstate.rfind("23", 0) == 0 || sqlstate.rfind("22", 0) == 0;
    throw RecordsError(refused ? Failure::StatementRefused : Failure::StatementFailed, {}, why);
  }

  // The URI without a password, for messages: neither the one of the
  // user part (user:password@host) nor a "password" parameter.
  static std::string Redacted(const std::string& uri) {
    const size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    const size_t start = scheme + 3;
    size_t end = uri.find_first_of("/?", start);
    if (end == std::string::npos) end = uri.size();
    std::string out = uri.substr(0, start);
    const std::string authority = uri.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const size_t colon = authority.find(':');
    if (at != std::string::npos && colon < at)
      out += authority.substr(0, colon) + authority.substr(at);
    else
      out += authority;
    const size_t query = uri.find('?', end);
    out += uri.substr(end, query == std::string::npos ? std::string::npos : query - end);
    if (query == std::string::npos) return out;
    std::string kept;
    size_t from = query + 1;
    while (from <= uri.size()) {
      size_t amp = uri.find('&', from);
      if (amp == std::string::npos) amp = uri.size();
      const std::string param = uri.substr(from, amp - from);
      if (!param.empty() && param.substr(0, param.find('=')) != "password")
        kept += (kept.empty() ? "?" : "&") + param;
      from = amp + 1;
    }
    return out + kept;
  }

  const LibPq& pq_ = Pq();
  std::string where_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlDb> OpenPostgres(const std::string& uri) { return std::make_unique<PgDb>(uri); }

}  // namespace kvarol::records
