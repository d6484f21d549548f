// What the subcommands that touch the records share: the --records
// option, opening the store, the exit status of each failure.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/records_store.h"

namespace kvarol::cli {

// Adds `--records PATH|URI` (default: KVAROL_RECORDS, else the file beside
// the readout history).
void AddRecordsOption(CLI::App* sub, std::string& location);

// Opens the store and runs `work` on it; a RecordsError is printed and
// becomes its exit status. Only the commands that add sites pass Create:
// the others fail on a store that is not there (kExitStoreOpen).
int WithRecords(const std::string& location, const std::function<int(records::RecordsStore&)>& work,
                records::OpenMode mode = records::OpenMode::Existing);

// Writes `text` to standard output (empty path) or durably to the file;
// kExitOk or kExitFile after the message.
int WriteOutput(const std::string& path, const std::string& text);

// The local time now, in minutes of the records.
records::Minutes LocalNow();

// A time of the records as the listings print it, "YYYY-MM-DDTHH:MM";
// "-" for none.
std::string TimeText(const std::optional<records::Seconds>& s);
// The same in JSON, "YYYY-MM-DDTHH:MM:SS"; null for none.
nlohmann::ordered_json JsonTime(const std::optional<records::Seconds>& s);

}  // namespace kvarol::cli
