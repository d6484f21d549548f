// The operator's texts of the records (UTF-8), all in one place.
#pragma once

#include <cstddef>
#include <string>

namespace kvarol::records::msg {

std::string CannotOpenStore(const std::string& where, const std::string& why);
std::string StoreTooNew(const std::string& where, int version, int known);
std::string ServerRefused(const std::string& where, const std::string& why);
std::string ServerLost(const std::string& where, const std::string& why);
std::string StatementFailed(const std::string& where, const std::string& why);
std::string NothingChanged();  // appended to a failed store

std::string UnknownSite(const std::string& name);
std::string SiteExists(const std::string& name);
std::string SiteHasReadouts(const std::string& name, long readouts);
// Reasons a site is refused, without the "Ошибка: " that BadSite adds.
std::string BadKind(int kind);
std::string EmptySiteName();
std::string BadSite(const std::string& why);
std::string WrongLength(int kind, size_t length);

// Per file of `records import`.
std::string Stored(long entries, long conflicts);
std::string AlreadyStored();
std::string OtherInstrument(int expected, int got);  // "другой прибор?"

// A readout taken from the line that the records could not keep.
std::string ReadoutKeptOutsideRecords(const std::string& where);

// Lines of `sites import`.
std::string BadCsvRow(long line, const std::string& why);
std::string MissingColumn(const std::string& column);
std::string BadField(const std::string& column, const std::string& value);

}  // namespace kvarol::records::msg
