// The PostgreSQL back-end over libpq: parameters as text (blobs binary),
// results as text converted by SqlRow. libpq is loaded when a store is
// first opened on a server: its libraries (TLS, Kerberos, LDAP, …) would
// otherwise be loaded by every start of the tool, which for most commands
// costs more than their own work.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <cctype>
#include <cstdio>
#include <map>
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
  KV_PQ(PQtransactionStatus) KV_PQ(PQconninfoParse) KV_PQ(PQconninfoFree) KV_PQ(PQfreemem) KV_PQ(PQresultErrorField)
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
    KV_PQ(PQtransactionStatus) KV_PQ(PQconninfoParse) KV_PQ(PQconninfoFree) KV_PQ(PQfreemem)
    KV_PQ(PQresultErrorField)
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

// Turns a bytea result into raw bytes: "\x4a" gives 4 << 4 | 10 = 0x4a, one byte. Input without
// the "\x" prefix comes back unchanged.
std::string Unhex(const char* s, size_t n) {
  // bytea in the hex form: "\x" and two digits a byte.
  std::string out;
  if (n < 2 || s[0] != '\\' || s[1] != 'x') return std::string(s, n);
  // In ASCII the digits lie below the letters. c | 0x20 folds upper case to lower, so 'A' and 'a'
  // both give 10.
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  out.reserve((n - 2) / 2);
  for (size_t k = 2; k + 1 < n; k += 2) out.push_back(static_cast<char>(nib(s[k]) << 4 | nib(s[k + 1])));
  return out;
}

// ---- what a message may say of a location ----
//
// A location may carry passwords: in the user part of a URI
// (user:password@), as a "password" (or "sslpassword") parameter or
// key, percent-encoded or not. libpq reads the location (PQconninfoParse)
// and its reading decides what is secret; its own words about a location
// it cannot read quote the text and are never shown. What the messages
// name is the location without the secrets: a URI as written less its
// password parts, a key=value string rebuilt from its host, port,
// database, user and service.

bool IsUri(const std::string& s) { return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0; }

// %XX escapes decoded; false for a broken one.
bool Decoded(const std::string& s, std::string& out) {
  out.clear();
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '%') {
      out += s[k];
      continue;
    }
    if (k + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[k + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[k + 2])))
      return false;
    out += static_cast<char>(std::stoi(s.substr(k + 1, 2), nullptr, 16));
    k += 2;
  }
  return true;
}

bool SecretKey(std::string key) {
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key.find("password") != std::string::npos;
}

// Where libpq's user part of a URI ends (just past its '@'), or the start
// of the host when there is none: libpq takes the text up to the first
// '@' before any '/' for "user[:password]".
size_t UserPartEnd(const std::string& uri, size_t start) {
  const size_t at = uri.find('@', start);
  return at != std::string::npos && at < uri.find('/', start) ? at + 1 : start;
}

// An '@' left in the host, port or database: a password with an unencoded
// '@' or '/', which libpq would read as a host or a database and name in
// its messages.
bool Misread(const std::string& uri) {
  const size_t start = uri.find("://") + 3;
  const size_t host = UserPartEnd(uri, start);
  return uri.find('@', host) < uri.find('?', host);
}

// The URI less the password of its user part and its password parameters
// (whose values join `secrets`, as written).
std::string UriWhere(const std::string& uri, std::vector<std::string>& secrets) {
  const size_t start = uri.find("://") + 3;
  const size_t host = UserPartEnd(uri, start);
  std::string out = uri.substr(0, start);
  if (host != start) {
    const std::string user = uri.substr(start, host - 1 - start);
    const size_t colon = user.find(':');
    if (colon != std::string::npos) secrets.push_back(user.substr(colon + 1));
    out += user.substr(0, colon) + "@";
  }
  const size_t query = uri.find('?', host);
  out += uri.substr(host, query == std::string::npos ? std::string::npos : query - host);
  if (query == std::string::npos) return out;
  std::string kept;
  size_t from = query + 1;
  while (from <= uri.size()) {
    size_t amp = uri.find('&', from);
    if (amp == std::string::npos) amp = uri.size();
    const std::string param = uri.substr(from, amp - from);
    from = amp + 1;
    if (param.empty()) continue;
    const size_t eq = param.find('=');
    std::string key;
    if (!Decoded(param.substr(0, eq), key) || SecretKey(key)) {
      if (eq != std::string::npos) secrets.push_back(param.substr(eq + 1));
      continue;
    }
    kept += (kept.empty() ? "?" : "&") + param;
  }
  return out + kept;
}

// A value as a key=value string writes it.
std::string Quoted(const std::string& v) {
  if (!v.empty() && v.find_first_of(" \t\n\r\f\v'\\") == std::string::npos) return v;
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Every occurrence of a secret in `text` made "***".
std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 3)) text.replace(p, s.size(), "***");
  }
  return text;
}

struct Location {
  bool readable = true;
  std::string where;
  std::vector<std::string> secrets;  // as written and as libpq read them
};

Location Read(const std::string& text, const LibPq& pq) {
  Location l;
  const bool uri = IsUri(text);
  if (uri && Misread(text)) return {false, {}, {}};
  if (uri) l.where = UriWhere(text, l.secrets);
  if (pq.state == ClientLibrary::Loaded) {
    char* error = nullptr;
    PQconninfoOption* options = pq.PQconninfoParse(text.c_str(), &error);
    if (error) pq.PQfreemem(error);  // quotes the text: never shown
    if (!options) return {false, {}, {}};
    std::map<std::string, std::string> given;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
      if (!o->val) continue;
      if (SecretKey(o->keyword)) l.secrets.push_back(o->val);
      given[o->keyword] = o->val;
    }
    pq.PQconninfoFree(options);
    std::string rebuilt;
    for (const char* key : {"service", "host", "hostaddr", "port", "dbname", "user"})
      if (auto it = given.find(key); it != given.end())
        rebuilt += (rebuilt.empty() ? "" : " ") + it->first + "=" + Quoted(it->second);
    if (!uri) l.where = rebuilt;
  }
  l.where = Scrubbed(l.where, l.secrets);
  return l;
}

