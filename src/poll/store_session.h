// The poller's connection to the store: opened at the start, dropped when
// the store fails (a lost connection, a full or failing disk, a store
// file gone) and opened again after a pause. A refusal of one change (a
// readout of the wrong length, a site gone) is no failure of the store:
// it goes to the caller.
#pragma once

#include <functional>
#include <memory>

#include "records/records_store.h"

namespace kvarol::poll {

using records::Seconds;

// Whether the store itself failed (it may come back), as opposed to its
// refusing one change.
bool StoreFailure(const records::RecordsError& e);

class StoreSession {
 public:
  using Open = std::function<std::unique_ptr<records::RecordsStore>()>;
  using Lost = std::function<void(const records::RecordsError&)>;
  StoreSession(Open open, Seconds retry, Lost lost) : open_(std::move(open)), retry_(retry), lost_(std::move(lost)) {}

  // The first opening; throws the RecordsError of a store that cannot be
  // opened.
  void OpenFirst() { store_ = open_(); }
  bool Up() const { return store_ != nullptr; }
  records::RecordsStore& Store() { return *store_; }
  Seconds RetryAt() const { return retryAt_; }

  // Runs `work` on the store; false when there is none or it failed (it
  // is then dropped until it comes back). A refusal goes to the caller.
  template <typename Work>
  bool With(Seconds now, Work work) {
    if (!store_) return false;
    try {
      work(*store_);
      return true;
    } catch (const records::RecordsError& e) {
      if (!StoreFailure(e)) throw;
      Lose(e, now);
      return false;
    }
  }
  void Lose(const records::RecordsError& e, Seconds now);
  // Tries to open the store again once the pause is over; true when it is
  // back.
  bool Reopen(Seconds now);

 private:
  Open open_;
  Seconds retry_;
  Lost lost_;
  std::unique_ptr<records::RecordsStore> store_;
  Seconds retryAt_ = 0;
};

}  // namespace kvarol::poll
