/*
 * Tells a failed store from a refused change, and spaces the attempts to open a lost store again
 * by the retry pause.
 */
#include "poll/store_session.h"

namespace kvarol::poll {

using records::Failure;

bool StoreFailure(const records::RecordsError& e) {
  switch (e.failure()) {
    case Failure::CannotOpen:
    case Failure::ServerRefused:
    case Failure::ServerLost:
    case Failure::StatementFailed:
    case Failure::TooNew: return true;
    default: return false;
  }
}

void StoreSession::Lose(const records::RecordsError& e, Seconds now) {
  // Dropped before lost_ is called, so the callback already finds Up() false and RetryAt() set.
  store_.reset();
  retryAt_ = now + retry_;
  if (lost_) lost_(e);
}

bool StoreSession::Reopen(Seconds now) {
  if (store_ || now < retryAt_) return false;
  try {
    store_ = open_();
    return true;
  } catch (const records::RecordsError&) {
    retryAt_ = now + retry_;
    return false;
  }
}

}  // namespace kvarol::poll
