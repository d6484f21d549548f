// The enabling rules of the main window, row by row: each command's
// ending turns some items on or off and leaves the rest as they were.
#include <gtest/gtest.h>

#include <string>

#include "app/menu_rules.h"

namespace kvarol {
namespace {

// The items as one string in the order of MenuItem:
// OD SD CD OT ST CT RA RV RE AT AG ("Файл-данные" Открыть, Сохранить как...,
// Закрыть; "Файл-текст" the same three; "Прием" Архив, Текущие, Закончить;
// "Вид" Архив-текст, Архив-график).
std::string Items(const MenuState& s) {
  std::string out;
  for (int i = 0; i < kMenuItemCount; ++i) out += std::string(i ? " " : "") + (s.items[i] ? "1" : "0");
  return out;
}

// `before`'s items with a row's changes: '1' on, '0' off, '.' unchanged.
std::string Apply(const std::string& before, const std::string& change) {
  std::string out = before;
  for (size_t i = 0; i < change.size(); ++i)
    if (change[i] != '.') out[i] = change[i];
  return out;
}

const char* ActivityName(Activity a) {
  static const char* const names[] = {"Idle",     "ReceivingArchive", "Calling",    "ValuesDirect", "ValuesOverModem",
                                      "Stopping", "Answering",        "ModemCheck", "Opening"};
  return names[int(a)];
}
const char* LoadedName(Loaded l) {
  static const char* const names[] = {"Nothing", "StoredArchive", "ReceivedArchive", "OpenedArchive"};
  return names[int(l)];
}
std::string Name(const Phase& p) {
  return std::string(ActivityName(p.activity)) + "/" + LoadedName(p.loaded) + (p.text ? "/text" : "");
}

constexpr Activity kActivities[] = {Activity::Idle,         Activity::ReceivingArchive, Activity::Calling,
                                    Activity::ValuesDirect, Activity::ValuesOverModem,  Activity::Stopping,
                                    Activity::Answering,    Activity::ModemCheck,       Activity::Opening};
constexpr Loaded kLoaded[] = {Loaded::Nothing, Loaded::StoredArchive, Loaded::ReceivedArchive,
                              Loaded::OpenedArchive};

TEST(MenuRules, StartRow) {
  EXPECT_EQ(Items(MenusFor(Phase{})), "1 0 0 1 0 0 1 1 0 0 0");
}

// Each row from the phases the program can be in when it happens.
TEST(MenuRules, EveryRowFromItsStartingPhases) {
  using A = Activity;
  using L = Loaded;
  struct Row {
    const char* what;
    //                 OD SD CD OT ST CT RA RV RE AT AG
    std::string change;
    std::vector<std::pair<Phase, Phase>> transitions;  // before, after
  };
  const std::vector<Row> rows = {
      {"archive received and stored, before its report (and when the report fails)",
       "0 1 1 . . . . . . . .",
       {{{A::Idle, L::Nothing}, {A::Idle, L::StoredArchive}},
        {{A::Idle, L::StoredArchive}, {A::Idle, L::StoredArchive}}}},
      {"report generated after a readout",
       ". . . 0 1 . 0 0 . 1 1",
       {{{A::Idle, L::StoredArchive}, {A::Idle, L::ReceivedArchive}}}},
      {"readout handed over to the modem sequence",
       "0 . . 0 . . 0 0 . . .",
       {{{A::Idle, L::Nothing}, {A::Calling, L::Nothing}},
        {{A::Idle, L::StoredArchive}, {A::Calling, L::StoredArchive}}}},
      {"current values started over a direct link",
       "0 0 0 0 0 0 0 0 1 0 0",
       {{{A::Idle, L::Nothing}, {A::ValuesDirect, L::Nothing}},
        {{A::Idle, L::StoredArchive}, {A::ValuesDirect, L::StoredArchive}}}},
      {"current values started over modems",
       ". . . . . . . . 1 . .",
       {{{A::Calling, L::Nothing}, {A::ValuesOverModem, L::Nothing}},
        {{A::Calling, L::StoredArchive}, {A::ValuesOverModem, L::StoredArchive}}}},
      {"current values ended by \"Закончить\" or by a failure",
       "1 . . 1 . . 1 1 0 . .",
       {{{A::ValuesDirect, L::Nothing}, {A::Idle, L::Nothing}},
        {{A::Stopping, L::Nothing}, {A::Idle, L::Nothing}},
        {{A::ValuesOverModem, L::Nothing}, {A::Idle, L::Nothing}}}},
      {"modem call ended by a failure or by releasing the modem button",
       "1 . . 1 . . 1 1 0 . .",
       {{{A::Calling, L::Nothing}, {A::Idle, L::Nothing}},
        {{A::ValuesOverModem, L::Nothing}, {A::Idle, L::Nothing}}}},
      {"data file opened, report generated",
       "0 . 1 0 1 . 0 0 . 1 1",
       {{{A::Idle, L::Nothing}, {A::Idle, L::OpenedArchive}}}},
      {"text file opened",
       "0 . . 0 1 1 0 0 . 1 .",
       {{{A::Idle, L::Nothing}, {A::Idle, L::Nothing, true}},
        // A stored archive keeps its saving and closing.
        {{A::Idle, L::StoredArchive}, {A::Idle, L::StoredArchive, true}}}},
      {"text file closed",
       "1 . . 1 0 0 1 1 . 0 .",
       {{{A::Idle, L::Nothing, true}, {A::Idle, L::Nothing}}}},
      {"data file saved or closed",
       "1 0 0 1 0 0 1 1 . 0 0",
       {{{A::Idle, L::StoredArchive}, {A::Idle, L::Nothing}},
        {{A::Idle, L::StoredArchive, true}, {A::Idle, L::Nothing}},
        {{A::Idle, L::ReceivedArchive}, {A::Idle, L::Nothing}},
        {{A::Idle, L::OpenedArchive}, {A::Idle, L::Nothing}}}},
  };
  for (const Row& row : rows) {
    for (const auto& [before, after] : row.transitions) {
      SCOPED_TRACE(std::string(row.what) + ": " + Name(before) + " -> " + Name(after));
      EXPECT_EQ(Items(MenusFor(after)), Apply(Items(MenusFor(before)), row.change));
    }
  }
}

// A stored archive without report (a kind without report, or a report that
// failed) stays reachable until it is saved or closed: whatever ran
// meanwhile (current values, a call, a text file opened and closed), its
// "Сохранить как..." and "Закрыть" come back, and "Открыть", which would
// replace it, stays off.
TEST(MenuRules, AStoredArchiveStaysReachable) {
  using A = Activity;
  using L = Loaded;
  const std::string stored = Items(MenusFor(Phase{A::Idle, L::StoredArchive}));
  EXPECT_EQ(stored, "0 1 1 1 0 0 1 1 0 0 0");
  for (const Phase& p : {Phase{A::ValuesDirect, L::StoredArchive}, Phase{A::Calling, L::StoredArchive},
                         Phase{A::ValuesOverModem, L::StoredArchive}, Phase{A::Idle, L::StoredArchive, true}}) {
    SCOPED_TRACE(Name(p));
    Phase after = p;
    after.activity = A::Idle;
    ApplyFileChange(after, FileChange::TextClosed);
    EXPECT_EQ(Items(MenusFor(after)), stored);
  }
  Phase p{A::Idle, L::StoredArchive, true};
  ApplyFileChange(p, FileChange::DataClosed);
  EXPECT_EQ(p, Phase{});
}

// Beyond the items: the settings menus go off only while an archive comes
// over a cable, "Отмена" is there while a job can be stopped, and the line
// is free only when no job holds it.
TEST(MenuRules, LineStateFollowsTheActivity) {
  for (Activity a : kActivities) {
    for (Loaded l : kLoaded) {
      const Phase p{a, l, false};
      SCOPED_TRACE(Name(p));
      const MenuState s = MenusFor(p);
      EXPECT_EQ(s.settings, a != Activity::ReceivingArchive);
      const bool stoppable = a == Activity::ReceivingArchive || a == Activity::Calling ||
                             a == Activity::ValuesDirect || a == Activity::ValuesOverModem || a == Activity::Opening;
      EXPECT_EQ(s.cancel, stoppable);
      EXPECT_EQ(s.lineFree, a == Activity::Idle);
      // While an archive comes over a cable nothing on the menu may start.
      if (a == Activity::ReceivingArchive) {
        EXPECT_EQ(Items(s), "0 0 0 0 0 0 0 0 0 0 0");
      }
      // Whatever holds the line, nothing that needs it is offered: the
      // controller would refuse it without a word.
      if (!s.lineFree) {
        EXPECT_FALSE(s[MenuItem::ReadArchive]);
        EXPECT_FALSE(s[MenuItem::StartValues]);
      }
      // Waiting for an incoming call, programming the modem, or the first
      // exchange of a call or a values poll leaves the file items as they
      // were.
      if (a == Activity::Answering || a == Activity::ModemCheck || a == Activity::Opening) {
        MenuState idle = MenusFor(Phase{Activity::Idle, l});
        idle.items[static_cast<size_t>(MenuItem::ReadArchive)] = false;
        idle.items[static_cast<size_t>(MenuItem::StartValues)] = false;
        EXPECT_EQ(Items(s), Items(idle));
      }
    }
  }
}

// "Экспорт в CSV..." exports the archive "Сохранить как..." would save:
// on exactly when that item is, in every phase.
TEST(MenuRules, ExportCsvGoesWithSaveDataAs) {
  int on = 0;
  for (Activity a : kActivities)
    for (Loaded l : kLoaded)
      for (bool text : {false, true}) {
        const Phase p{a, l, text};
        SCOPED_TRACE(Name(p));
        const MenuState s = MenusFor(p);
        EXPECT_EQ(s.exportCsv, s[MenuItem::SaveDataAs]);
        on += s.exportCsv;
      }
  EXPECT_GT(on, 0);
  EXPECT_FALSE(MenusFor(Phase{}).exportCsv);
  EXPECT_TRUE(MenusFor(Phase{Activity::Idle, Loaded::ReceivedArchive}).exportCsv);
  EXPECT_FALSE(MenusFor(Phase{Activity::Idle, Loaded::OpenedArchive}).exportCsv);
}

}  // namespace
}  // namespace kvarol
