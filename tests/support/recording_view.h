// A MainView that records what the command logic asks of the window, as
// short lines, and tracks the menu state so tests can check it by row.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "app/menu_rules.h"
#include "kit/fixed_clock.h"

namespace kvarol {

// The names are looked up by the enum's number, so their order must follow MenuItem; a new item
// needs its name at the same position.
inline const char* MenuItemName(MenuItem item) {
  static const char* const names[] = {"OpenData",    "SaveDataAs",  "CloseData",  "OpenText",
                                      "SaveTextAs",  "CloseText",   "ReadArchive", "StartValues",
                                      "StopValues",  "ShowText",    "ShowGraph"};
  return names[int(item)];
}

// Most requests become a line in `log`, in call order, so a test can compare whole sequences.
// Progress and line state stay out of it and are checked through their own fields.
class RecordingView : public MainView {
 public:
  // In the order of MenuItemName, this enables OpenData, OpenText, ReadArchive and StartValues.
  RecordingView() {
    // The menu as the window starts.
    enabled = {true, false, false, true, false, false, true, true, false, false, false};
  }

  void SetItemEnabled(MenuItem item, bool on) override {
    enabled[int(item)] = on;
    log.push_back(std::string(on ? "enable " : "disable ") + MenuItemName(item));
  }
  bool TextViewChecked() const override { return textChecked; }
  void ShowError(const std::string& text) override {
    errors.push_back(text);
    log.push_back("error " + text);
    // Runs after the recording, so the callback already finds the text in `errors` and
    // LastError().
    if (onError) onError();
  }
  bool Ask(const std::string& text) override {
    log.push_back("ask " + text);
    // Each question takes one answer from the front, and an empty queue means no: with only `true`
    // queued, the first question gets yes and the second no.
    bool a = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  void SetStatus(const std::string& text) override {
    status = text;
    log.push_back("status " + text);
  }
  void SetValueLabels(const std::string& q, const std::string& y) override {
    firstValue = q;
    secondValue = y;
    log.push_back("labels " + q + "|" + y);
  }
  void SetProgress(int position) override {
    progress.push_back(position);
  }
  void SetCursor(CursorShape shape) override {
    busy = shape == CursorShape::Busy;
    log.push_back(busy ? "cursor busy" : "cursor arrow");
  }
  void ShowArchiveWindow(ArchiveWindow w) override {
    // Whatever is not the text window is recorded as the graph.
    shown = w == ArchiveWindow::Text ? "text" : "graph";
    log.push_back("show " + shown);
  }
  void CloseArchiveWindows() override {
    shown.clear();
    log.push_back("close windows");
  }
  void SetLineState(bool settingsOn, bool cancelOn, bool lineFreeOn) override {
    settings = settingsOn;
    cancel = cancelOn;
    lineFree = lineFreeOn;
  }

  bool IsEnabled(MenuItem item) const { return enabled[int(item)]; }
  std::string LastError() const { return errors.empty() ? std::string() : errors.back(); }

  std::array<bool, kMenuItemCount> enabled{};
  bool textChecked = true;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::deque<bool> answers;
  std::string status, firstValue, secondValue, shown;
  std::vector<int> progress;
  bool busy = false;
  bool settings = true, cancel = false, lineFree = true;
  std::function<void()> onError;
};

// What the file commands report about the working files, applied to the
// view's menu as the controller would with an idle line.
inline std::function<void(FileChange)> MenusOnLoad(RecordingView& view) {
  // Copying a std::function copies its captures, so the phase sits behind a shared pointer and all
  // copies advance the same one. The view is captured by reference and must outlive the returned
  // function.
  auto phase = std::make_shared<Phase>();
  return [&view, phase](FileChange change) {
    ApplyFileChange(*phase, change);
    const MenuState menus = MenusFor(*phase);
    // Only items whose state differs are set, which keeps the log to real changes.
    for (int i = 0; i < kMenuItemCount; ++i)
      if (view.enabled[i] != menus.items[i]) view.SetItemEnabled(MenuItem(i), menus.items[i]);
  };
}

}  // namespace kvarol
