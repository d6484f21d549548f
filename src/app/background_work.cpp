#include "app/background_work.h"

#include <memory>

#include "app/controller.h"

namespace kvarol {

BackgroundWork::BackgroundWork(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

BackgroundWork::~BackgroundWork() {
  *alive_ = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundWork::Run(std::function<void()> work, std::function<void()> done) {
  ++pending_;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(work), std::move(done)});
    // The thread is made with the first piece: a window that never exports
    // or reads has none.
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  wake_.notify_one();
}

void BackgroundWork::Loop() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, all given pieces done
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    piece.work();
    dispatcher_.Post([this, alive = alive_, done = std::move(piece.done)] {
      if (!*alive) return;
      --pending_;
      if (done) done();
    });
  }
}

}  // namespace kvarol
