// One fixture, two back-ends: every store test runs against a fresh SQLite
// file and a fresh database of the tests' PostgreSQL server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "records/pg_server.h"
#include "records/records_store.h"
#include "support/temp_dir.h"

namespace kvarol::records::testing {

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A new, empty store's location for this back-end; fails the test when
  // the PostgreSQL server could not be started.
  std::string NewLocation() {
    if (GetParam() == Backend::Sqlite) return dir_.file("records" + std::to_string(++count_) + ".sqlite");
    PgServer& pg = PgServer::Shared();
    if (!pg.error().empty()) {
      ADD_FAILURE() << "PostgreSQL для тестов не запущен: " << pg.error();
      return {};
    }
    // One database a test; a later store of the same test starts afresh
    // in it (quicker than another database).
    if (pgUri_.empty()) return pgUri_ = pg.NewDatabase();
    OpenPostgres(pgUri_)->Script("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    return pgUri_;
  }
  std::unique_ptr<RecordsStore> NewStore() {
    location_ = NewLocation();
    if (location_.empty()) return nullptr;
    return RecordsStore::Open(location_, OpenMode::Create);
  }

  TempDir dir_;
  std::string location_, pgUri_;
  int count_ = 0;
};

}  // namespace kvarol::records::testing
