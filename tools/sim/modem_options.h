// The options of kvarol-sim's modem mode: the simulator then plays the
// local modem and the remote site instead of an instrument on a cable.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "sim/hayes_modem.h"

namespace kvarol::sim {

// Plain values as the command line gives them; MakeModemScript turns them into what the modem
// uses. The defaults here apply when an option is absent.
struct ModemOptions {
  bool enabled = false;
  std::vector<std::string> dial;
  int busy = 0;
  int resultDelayMs = 300;
  int connectCode = 1;
  bool noLeased = false;
  // Negative means no incoming call. The option's range starts at 0, so the command line cannot
  // produce this value by itself, and 0 remains a real delay.
  int ringAfterMs = -1;
  int guardMs = 1000;
  bool adapterSilent = false;
  bool instrumentAway = false;
  // Negative means the line is not dropped, by the same convention as ringAfterMs.
  long dropAfter = -1;
  std::string carrierFile;
};

// The parser keeps references to the fields of `o`, so `o` has to outlive the parsing and holds
// the user's values only after it.
inline void AddModemOptions(CLI::App& app, ModemOptions& o) {
  app.add_flag("--modem", o.enabled, "модем и удаленный адаптер вместо прибора на кабеле");
  // The delimiter allows "--dial busy,connect" in one argument. The names are not checked here but
  // in MakeModemScript, which reports the first unknown one.
  app.add_option("--dial", o.dial,
                 "исходы набора по очереди (последний повторяется): connect, busy, no-dialtone, no-answer, no-carrier")
      ->delimiter(',');
  app.add_option("--busy", o.busy, "первые N наборов: занято (BUSY)")->check(CLI::NonNegativeNumber);
  app.add_option("--result-delay-ms", o.resultDelayMs, "от набора до кода результата, мс")->check(CLI::Range(0, 600000));
  app.add_option("--connect-code", o.connectCode, "код соединения (1 CONNECT, 10 CONNECT 2400, ...)")
      ->check(CLI::Range(1, 255));
  app.add_flag("--no-leased", o.noLeased, "выделенная линия не работает: ERROR на AT &L1 D");
  app.add_option("--ring-after-ms", o.ringAfterMs, "входящий вызов через столько мс после AT S0=1")
      ->check(CLI::Range(0, 600000));
  app.add_option("--guard-ms", o.guardMs, "защитное время escape-последовательности, мс")->check(CLI::Range(1, 10000));
  app.add_flag("--adapter-silent", o.adapterSilent, "удаленный адаптер не отвечает");
  app.add_flag("--instrument-away", o.instrumentAway, "прибор за адаптером не отвечает: \"(\" на опрос");
  app.add_option("--drop-after", o.dropAfter, "обрыв линии после N байт с удаленной стороны")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--carrier-file", o.carrierFile, "файл, в который пишется наличие несущей (1 или 0)");
}

// The script of the options; an empty `error` when they make sense.
inline ModemScript MakeModemScript(const ModemOptions& o, std::string& error) {
  // `error` is written only on failure and not cleared on success, so the caller passes it in
  // empty. After a failure the returned script is incomplete and must not be used.
  ModemScript s;
  // Busy outcomes come first, then the --dial list: --busy 2 with "no-answer,connect" gives busy,
  // busy, no-answer, connect. The last outcome repeats, so --busy alone needs the connect appended
  // below or the line would stay busy for good.
  s.dialOutcomes.assign(size_t(o.busy), DialOutcome::Busy);
  for (const std::string& name : o.dial) {
    auto outcome = ParseDialOutcome(name);
    if (!outcome) {
      error = "неизвестный исход набора \"" + name + "\"";
      return s;
    }
    s.dialOutcomes.push_back(*outcome);
  }
  // After the busy ones the call connects unless told otherwise.
  if (o.busy > 0 && o.dial.empty()) s.dialOutcomes.push_back(DialOutcome::Connect);
  s.resultDelay = std::chrono::milliseconds(o.resultDelayMs);
  // The option's range of 1 to 255 is what keeps this cast lossless.
  s.connectCode = static_cast<uint8_t>(o.connectCode);
  s.leasedLine = !o.noLeased;
  // Without the option the script's own default for ringAfter stays; dropAfter below works the
  // same way.
  if (o.ringAfterMs >= 0) s.ringAfter = std::chrono::milliseconds(o.ringAfterMs);
  s.guardTime = std::chrono::milliseconds(o.guardMs);
  s.adapterSilent = o.adapterSilent;
  s.instrumentAway = o.instrumentAway;
  if (o.dropAfter >= 0) s.dropAfter = static_cast<size_t>(o.dropAfter);
  s.carrierFile = o.carrierFile;
  return s;
}

}  // namespace kvarol::sim
