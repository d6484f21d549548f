// Work that must not hold up the window and does not need the line: the
// report step after a readout (a report and durable writes that wait for
// the disk), keeping the readout in the history, an export to CSV. One
// thread takes the pieces in the order given; each piece's ending runs on
// the window's thread through the dispatcher, in the same order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kvarol {

class Dispatcher;

class BackgroundWork {
 public:
  explicit BackgroundWork(Dispatcher& dispatcher);
  // Finishes the pieces given (their endings are not run any more).
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // `work` on the background thread, then `done` on the window's thread.
  void Run(std::function<void()> work, std::function<void()> done);
  // Something given whose ending has not yet run (asked on the window's
  // thread).
  bool Busy() const { return pending_ > 0; }

 private:
  struct Piece {
    std::function<void()> work;
    std::function<void()> done;
  };
  void Loop();

  Dispatcher& dispatcher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> queue_;
  bool stopping_ = false;
  int pending_ = 0;  // window's thread only
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread thread_;
};

}  // namespace kvarol
