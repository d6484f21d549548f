/*
 * Pairs an atomic flag, which answers whether the job is cancelled, with an eventfd that wakes its
 * polls. A thread-local pointer carries the opening job's token to the openers, and nested scopes
 * put the outer one back.
 */
#include "serial/cancel_token.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kvarol {

namespace {
thread_local const CancelToken* tOpeningCancel = nullptr;
}  // namespace

CancelToken::CancelToken() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelToken::Cancel() {
  // Only async-signal-safe calls here: an atomic store and write(2).
  cancelled_.store(true, std::memory_order_release);
  // The flag is already set, so a woken poll finds it.
  if (fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

void CancelToken::Reset() {
  cancelled_.store(false, std::memory_order_release);
  if (fd_ >= 0) {
    uint64_t count = 0;
    // One read zeroes the counter, be it 1 or 3 cancels; with none, EFD_NONBLOCK makes it return
    // at once.
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
  }
}

OpeningCancelScope::OpeningCancelScope(const CancelToken* cancel) : outer_(tOpeningCancel) {
  tOpeningCancel = cancel;
}

OpeningCancelScope::~OpeningCancelScope() { tOpeningCancel = outer_; }

const CancelToken* OpeningCancelScope::Current() { return tOpeningCancel; }

}  // namespace kvarol
