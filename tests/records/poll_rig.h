// What the poller's store-level tests share: simulated instruments behind
// lines that answer at once, a clock that jumps, sites made in one line,
// and a database whose statements a test can watch or make fail.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "poll/poller.h"
#include "records/model_testing.h"
#include "records/sql_db.h"

namespace kvarol::poll {

inline Seconds S(const char* iso) { return records::testing::At(iso) * 60; }

// A site's instrument and how its line behaves at a moment.
struct SimSite {
  records::testing::InstrumentModel model;
  // The outcome of an attempt at `now` (the n-th at this site), "" for a
  // good readout.
  std::function<std::string(Seconds now, int n)> fails;
  int attempts = 0;
};

// A line that runs each attempt at once: the clock moves by the time the
// attempt takes, the instrument's data file is written as a readout would.
class InstantLine : public LineRunner {
 public:
  InstantLine(ManualPollClock& clock, std::map<std::string, SimSite>& sites, Seconds takes)
      : clock_(clock), sites_(sites), takes_(takes) {}
  bool Start(const AttemptRequest& r, std::function<void(AttemptResult)> done) override {
    clock_.Advance(takes_);
    SimSite& s = sites_.at(r.site.name);
    const std::string fails = s.fails ? s.fails(clock_.Now(), s.attempts) : std::string();
    ++s.attempts;
    AttemptResult result;
    if (fails.empty()) {
      const auto file = s.model.FileAt(records::MinutesOf(clock_.Now()));
      std::ofstream(r.dataPath, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                        static_cast<std::streamsize>(file.size()));
      result.archiveStored = true;
      result.bytes = static_cast<int64_t>(file.size());
      result.outcome = AttemptOutcome::Ok;
    } else {
      result.outcome = OutcomeNamed(fails);
      result.cause = "test: " + fails;
    }
    done(result);
    return true;
  }
  void Stop() override {}

 private:
  ManualPollClock& clock_;
  std::map<std::string, SimSite>& sites_;
  Seconds takes_;
};

inline records::Site MakeSite(const std::string& name, int kind, const std::string& port, bool modem, records::Schedule schedule) {
  records::Site s;
  s.name = name;
  s.kind = kind;
  s.port = port;
  s.modem = modem;
  s.phone = modem ? "5551234" : "";
  s.schedule = schedule;
  return s;
}

// A database whose every statement first passes `before` (with its SQL),
// which may count it or throw as a failing store would; `onRow` hears of
// every row a statement returns.
class HookedDb : public records::SqlDb {
 public:
  HookedDb(std::unique_ptr<records::SqlDb> db, std::function<void(const std::string&)> before,
           std::function<void()> onRow = {})
      : db_(std::move(db)), before_(std::move(before)), onRow_(std::move(onRow)) {}
  records::Dialect dialect() const override { return db_->dialect(); }
  void Each(const std::string& sql, const records::SqlParams& p,
            const std::function<void(const records::SqlRow&)>& row) override {
    before_(sql);
    if (!onRow_) return db_->Each(sql, p, row);
    db_->Each(sql, p, [&](const records::SqlRow& r) {
      onRow_();
      row(r);
    });
  }
  void Script(const std::string& sql) override { before_(sql), db_->Script(sql); }
  void Begin() override { before_("BEGIN"), db_->Begin(); }
  void Commit() override { before_("COMMIT"), db_->Commit(); }
  void Rollback() noexcept override { db_->Rollback(); }
  int SchemaVersion() override { return before_("schema"), db_->SchemaVersion(); }
  void SetSchemaVersion(int v) override { before_("schema"), db_->SetSchemaVersion(v); }
  void LockForMigration() override { before_("lock"), db_->LockForMigration(); }
  void LockSite(int64_t id) override { before_("lock"), db_->LockSite(id); }
  std::string Where() const override { return db_->Where(); }

 private:
  std::unique_ptr<records::SqlDb> db_;
  std::function<void(const std::string&)> before_;
  std::function<void()> onRow_;
};

// A store that can go away: every statement fails as a dropped
// connection while `down()` holds.
inline std::unique_ptr<records::RecordsStore> FlakyDb(std::unique_ptr<records::SqlDb> db, std::function<bool()> down) {
  return std::make_unique<records::RecordsStore>(std::make_unique<HookedDb>(std::move(db), [down](const std::string&) {
    if (down()) throw records::RecordsError(records::Failure::ServerLost, "test", "connection lost");
  }));
}

}  // namespace kvarol::poll
