/*
 * Gives the record commands a common frame: the store is opened and its errors become exit
 * statuses in one place, and results and times are written in one way. A command hands its work to
 * WithRecords and returns the status it gets. Exceptions other than RecordsError pass through to
 * the caller.
 */
#include "records_common.h"
#include "app/messages.h"

#include <ctime>
#include <iostream>

#include "commands.h"
#include "files/file_io.h"

namespace kvarol::cli {

void AddRecordsOption(CLI::App* sub, std::string& location) {
  sub->add_option("--records", location,
                  "записи: файл SQLite или postgresql://… (иначе KVAROL_RECORDS или records.sqlite рядом с "
                  "историей приема)");
}

int WithRecords(const std::string& location, const std::function<int(records::RecordsStore&)>& work,
                records::OpenMode mode) {
  // Declared outside the try so that the handler can say where the store is. If Open itself threw,
  // the pointer is still null and the place is left empty.
  std::unique_ptr<records::RecordsStore> store;
  try {
    store = records::RecordsStore::Open(location, mode);
    return work(*store);
  } catch (const records::RecordsError& e) {
    std::cerr << records_msg::ErrorText(e, store ? store->Where() : std::string()) << "\n";
    return RecordsExitStatus(e.failure());
  }
}

int WriteOutput(const std::string& path, const std::string& text) {
  if (path.empty()) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    // Tested after the flush, because a write error may not show while the text is still buffered.
    if (!std::cout) {
      std::cerr << "Не удается вывести таблицу\n";
      return kExitFile;
    }
    return kExitOk;
  }
  if (const Cause written = WriteFileAtomically(path, text); written.failed()) {
    std::cerr << desk_msg::FileNotWritten(path, CauseText(written)) << "\n";
    return kExitFile;
  } else if (!written.empty()) {
    // A cause that is set without having failed is a warning, so the status stays kExitOk.
    std::cerr << "Предупреждение: " << CauseText(written) << "\n";
  }
  return kExitOk;
}

records::Minutes LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return records::ToMinutes({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min});
}

std::string TimeText(const std::optional<records::Seconds>& s) {
  return s ? records::FormatTime(records::MinutesOf(*s)) : std::string("-");
}

nlohmann::ordered_json JsonTime(const std::optional<records::Seconds>& s) {
  return s ? nlohmann::ordered_json(records::FormatSeconds(*s)) : nlohmann::ordered_json();
}

}  // namespace kvarol::cli
