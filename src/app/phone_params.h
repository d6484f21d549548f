// The telephone line dialog without the window: what its controls show
// when it opens, and how every change goes into the settings record and
// the run state at once (there is no OK or Cancel).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/run_state.h"
#include "app/settings.h"
#include "modem/modem_commands.h"

namespace kvarol {

// The fields' widths, kPhoneNumberWidth and kCityCodeWidth: archive/dial_text.h.
inline constexpr int kAccessDirectIndex = 10;

// Items of the drop-down lists, in order (UTF-8).
std::vector<std::string> AccessItems();     // "через \"0\"" .. "через \"9\"", "напрямую"
std::vector<std::string> TrunkItems();      // "нет", "да"
std::vector<std::string> DialModeItems();   // "импульсный", "тональный"
std::vector<std::string> LineTypeItems();   // "коммутируемая", "выделенная"

// What the dialog's controls show when it opens. An index outside a list
// is -1 (nothing selected).
struct PhoneDialogState {
  int lineTypeIndex = -1;
  int accessIndex = -1;
  int trunkIndex = -1;
  int dialModeIndex = 0;      // 1 "тональный" when ToneDialing is set
  std::string phoneNumber;    // as stored, blanks included
  std::string cityCode;
  bool dialControlsEnabled = true;  // access, trunk, dial mode, number, city
  bool releaseAutoAnswerButton = false;
};

// The stored text of a masked field: `display` as the field shows it, with
// `blank` for each unfilled position. The number keeps its positions with
// blanks for the unfilled ones (trailing blanks); the city code has its
// digits moved to the right behind leading blanks. Always `width`
// characters.
std::string PhoneNumberFromDisplay(std::string_view display, char blank = '_');
std::string CityCodeFromDisplay(std::string_view display, char blank = '_');

// The line parameters of the dial rule from the settings record and the
// run state's access digit.
LineParameters LineParametersFrom(const SettingsRecord& record, char accessDigit);
// The other way: the line parameters into the record (the access digit
// follows from the access mode, AccessDigitFor).
void PutLineParameters(const LineParameters& line, SettingsRecord& record);

class PhoneParams {
 public:
  PhoneParams(RunState& state, SettingsRecord& settings) : state_(state), settings_(settings) {}

  // What the controls show each time the dialog is shown.
  PhoneDialogState ShownState() const;

  // The controls' changes, each written at once.
  void AccessModeChanged(int index);
  void TrunkCallChanged(int index);
  // -1 when text was typed into the box instead of choosing an item.
  void DialModeChanged(int index);
  void PhoneNumberEdited(std::string_view display, char blank = '_');
  void CityCodeEdited(std::string_view display, char blank = '_');
  // Sets AutoAnswer; returns whether the dialling controls are enabled.
  bool AutoAnswerToggled(bool down);

 private:
  RunState& state_;
  SettingsRecord& settings_;
};

}  // namespace kvarol
