/*
 * Moves the telephone line fields between the settings record, the dial rule's LineParameters and
 * the dialog's controls. ShownState turns the record and run state into list positions and texts,
 * and the change handlers write each edit straight back. A list position is also the stored
 * number, so the item lists, IndexIn's counts and the handlers must keep the same order.
 */
#include "app/phone_params.h"

namespace kvarol {

LineParameters LineParametersFrom(const SettingsRecord& record, char accessDigit) {
  LineParameters p;
  p.lineType = record.LineType();
  p.accessMode = record.AccessMode();
  p.trunkCall = record.TrunkCall();
  p.cityCode = record.CityCode();
  p.phoneNumber = record.PhoneNumber();
  p.toneDialing = record.ToneDialing() != 0;
  p.accessDigit = accessDigit;
  return p;
}

// The access digit in `line` is not written, since the record holds only the access mode.
void PutLineParameters(const LineParameters& line, SettingsRecord& record) {
  record.SetLineType(line.lineType);
  record.SetAccessMode(line.accessMode);
  record.SetTrunkCall(line.trunkCall);
  record.SetCityCode(line.cityCode);
  record.SetPhoneNumber(line.phoneNumber);
  record.SetToneDialing(line.toneDialing ? 1 : 0);
}

std::vector<std::string> AccessItems() {
  std::vector<std::string> items;
  for (char d = '0'; d <= '9'; ++d) items.push_back(std::string("через \"") + d + "\"");
  // Lands at position 10, kAccessDirectIndex; the positions before it equal the digit dialled.
  items.push_back("напрямую");
  return items;
}

std::vector<std::string> TrunkItems() { return {"нет", "да"}; }
std::vector<std::string> DialModeItems() { return {"импульсный", "тональный"}; }
std::vector<std::string> LineTypeItems() { return {"коммутируемая", "выделенная"}; }

namespace {

// A stored number outside the list becomes -1, so a bad record shows nothing selected. With a
// count of 2, 1 stays 1 and 2 gives -1. The sign test comes first because a negative value cast to
// size_t would be huge.
int IndexIn(int32_t value, size_t count) { return value >= 0 && size_t(value) < count ? int(value) : -1; }

}  // namespace

std::string PhoneNumberFromDisplay(std::string_view display, char blank) {
  std::string s(display.substr(0, kPhoneNumberWidth));
  for (char& c : s)
    if (c == blank) c = ' ';
  s.resize(kPhoneNumberWidth, ' ');
  return s;
}

std::string CityCodeFromDisplay(std::string_view display, char blank) {
  std::string digits;
  // The cut to kCityCodeWidth keeps `digits` from exceeding the width, so the subtraction below
  // cannot wrap. With a width of 5, "12_3_" becomes two blanks and "123".
  for (char c : display.substr(0, kCityCodeWidth))
    if (c != blank && c != ' ') digits += c;
  return std::string(kCityCodeWidth - digits.size(), ' ') + digits;
}

PhoneDialogState PhoneParams::ShownState() const {
  PhoneDialogState shown;
  shown.lineTypeIndex = IndexIn(settings_.LineType(), 2);
  shown.accessIndex = IndexIn(settings_.AccessMode(), 11);
  shown.trunkIndex = IndexIn(settings_.TrunkCall(), 2);
  shown.dialModeIndex = settings_.ToneDialing() ? 1 : 0;
  shown.phoneNumber = settings_.PhoneNumber();
  shown.cityCode = settings_.CityCode();
  shown.dialControlsEnabled = !state_.AutoAnswer;
  shown.releaseAutoAnswerButton = !state_.AutoAnswer;
  return shown;
}

// A list that loses its selection (index -1) changes nothing.
void PhoneParams::AccessModeChanged(int index) {
  if (index < 0) return;
  settings_.SetAccessMode(index);
  // Direct access (10) has no digit, so the last digit chosen stays in the run state.
  if (index < 10) state_.AccessDigit = char('0' + index);
}

void PhoneParams::TrunkCallChanged(int index) {
  if (index >= 0) settings_.SetTrunkCall(index);
}

// Anything but 1, including -1 for typed text, is stored as pulse dialling.
void PhoneParams::DialModeChanged(int index) { settings_.SetToneDialing(index == 1 ? 1 : 0); }

void PhoneParams::PhoneNumberEdited(std::string_view display, char blank) {
  settings_.SetPhoneNumber(PhoneNumberFromDisplay(display, blank));
}

void PhoneParams::CityCodeEdited(std::string_view display, char blank) {
  settings_.SetCityCode(CityCodeFromDisplay(display, blank));
}

bool PhoneParams::AutoAnswerToggled(bool down) {
  state_.AutoAnswer = down;
  return !down;
}

}  // namespace kvarol