class PgDb : public SqlDb {
 public:
  explicit PgDb(const std::string& location) {
    Location l = Read(location, pq_);
    if (!l.readable)
      throw RecordsError(Failure::CannotOpen, {}, {}, static_cast<long long>(OpenProblem::UnreadableAddress));
    where_ = std::move(l.where);
    secrets_ = std::move(l.secrets);
    if (pq_.state != ClientLibrary::Loaded)
      throw RecordsError(Failure::ServerRefused, where_, pq_.error, static_cast<long long>(pq_.state));
    conn_ = pq_.PQconnectdb(location.c_str());
    if (!conn_ || pq_.PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = Words(conn_ ? pq_.PQerrorMessage(conn_) : "");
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

  // Runs one statement and hands its rows to the callback one at a time. The values array holds
  // bare pointers into params and texts, so both must outlive the PQexecParams call.
  void Each(const std::string& sql, const SqlParams& params, const std::function<void(const SqlRow&)>& each) override {
    std::vector<const char*> values(params.size());
    // Zero-filled, and format 0 means text. libpq ignores the length of null and text parameters,
    // so only blobs set one.
    std::vector<int> lengths(params.size()), formats(params.size());
    std::vector<std::string> texts(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
      const SqlValue& v = params[k];
      switch (v.type) {
        case SqlValue::Null: values[k] = nullptr; break;
        case SqlValue::Int: texts[k] = std::to_string(v.i); values[k] = texts[k].c_str(); break;
        case SqlValue::Real: {
          char buf[40];
          // 17 significant digits bring a double back to exactly the same value when read again.
          // This matters because value is part of the key of the entries table.
          std::snprintf(buf, sizeof buf, "%.17g", v.d);
          texts[k] = buf;
          values[k] = texts[k].c_str();
          break;
        }
        case SqlValue::Text: values[k] = v.s.c_str(); break;
        case SqlValue::Blob:
          // Binary format with an explicit length, because a blob may contain zero bytes.
          values[k] = v.s.data();
          lengths[k] = static_cast<int>(v.s.size());
          formats[k] = 1;
          break;
      }
    }
    // No parameter types are given, so the server infers them from the statement. The final 0 asks
    // for all results as text.
    PGresult* r = pq_.PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0);
    r = Check(r);
    // Null means a command that returns no rows; Check() has already freed its result.
    if (!r) return;
    // Frees the result also when the callback throws.
    std::unique_ptr<PGresult, void (*)(PGresult*)> owned(r, pq_.PQclear);
    const int n = pq_.PQntuples(r), m = pq_.PQnfields(r);
    // One row object is reused for the whole result, so a callback must copy whatever it wants to
    // keep.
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

  // PQexec accepts several statements separated by semicolons, which the schema script needs. Any
  // rows are discarded, and PQclear accepts the null that Check() returns for a command.
  void Script(const std::string& sql) override { pq_.PQclear(Check(pq_.PQexec(conn_, sql.c_str()))); }

  void Begin() override { Script("BEGIN"); }
  void Commit() override { Script("COMMIT"); }
  // Does nothing on a broken connection, where the server ends the transaction itself, or when no
  // transaction is open, as after a commit. The result goes unchecked because nothing may be
  // thrown here.
  void Rollback() noexcept override {
    if (pq_.PQstatus(conn_) != CONNECTION_OK) return;
    if (pq_.PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
    pq_.PQclear(pq_.PQexec(conn_, "ROLLBACK"));
  }
  int SchemaVersion() override {
    Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const SqlRows rows = Query("SELECT max(version) FROM schema_version");
    // max() over an empty table gives one row holding null, which counts as version 0, a new
    // store.
    return rows.empty() || rows[0].IsNull(0) ? 0 : static_cast<int>(rows[0].Int(0));
  }
  void SetSchemaVersion(int v) override {
    // Delete and insert keep the table at one row. Migrate() calls this inside its transaction, so
    // other connections do not see the table empty in between.
    Script("DELETE FROM schema_version");
    Query("INSERT INTO schema_version (version) VALUES ($1)", {SqlValue::Of(int64_t{v})});
  }
  // Two programs opening a new store at once: the second waits and then
  // finds the schema made.
  void LockForMigration() override { Script("SELECT pg_advisory_xact_lock(232232)"); }
  // The lock lasts until the transaction ends, so it must be taken inside one. The two-number form
  // takes 32-bit integers, hence the narrowing; its keys are separate from the single-number key
  // of LockForMigration().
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
    const std::string why = Words(r ? pq_.PQresultErrorMessage(r) : pq_.PQerrorMessage(conn_));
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

  // libpq's or the server's words for a message: they may quote the
  // location (a host or a database misread from a password).
  std::string Words(const char* text) const { return Scrubbed(Trimmed(text), secrets_); }

  const LibPq& pq_ = Pq();
  std::string where_;
  std::vector<std::string> secrets_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlDb> OpenPostgres(const std::string& location) { return std::make_unique<PgDb>(location); }

}  // namespace kvarol::records
