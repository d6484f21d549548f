// The enabling rules of the main window as one function of the program's
// phase: what the line is doing, and what the working files hold. Every
// command changes the phase; the menu follows from it.
#pragma once

#include <array>

#include "app/main_view.h"

namespace kvarol {

// What the line is doing.
enum class Activity {
  Idle,
  ReceivingArchive,  // a direct archive readout
  Calling,           // a modem call before its data (and its archive transfer)
  ValuesDirect,      // current values over a cable
  ValuesOverModem,   // current values over an established call
  Stopping,          // "Закончить" chosen: the poll makes its end
  Answering,         // auto-answer armed, waiting for a call
  ModemCheck,        // the modem programming dialog's exchange
  Opening,           // a call or a values poll opens the line (its first exchange)
};

// What the working data file holds.
enum class Loaded {
  Nothing,
  StoredArchive,    // an archive received and stored, no report (yet)
  ReceivedArchive,  // a readout with its report
  OpenedArchive,    // a data file opened, with its report
};

struct Phase {
  Activity activity = Activity::Idle;
  Loaded loaded = Loaded::Nothing;
  bool text = false;  // a text file opened into the working text file
  bool operator==(const Phase&) const = default;
};

// What a file command changed.
enum class FileChange {
  DataOpened,  // a data file opened and reported
  DataClosed,  // the data file saved or closed: both working files gone
  TextOpened,
  TextClosed,
};
void ApplyFileChange(Phase& phase, FileChange change);

struct MenuState {
  std::array<bool, kMenuItemCount> items{};
  // "Вид", "Прибор", "Порт" and "Модем" with the modem button: off only
  // while an archive comes over a cable.
  bool settings = true;
  // The "Отмена" button and Esc: while a job can be stopped.
  bool cancel = false;
  // "настройка модема" and arming auto-answer need the line to themselves.
  bool lineFree = true;
  // "Экспорт в CSV..." (after the data-file menu's items): with the data
  // menu's "Сохранить как...", whose archive it exports.
  bool exportCsv = false;

  bool operator[](MenuItem item) const { return items[static_cast<size_t>(item)]; }
  bool operator==(const MenuState&) const = default;
};

MenuState MenusFor(const Phase& phase);

}  // namespace kvarol
