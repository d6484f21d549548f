/*
 * Translates attempt outcomes into the names the store keeps and back, and decides how soon a
 * failed attempt is followed by another. Both translations scan one table, so a name written from
 * a listed value reads back as that value. A decision on a stored name first turns it into the
 * value.
 */
#include "poll/attempt_outcome.h"

#include <array>
#include <utility>

namespace kvarol::poll {
namespace {

using O = AttemptOutcome;

// The size must match the rows: a larger one would leave null names at the end, which OutcomeNamed
// would compare with a string.
constexpr std::array<std::pair<O, const char*>, 33> kNames{{
    {O::Ok, "ok"},
    {O::NoPort, "no_port"},
    {O::OpenFailed, "open_failed"},
    {O::PurgeFailed, "purge_failed"},
    {O::SendFailed, "send_failed"},
    {O::ReceiveFailed, "receive_failed"},
    {O::NoData, "no_data"},
    {O::Corrupt, "corrupt"},
    {O::NoMemory, "no_memory"},
    {O::BlockSize, "block_size"},
    {O::CarrierLost, "carrier_lost"},
    {O::RemoteNoData, "remote_no_data"},
    {O::ModemSilent, "modem_silent"},
    {O::NoLeasedLine, "no_leased_line"},
    {O::NoPhone, "no_phone"},
    {O::NoCity, "no_city"},
    {O::BadPhone, "bad_phone"},
    {O::BadCity, "bad_city"},
    {O::NoInstrument, "no_instrument"},
    {O::AdapterSilent, "adapter_silent"},
    {O::ModemNoData, "modem_no_data"},
    {O::NoReport, "no_report"},
    {O::FileError, "file_error"},
    {O::GaveUp, "gave_up"},
    {O::NoDialTone, "no_dial_tone"},
    {O::NoAnswer, "no_answer"},
    {O::NoCarrier, "no_carrier"},
    {O::Busy, "busy"},
    {O::Dropped, "dropped"},
    {O::CallTimeout, "call_timeout"},
    {O::Cancelled, "cancelled"},
    {O::StoreRefused, "store_refused"},
    {O::Unknown, "unknown"},
}};

}  // namespace

const char* OutcomeName(AttemptOutcome o) {
  for (const auto& [outcome, name] : kNames)
    if (outcome == o) return name;
  // Reached only by a value with no row in the table; it then reads back as Unknown.
  return "unknown";
}

AttemptOutcome OutcomeNamed(const std::string& name) {
  for (const auto& [outcome, n] : kNames)
    if (name == n) return outcome;
  return O::Unknown;
}

Retry RetryFor(AttemptOutcome o) {
  // Failures that another try in a few minutes cannot mend: the site's
  // fields or the machine must change first.
  switch (o) {
    case O::NoPort:
    case O::NoPhone:
    case O::NoCity:
    case O::BadPhone:
    case O::BadCity:
    case O::NoLeasedLine:
    case O::BlockSize:
    case O::NoReport:
    case O::NoMemory:
    case O::FileError: return Retry::NextWindow;
    // Unknown lands here too, so a stored name that is not recognised is retried soon instead of
    // waiting for the next window.
    default: return Retry::Soon;
  }
}

// For example, "no_phone" becomes NoPhone and gives NextWindow, while "busy" gives Soon.
Retry RetryFor(const std::string& outcomeName) { return RetryFor(OutcomeNamed(outcomeName)); }

}  // namespace kvarol::poll
