/*
 * Runs an archive or values readout over a modem line with nobody at the screen. ModemSession lays
 * the options over the saved line settings, builds the call on the shared run state and puts a
 * view in front of the console that answers its questions. Read and StartValues press the same
 * buttons a user would, then Drive ticks the call until its timer stops. The outcome is then read
 * back from what the console view collected: errors, a shown archive, a running values timer.
 */
#include "modem_cmds.h"

#include <chrono>
#include <iostream>
#include <iterator>
#include <thread>

#include "commands.h"
#include "console_view.h"
#include "files/file_io.h"
#include "app/modem_call.h"
#include "serial/modem_io.h"

namespace kvarol::cli {

int ModemExitStatus(const std::string& text) {
  struct Row { const char* text; int status; };
  static const Row rows[] = {
      {"Модем не отвечает", kExitModemSilent},
      {"Модем не работает на выделенной линии", kExitNoLeasedLine},
      {"Не указан номер телефона", kExitNoPhone},
      {"Не указан код города", kExitNoCity},
      {"Прибор не отвечает", kExitNoInstrument},
      {"Адаптер удаленного модема не отвечает", kExitAdapterSilent},
      {"Данные не поступают", kExitModemNoData},
  };
  // The text must match a row exactly, byte for byte. Anything else goes on to the exchange's own
  // mapping, so a changed message text needs the same change here.
  for (const Row& r : rows)
    if (text == r.text) return r.status;
  return ExitStatusForMessage(text);
}

void AddModemOptions(CLI::App* cmd, ModemCliOptions& o, bool values) {
  auto* modem = cmd->add_flag("--modem", o.modem, "через модемы (параметры линии из файла prm и опций)");
  // CLI11 refuses an option tied this way unless --modem is given too, so a line option can't be
  // silently ignored on a cable readout.
  auto needs = [modem](CLI::Option* opt) { opt->needs(modem); };
  needs(cmd->add_option("--phone", o.phone, "номер телефона (до 20 знаков)")
            ->check([](const std::string& s) { return s.size() <= 20 ? "" : "не длиннее 20 знаков"; }));
  needs(cmd->add_option("--city", o.city, "код города (до 6 знаков)")
            ->check([](const std::string& s) { return s.size() <= 6 ? "" : "не длиннее 6 знаков"; }));
  needs(cmd->add_flag("--trunk", o.trunk, "междугородный вызов (8, код города)"));
  needs(cmd->add_option("--access", o.access, "цифра выхода в город 0..9, 10 напрямую")->check(CLI::Range(0, 10)));
  auto* tone = cmd->add_flag("--tone", o.tone, "тональный набор");
  auto* pulse = cmd->add_flag("--pulse", o.pulse, "импульсный набор");
  needs(tone);
  needs(pulse);
  tone->excludes(pulse);
  needs(cmd->add_flag("--leased", o.leased, "выделенная линия (AT &L1 D)"));
  needs(cmd->add_option("--redial", o.redial,
                        "ответить \"да\" на столько вопросов о повторе (набора, вызова, запроса), потом прекратить")
            ->check(CLI::NonNegativeNumber));
  needs(cmd->add_option("--call-timeout", o.callTimeoutS, "прекратить вызов без соединения через столько секунд")
            ->check(CLI::NonNegativeNumber));
  if (values) {
    auto* answer = cmd->add_flag("--answer", o.answer, "ждать входящего вызова (автоответ) вместо набора");
    needs(answer);
    // CLI11 looks up --leased by name at this point and throws if it is absent, so this must stay
    // below the line that adds it.
    answer->excludes("--leased");
  }
}

SettingsRecord ModemLineRecord(const std::string& directory, const ModemCliOptions& o) {
  SettingsRecord r;
  r.ApplyDefaults();
  std::string bytes;
  ReadFileBounded(directory + "/" + kSettingsFileName, kSettingsSize, bytes);
  // The size decides, not the result of the read: a missing or short file leaves the defaults
  // whole instead of mixing them with part of a record.
  if (bytes.size() == kSettingsSize) std::copy_n(bytes.begin(), kSettingsSize, r.Bytes().begin());
  if (!o.phone.empty()) r.SetPhoneNumber(o.phone);
  if (!o.city.empty()) r.SetCityCode(o.city);
  // The flags can only switch a setting on: without --trunk the value of the record stays,
  // whatever it is. The same goes for --leased below.
  if (o.trunk) r.SetTrunkCall(1);
  // 0 is a real digit, so "not given" is -1 and the test is for a non-negative value.
  if (o.access >= 0) r.SetAccessMode(o.access);
  if (o.tone) r.SetToneDialing(1);
  if (o.pulse) r.SetToneDialing(0);
  if (o.leased) r.SetLineType(1);
  return r;
}

// The console with the questions answered: "yes" as long as --redial
// allows, then "no".
class ModemSession::AnsweringView : public MainView {
 public:
  AnsweringView(ConsoleView& console, int yes) : c_(console), yes_(yes) {}
  bool Ask(const std::string& text) override {
    // The answer is set before the question is passed on, so the console already has it when it
    // prints. One counter serves questions of all kinds: with --redial 2 the first two get "yes",
    // the third and later ones "no".
    c_.answer = yes_ > 0;
    if (yes_ > 0) --yes_;
    return c_.Ask(text);
  }
  void SetItemEnabled(MenuItem item, bool on) override { c_.SetItemEnabled(item, on); }
  bool TextViewChecked() const override { return c_.TextViewChecked(); }
  void ShowError(const std::string& text) override { c_.ShowError(text); }
  void SetStatus(const std::string& text) override { c_.SetStatus(text); }
  void SetValueLabels(const std::string& q, const std::string& y) override { c_.SetValueLabels(q, y); }
  void SetProgress(int position) override { c_.SetProgress(position); }
  void SetCursor(CursorShape shape) override { c_.SetCursor(shape); }
  void SetTimerEnabled(TimerId timer, bool on) override { c_.SetTimerEnabled(timer, on); }
  void ShowArchiveWindow(ArchiveWindow w) override { c_.ShowArchiveWindow(w); }
  void CloseArchiveWindows() override { c_.CloseArchiveWindows(); }
  void Repaint() override { c_.Repaint(); }

