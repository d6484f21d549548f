// The window's command logic as a test drives it: the controller on a real
// line worker thread, its events run on the test's thread from a queue,
// and a recording view in place of the window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/controller.h"
#include "app/dispatch_queue.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "serial/line_worker.h"
#include "support/recording_view.h"

namespace kvarol {

template <class View = RecordingView>
struct ControllerRig {
  ControllerRig(PortOpener& opener, LineClock& clock, WallClock& wallClock) : worker(opener) {
    settings.ApplyDefaults();
    controller = std::make_unique<Controller>(state, settings, view, worker, queue, clock, wallClock);
  }
  ~ControllerRig() {
    // Whatever still runs ends before the rig goes.
    worker.Cancel();
    Settle(std::chrono::seconds(30));
    controller.reset();
  }

  // Runs the window's side until no job holds the line; false when one
  // still does after `timeout`.
  bool Settle(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return queue.RunUntil([this] { return !controller->LineBusy(); }, timeout);
  }
  // Runs the window's side until `done` holds.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return queue.RunUntil(done, timeout);
  }

  RunState state;
  SettingsRecord settings;
  View view;
  DispatchQueue queue;
  LineWorker worker;
  std::unique_ptr<Controller> controller;
};

}  // namespace kvarol
