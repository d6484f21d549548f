/*
 * Builds the Russian texts shown to the operator from names, counts and reasons given by the
 * caller. The functions keep no state and return a new string each time. Some results are whole
 * messages with the "Ошибка" prefix; others are fragments that the caller joins to a longer line,
 * so the prefix must not be added to them here.
 */
#include "records/records_messages.h"

namespace kvarol::records::msg {

std::string CannotOpenStore(const std::string& where, const std::string& why) {
  return "Ошибка: не удается открыть записи «" + where + "»: " + why;
}
std::string StoreTooNew(const std::string& where, int version, int known) {
  return "Ошибка: записи «" + where + "» сделаны более новой версией программы (версия схемы " +
         std::to_string(version) + ", эта программа знает до " + std::to_string(known) + "); обновите программу";
}
// The location is printed as given, so a caller must pass it without a password, as PgDb does with
// where_.
std::string ServerRefused(const std::string& where, const std::string& why) {
  return "Ошибка: сервер PostgreSQL «" + where + "» не принял соединение: " + why;
}
std::string ServerLost(const std::string& where, const std::string& why) {
  return "Ошибка: соединение с сервером PostgreSQL «" + where + "» прервано: " + why;
}
std::string StatementFailed(const std::string& where, const std::string& why) {
  return "Ошибка: записи «" + where + "» не приняли изменение: " + why;
}
std::string NothingChanged() { return "записи остались прежними"; }

std::string UnknownSite(const std::string& name) { return "Ошибка: нет объекта «" + name + "»"; }
std::string SiteExists(const std::string& name) { return "Ошибка: объект «" + name + "» уже есть"; }
std::string SiteHasReadouts(const std::string& name, long readouts) {
  return "Ошибка: у объекта «" + name + "» есть принятые архивы (" + std::to_string(readouts) +
         "); удалить вместе с ними: --with-records";
}
// Has no prefix, so that it can serve as the reason in BadSite. The kinds listed must match the
// ones CheckSite accepts.
std::string BadKind(int kind) {
  return "нет прибора вида " + std::to_string(kind) + " (1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС)";
}
std::string EmptySiteName() { return "пустое имя объекта"; }
std::string WrongLength(int kind, size_t length) {
  return "Ошибка размера блока данных: " + std::to_string(length) + " байт не файл данных прибора вида " +
         std::to_string(kind);
}

// Conflicts are mentioned only when there are some: Stored(5, 0) ends after "новых записей 5",
// while Stored(5, 2) adds ", расхождений 2".
std::string Stored(long entries, long conflicts) {
  std::string s = "сохранен: новых записей " + std::to_string(entries);
  if (conflicts > 0) s += ", расхождений " + std::to_string(conflicts);
  return s;
}
std::string AlreadyStored() { return "уже сохранен"; }
// The text names the code received first and the expected one second, the reverse of the
// parameters.
std::string OtherInstrument(int expected, int got) {
  return "другой прибор? код " + std::to_string(got) + " вместо " + std::to_string(expected);
}

std::string ReadoutKeptOutsideRecords(const std::string& where) {
  return "Архив принят и сохранен в «" + where + "», но в записи не попал; добавьте его позже: records import";
}

// The ending tells the operator that no site was imported, so it holds only while an import stays
// all or nothing.
std::string BadCsvRow(long line, const std::string& why) {
  return "Ошибка в строке " + std::to_string(line) + ": " + why + "; объекты не импортированы";
}
std::string MissingColumn(const std::string& column) { return "нет столбца «" + column + "»"; }
std::string BadSite(const std::string& why) { return "Ошибка: " + why; }
std::string BadField(const std::string& column, const std::string& value) {
  return "недопустимое значение «" + value + "» в столбце «" + column + "»";
}

}  // namespace kvarol::records::msg