 private:
  ConsoleView& c_;
  int yes_;
};

ModemSession::ModemSession(RunState& state, ConsoleView& view, PortOpener& opener, TaskRunner& runner,
                           WallClock& clock, ExchangeCommands& commands, const ModemCliOptions& options)
    : state_(state), console_(view), commands_(commands), options_(options) {
  // The record, the view and the clock must exist before the call, which is handed all three. They
  // are also declared before it in the class, so the call is destroyed first.
  record_ = ModemLineRecord(state.StartDirectory.empty() ? CurrentDirectory() : state.StartDirectory, options);
  state_.AccessDigit = AccessDigitFor(record_.AccessMode());
  view_ = std::make_unique<AnsweringView>(view, options.redial);
  sleeper_ = std::make_unique<SteadyLineClock>();
  call_ = std::make_unique<ModemCall>(state, record_, *view_, commands, opener, runner, clock, *sleeper_);
  commands_.SetModemLink(call_.get());
}

ModemSession::~ModemSession() {
  // As the window's closing does: a call that may be in progress (a leased
  // line stays connected after a transfer) is hung up before the port goes.
  if (state_.PortIsOpen && state_.ModemMode &&
      (state_.AutoAnswer || state_.ModemConnected || state_.ModemConnecting))
    call_->HangUpForExit();
  commands_.ClosePort();
  // The commands are held by reference and the call dies with this object's members, right after
  // this body, so the link is cleared while it still points at a live call.
  commands_.SetModemLink(nullptr);
}

bool ModemSession::KindAllowed() const {
  if (ModemAllowedForKind(state_.InstrumentType)) return true;
  std::cerr << "Ошибка: прибор вида " << int(state_.InstrumentType) << " не читается через модемы (только 1, 3 и 5)"
            << std::endl;
  return false;
}

// A status of 0 or more means the call was stopped here; -1 means the timer went off by itself, or
// was not running at all, and the caller must look at the console for the result.
int ModemSession::Drive(const std::atomic<bool>& interrupted) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next = start;
  while (call_->TimerMEnabled()) {
    next += std::chrono::milliseconds(300);
    std::this_thread::sleep_until(next);
    // The limit covers the time up to the connection; once connected, a long transfer is not cut
    // off. 0 turns it off.
    const bool late = options_.callTimeoutS > 0 && !state_.ModemConnected &&
                      Clock::now() - start >= std::chrono::seconds(options_.callTimeoutS);
    // Tested before the tick, so a stop is acted on without another step of the call. If both hold
    // at once, the timeout gives the message and the status.
    if (interrupted || late) {
      // As releasing the modem button: hang up, auto-answer off.
      call_->btnPhoneClick(false);
      std::cerr << (late ? "Соединение не установлено за отведенное время" : "Вызов прерван") << std::endl;
      return late ? kExitCallTimeout : kExitInterrupted;
    }
    call_->TimerMTimer();
    // A tick that ran long is not made up for.
    if (next < Clock::now()) next = Clock::now();
  }
  return -1;
}

int ModemSession::Read(const std::atomic<bool>& interrupted) {
  if (!KindAllowed()) return kExitUsage;
  call_->btnPhoneClick(true);
  commands_.RecArItemClick();
  if (int s = Drive(interrupted); s >= 0) return s;
  // An error outranks a shown archive, and the last one reported gives the status. With neither,
  // the call ended without a result and counts as given up.
  if (!console_.errors.empty()) return ModemExitStatus(console_.errors.back());
  if (console_.shown) return kExitOk;
  std::cerr << "Вызов прекращен" << std::endl;
  return kExitGaveUp;
}

int ModemSession::StartValues(const std::atomic<bool>& interrupted) {
  if (!KindAllowed()) return kExitUsage;
  // Set before the button is pressed, so the call starts out knowing that it waits. The values
  // command is then skipped, as there is nothing to dial.
  if (options_.answer) state_.AutoAnswer = true;
  call_->btnPhoneClick(true);
  if (!options_.answer) commands_.RecValItemClick();
  // Checked once before the loop, so an error raised by the clicks themselves ends the command
  // without waiting for a tick, and again after it for errors from the call.
  if (!console_.errors.empty()) return ModemExitStatus(console_.errors.back());
  if (int s = Drive(interrupted); s >= 0) return s;
  if (!console_.errors.empty()) return ModemExitStatus(console_.errors.back());
  // Here -1 is a success: the values timer is running and the caller goes on to poll. The -1 of
  // Drive is not passed on directly, since it also covers a call that was given up.
  if (console_.valuesTimer) return -1;
  std::cerr << "Вызов прекращен" << std::endl;
  return kExitGaveUp;
}

}  // namespace kvarol::cli
