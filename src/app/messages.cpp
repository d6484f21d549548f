/*
 * Turns status codes, causes and event records into the Russian text shown to the operator or
 * written to a journal. The text is built in layers: SystemErrorText words an errno, CauseText
 * puts it behind the file, port or server concerned, and OutcomeText decides how much of the cause
 * goes with the fixed text of a status. The functions for records, polling, the site list and
 * charts reuse these pieces and one another, so a change of wording low down shows up in several
 * places. Nothing here keeps state between calls. For several inputs an empty string means there
 * is nothing to report, and callers test for it.
 */
#include "app/messages.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/instrument_kind.h"
#include "files/file_io.h"
#include "poll/poller.h"

namespace kvarol {

// Words an errno value for the tail of a longer message, hence the lower case and the missing full
// stop. A value the table lacks falls through to the C library's own description.
std::string SystemErrorText(int err) {
  switch (err) {
    // This constant shares the switch with the errno values, so its value must differ from each
    // one listed here; a clash would be a duplicate case and would not compile.
    case kNotRegularFile: return "это не обычный файл";
    case EACCES:
    case EPERM: return "нет доступа";
    case ENOENT: return "файл не найден";
    case EISDIR: return "это каталог";
    case ENOTDIR: return "неверный путь";
    case ENOSPC: return "нет места на диске";
    case EDQUOT: return "превышена дисковая квота";
    case EROFS: return "файловая система только для чтения";
    case EFBIG: return "файл слишком велик";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EEXIST: return "файл уже существует";
    case ENODEV:
    case ENXIO: return "устройство отключено";
    case EBUSY: return "устройство занято";
    case EIO: return "ошибка ввода-вывода";
    case EINVAL: return "недопустимый параметр";
    case ENOTTY: return "это не последовательный порт";
    case EAGAIN: return "ресурс временно недоступен";
    case ENOMEM: return "недостаточно памяти";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    case ELOOP: return "слишком много символических ссылок";
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return "соединение разорвано";
    case ECONNREFUSED: return "в соединении отказано";
    case ETIMEDOUT: return "время ожидания истекло";
    case ENETUNREACH:
    case EHOSTUNREACH: return "узел недоступен";
    case ENETDOWN: return "сеть не работает";
    case ENOTCONN: return "нет соединения";
    case EADDRNOTAVAIL: return "адрес недоступен";
    default: break;
  }
  // A cause the table does not name: the system's own words, never a bare
  // number.
  char buffer[256];
  // The text must be read through the returned pointer, because the GNU function may leave
  // `buffer` untouched. The POSIX variant returns an int instead, so this line does not compile
  // against it.
  const char* text = ::strerror_r(err, buffer, sizeof buffer);  // GNU: may return a static string
  if (text && *text) return std::string("системная ошибка: ") + text;
  // Last resort when the library gives no text: the number is then the only clue left.
  return "системная ошибка " + std::to_string(err);
}

namespace {

// A step on an open line: what the device refused.
const char* LineStepText(CauseKind kind) {
  // Serves the ten Line... cases that CauseText handles together. A new kind of line step needs a
  // case in both switches: missing here it gives an empty middle part, missing there it never
  // reaches this function.
  switch (kind) {
    case CauseKind::LineGetState: return "не удается прочитать параметры линии";
    case CauseKind::LineSetState: return "не удается установить параметры линии";
    case CauseKind::LineNotTaken: return "линия не приняла параметры";
    case CauseKind::LineBlocking: return "не удается перевести порт в блокирующий режим";
    case CauseKind::LineTimeouts: return "не удается установить время ожидания";
    case CauseKind::LinePurgeAll: return "не удается очистить буферы";
    case CauseKind::LinePurge: return "не удается очистить буфер";
    case CauseKind::LineRead: return "ошибка чтения";
    case CauseKind::LineWait: return "ошибка ожидания";
    case CauseKind::LineWrite: return "ошибка записи";
    default: return "";
  }
}

std::string PortsLine(long long line) { return "Файл ports, строка " + std::to_string(line) + ": "; }

}  // namespace

// Builds the full message from the kind and the fields that kind fills. The empty result for None
// matters: CopyFileReplacing returns this text directly, and SaveCopy takes an empty string as
// success.
std::string CauseText(const Cause& c) {
  const std::string& s = c.subject;
  // What the number counts depends on the kind: kilobytes, a COM number, a line speed, seconds or
  // milliseconds. Whoever fills a Cause must use the unit that the text of its kind names.
  const std::string n = std::to_string(c.number);
  switch (c.kind) {
    case CauseKind::None: return "";
    case CauseKind::FileOpen: return "не удается открыть файл " + s + ": " + SystemErrorText(c.err);
    case CauseKind::FileRead: return "не удается прочитать файл " + s + ": " + SystemErrorText(c.err);
    case CauseKind::FileCreate: return "не удается создать файл " + s + ": " + SystemErrorText(c.err);
    case CauseKind::FileWrite: return "не удается записать файл " + s + ": " + SystemErrorText(c.err);
    case CauseKind::FolderNotSynced:
      // Differs from FileWrite in that the content has been written; only the change of the folder
      // is unconfirmed. The wording keeps the operator from taking the file for missing.
      return "файл " + s + " записан, но изменение папки не подтверждено диском: " + SystemErrorText(c.err);
    case CauseKind::FileUnusable: return ShortForMessage(s) + ": " + SystemErrorText(c.err);

    case CauseKind::PortsUnreadable: return "Не удается прочитать файл " + s + ": " + SystemErrorText(c.err);
    // The number is given in kilobytes, not bytes, since it goes into the text unconverted.
    case CauseKind::PortsTooLarge: return "Файл " + s + " слишком велик (больше " + n + " КБ)";
    case CauseKind::PortsUnwritable: return "Не удается записать файл " + s + ": " + SystemErrorText(c.err);
    // Unlike the unclear entry below, this one is not quoted, so the zero byte stays out of the
    // message.
    case CauseKind::PortsLineNul: return PortsLine(c.number) + "запись содержит нулевой байт и не принята";
    case CauseKind::PortsLineUnclear:
      return PortsLine(c.number) + "запись «" + ShortForMessage(c.detail) +
             "» не понята (ожидается вида COM3=/dev/ttyUSB0)";
    case CauseKind::PortsLineRepeated:
      // Here `number` is the line and `number2` the COM port: 4 and 3 give "строка 4: порт COM3
      // назначен повторно".
      return PortsLine(c.number) + "порт COM" + std::to_string(c.number2) +
             " назначен повторно, действует последняя запись";
    case CauseKind::PortsMoreWarnings: return "Файл ports: и ещё " + n;
    case CauseKind::PortNameUnknown:
      return "Порт «" + ShortForMessage(s) +
             "» не найден: укажите COM1..COM255 или путь к устройству, например /dev/ttyUSB0";
    case CauseKind::ComNumberMissing: return "порт COM" + n + " не существует";

    case CauseKind::DeviceNoAccess: return "нет прав на " + s + ": пользователь должен входить в группу dialout";
    case CauseKind::DeviceMissing: return "устройство " + s + " не существует";
    case CauseKind::DeviceBusy: return "порт " + s + " занят другой программой";
    case CauseKind::DeviceError: return s + ": " + SystemErrorText(c.err);
    case CauseKind::DeviceNotOpen: return s + ": порт не открыт";
    case CauseKind::LineDropped: return s + ": линия разорвана";
    case CauseKind::LineSpeed: return s + ": скорость " + n + " не поддерживается: " + SystemErrorText(c.err);
    case CauseKind::LineGetState:
    case CauseKind::LineSetState:
    case CauseKind::LineNotTaken:
    case CauseKind::LineBlocking:
    case CauseKind::LineTimeouts:
    case CauseKind::LinePurgeAll:
    case CauseKind::LinePurge:
    case CauseKind::LineRead:
    case CauseKind::LineWait:
    // Three parts: the device, the refused step and the system's reason. A read on /dev/ttyUSB0
    // failing with EIO becomes "/dev/ttyUSB0: ошибка чтения: ошибка ввода-вывода".
    case CauseKind::LineWrite: return s + ": " + LineStepText(c.kind) + ": " + SystemErrorText(c.err);

    case CauseKind::AddressUnclear:
      return "адрес «" + ShortForMessage(s) + "» не понят: ожидается tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ";
    case CauseKind::ServerInterrupted: return "соединение с сервером " + s + " прервано";
    case CauseKind::HostUnknown: return "узел " + s + " не найден в сети (" + c.detail + ")";
    case CauseKind::ServerRefused: return "сервер " + s + " отказал в соединении";
    case CauseKind::ServerTimeout: return "сервер " + s + " не ответил за " + n + " с";
    case CauseKind::ServerUnreachable: return "сервер " + s + " недоступен";
    case CauseKind::ServerError: return s + ": " + SystemErrorText(c.err);
    case CauseKind::ServerNoSpeed: return "сервер " + s + " не подтвердил скорость линии за " + n + " с";
    case CauseKind::ServerSaid: return "сервер " + s + ": " + c.detail;
    case CauseKind::ServerSpeed:
      // `number` is the speed the server set and `number2` the one it should have been: 9600 and
      // 19200 read "скорость 9600 вместо 19200".
      return "сервер " + s + " установил скорость " + n + " вместо " + std::to_string(c.number2);
    case CauseKind::ConnectionDropped: return s + ": соединение разорвано";
    // This limit is in milliseconds, while the other server time limits above are in seconds.
    case CauseKind::ServerNotTaking: return s + ": сервер не принимает данные за " + n + " мс";
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a newly added kind.
  return "";
}

// The fixed text of a status, without its cause. Ok, GaveUp and Cancelled give an empty string, so
// a caller that needs words for an abandoned or cancelled job must supply them, as AttemptText
// does.
const char* MessageText(Status status) {
  switch (status) {
    case Status::Ok:
    case Status::GaveUp:
    case Status::Cancelled:
      return "";
    case Status::OpenFailed: return "Ошибка при попытке открыть порт";
    case Status::TerminalOpenFailed: return "Ошибка при открытии порта";
    case Status::PurgeFailed: return "Не удается очистить буфер приема порта";
    // The "e" in "перeдать" is a Latin letter, as the instrument software has it.
    case Status::SendFailed: return "Ошибка при попытке перeдать символ";
    case Status::ReceiveFailed: return "Ошибка при попытке принять символ";
    case Status::NoData: return "Данные через выбранный порт не поступают";
    case Status::Corrupt: return "Принятые данные искажены";
    case Status::NoMemory: return "Мало памяти";
    case Status::BlockSize: return "Ошибка размера блока данных";
    case Status::CarrierLost: return "Обрыв связи";
    case Status::RemoteNoData: return "Данные от удаленного модема не поступают";
    case Status::ModemSilent: return "Модем не отвечает";
    case Status::NoLeasedLine: return "Модем не работает на выделенной линии";
    case Status::NoPhone: return "Не указан номер телефона";
    case Status::NoCity: return "Не указан код города";
    case Status::BadPhone: return "Недопустимый символ в номере телефона";
    case Status::BadCity: return "Недопустимый символ в коде города";
    case Status::NoInstrument: return "Прибор не отвечает";
    case Status::AdapterSilent: return "Адаптер удаленного модема не отвечает";
    case Status::ModemNoData: return "Данные не поступают";
    // The same constant that FileCommands::OpenDataFile shows when it refuses a file, so both
    // routes to this failure read alike.
    case Status::NoReport: return file_msg::kNoReport;
    // OutcomeText uses this general text only when the outcome has no cause to name the file and
    // the reason.
    case Status::FileError: return "Ошибка при работе с файлом";
    case Status::CallTimeout: return "Соединение не установлено за отведенное время";
    case Status::Busy: return "Номер занят";
    case Status::Dropped: return "Связь прервалась во время передачи";
  }
  return "";
}

// Joins status and cause in one of three ways: a file error is replaced by its cause, a failed
// opening of a port gets the cause added, and any other status shows its fixed text alone.
std::string OutcomeText(const Outcome& outcome) {
  const std::string cause = CauseText(outcome.cause);
  // The cause already names the file and the reason, so the general "Ошибка при работе с файлом"
  // would add nothing.
  if (outcome.status == Status::FileError && !cause.empty()) return cause;
  std::string text = MessageText(outcome.status);
  // Only the two open failures show their cause. For other statuses a cause that is present is
  // dropped here, so a status whose cause should be seen must be added to this condition.
  const bool withCause = outcome.status == Status::OpenFailed || outcome.status == Status::TerminalOpenFailed;
  // The cause goes on a second line in parentheses, which suits a message box; Oneline later turns
  // the line break into a blank for journals.
  if (withCause && !cause.empty()) text += "\n(" + cause + ")";
  return text;
}

// Each question ends by offering a repeat, so the answer Yes means another try. A new question has
// to keep that sense.
const char* QuestionText(Question question) {
  switch (question) {
    case Question::NoDialTone: return "Нет гудка. Повторить набор?";
    case Question::NoAnswer: return "Удаленный модем не отвечает. Повторить вызов?";
    case Question::NoCarrier: return "Разрыв соединения. Повторить вызов?";
    case Question::Corrupt: return "Принятые данные искажены. Повторить запрос?";
  }
  return "";
}

// `poll` is used by AdapterPoll alone. That text ends in a colon and a blank, left open for the
// reply to follow; Clear gives an empty text.
std::string NoticeText(LineNotice notice, int poll) {
  switch (notice) {
    case LineNotice::Clear: return "";
    case LineNotice::Dialling: return "ожидание соединения";
    case LineNotice::AutoAnswer: return "ожидание соединения в режиме автоответа";
    case LineNotice::AdapterPoll:
      return "ожидание готовности адаптера удаленного модема; ответ на запрос #" + std::to_string(poll) + ": ";
    case LineNotice::AdapterWait: return "ожидание готовности адаптера удаленного модема";
    case LineNotice::IdCode: return "прием кода идентификатора прибора";
    case LineNotice::RemoteData: return "прием данных от удаленного модема";
  }
  return "";
}

std::string file_msg::TextFileTooLarge(const std::string& path) {
  // The 16 МБ is written out by hand and has to agree with kTextFileLimit, which is 16 << 20, or
  // 16777216 bytes.
  return "Файл " + path + " слишком велик: открываются текстовые файлы до 16 МБ";
}

std::string file_msg::SettingsFileKept(const std::string& path) {
  return "файл настроек " + path + " не перезаписан: при запуске его не удалось прочитать";
}

std::string HistoryFailedText(const std::string& cause) {
  return "Архив принят, но не сохранен в истории приема: " + cause;
}

// ------------------------------------------------------------ records

namespace {

// The kinds the kinds' table lets be read over modems: "1, 3 и 5".
std::string ModemKindsText() {
  // Collected first and joined afterwards, because the last separator differs and so the number of
  // kinds must be known. The order is that of MenuKinds.
  std::vector<int> kinds;
  for (const uint8_t k : MenuKinds())
    if (KindInfo(k).modemAllowed) kinds.push_back(k);
  std::string out;
  // The separator goes before each number: none before the first, " и " before the last, a comma
  // otherwise. Since the first is tested first, a single kind gives just its number, and no kinds
  // give an empty string.
  for (size_t i = 0; i < kinds.size(); ++i)
    out += (i == 0 ? "" : i + 1 == kinds.size() ? " и " : ", ") + std::to_string(kinds[i]);
  return out;
}

}  // namespace

// Words one fault of a site's fields as a phrase without a capital or a full stop, because callers
// set it inside their own sentences: ErrorText after "Ошибка: ", CsvProblemText after the row
// number, SiteNotReadable between the name and the advice.
std::string records_msg::SiteProblemText(const records::SiteProblem& p) {
  using Kind = records::SiteProblem::Kind;
  switch (p.kind) {
    case Kind::None: return "";
    case Kind::EmptyName: return "пустое имя объекта";
    case Kind::BadKind:
      // The kinds and their names are spelled out here, not read from the kinds' table, so a
      // change to the table has to be repeated in this text.
      return "нет прибора вида " + std::to_string(p.instrumentKind) + " (1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС)";
    case Kind::BadField: return "недопустимое значение «" + p.value + "» в столбце «" + p.column + "»";
    case Kind::NotUtf8: return "в столбце «" + p.column + "» текст не в кодировке UTF-8";
    case Kind::ControlChar:
      // The character appears as its code, which keeps the control character itself out of the
      // message. For TooLong below, the same field holds the permitted length instead.
      return "управляющий символ (код " + std::to_string(p.number) + ") в столбце «" + p.column + "»";
    case Kind::NotOverModem:
      // The permitted kinds come from the kinds' table through ModemKindsText, so this sentence
      // follows a change of modemAllowed by itself.
      return "прибор вида " + std::to_string(p.instrumentKind) + " не читается через модемы (только " +
             ModemKindsText() + ")";
    case Kind::NoPhone: return "не указан номер телефона, а объект читается через модемы по коммутируемой линии";
    case Kind::NotDialable:
      return "«" + ShortForMessage(p.value) + "» в столбце «" + p.column +
             "»: модем набирает только цифры, пробелы и * # , W P T @ !";
    case Kind::TooLong:
      return "«" + ShortForMessage(p.value) + "» в столбце «" + p.column + "» длиннее " + std::to_string(p.number) +
             " знаков";
    case Kind::BadPort:
      return "порт «" + ShortForMessage(p.value) +
             "» не понят: ожидается COM1..COM8, путь к устройству (/dev/…), tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ "
             "(ПОРТ 1..65535)";
  }
  return "";
}

// Words a failure of the records store. What number() and number2() hold depends on the failure:
// an OpenProblem, a schema version, a ClientLibrary state, a count of readouts or an instrument
// kind. `store` is used only for statements that failed or were refused.
std::string records_msg::ErrorText(const records::RecordsError& e, const std::string& store) {
  using records::Failure;
  const std::string& where = e.where();
  const std::string why = e.why();
  switch (e.failure()) {
    case Failure::CannotOpen:
      // For CannotOpen the number is an OpenProblem. A break inside this inner switch leaves only
      // that switch, so Other, and any value not listed, goes on to the general text with the
      // reason below it.
      switch (static_cast<records::OpenProblem>(e.number())) {
        case records::OpenProblem::Missing:
          return "Ошибка: записи «" + where + "» не найдены: такого файла нет (новые записи создают sites add и "
                 "sites import)";
        case records::OpenProblem::Vanished:
          return "Ошибка: файл записей «" + where + "» удален или заменен, пока программа с ним работала; "
                 "изменение не сохранено";
        // Built without `where` and `why`, so that no part of an address that may hold a password
        // gets into the message.
        case records::OpenProblem::UnreadableAddress:
          return "Ошибка: не удается прочитать адрес записей PostgreSQL (postgresql://… или host=… dbname=…); "
                 "адрес не показан, в нем может быть пароль; знаки @ / ? % в пароле URI пишут как %40 %2F %3F %25";
        case records::OpenProblem::Other: break;
      }
      return "Ошибка: не удается открыть записи «" + where + "»: " + why;
    case Failure::TooNew:
      // number() is the schema version found in the records, number2() the newest one this program
      // knows.
      return "Ошибка: записи «" + where + "» сделаны более новой версией программы (версия схемы " +
             std::to_string(e.number()) + ", эта программа знает до " + std::to_string(e.number2()) +
             "); обновите программу";
    case Failure::ServerRefused: {
      // Starts as the reason received with the error. A missing client library keeps that reason
      // behind a hint at the package; an incomplete library replaces it entirely.
      std::string cause = why;
      if (e.number() == static_cast<long long>(records::ClientLibrary::Missing))
        cause = "не найдена библиотека libpq (пакет libpq5): " + why;
      else if (e.number() == static_cast<long long>(records::ClientLibrary::Incomplete))
        cause = "библиотека libpq неполная";
      // The server's name may be empty. Its quotes and its blank are then left out together, so
      // the sentence closes up without an empty pair of quotes.
      return "Ошибка: сервер PostgreSQL " + (where.empty() ? std::string() : "«" + where + "» ") +
             "не принял соединение: " + cause;
    }
    case Failure::ServerLost: return "Ошибка: соединение с сервером PostgreSQL «" + where + "» прервано: " + why;
    case Failure::StatementFailed:
    case Failure::StatementRefused:
      // Without a store name the bare reason is returned, with no "Ошибка:" in front, so a caller
      // that passes none has to frame the text itself.
      if (store.empty()) return why;
      return "Ошибка: записи «" + store + "» не приняли изменение: " + why;
    case Failure::UnknownSite: return "Ошибка: нет объекта «" + where + "»";
    case Failure::SiteExists: return "Ошибка: объект «" + where + "» уже есть";
    case Failure::SiteHasReadouts:
      return "Ошибка: у объекта «" + where + "» есть принятые архивы (" + std::to_string(e.number()) +
             "); удалить вместе с ними: --with-records";
    case Failure::BadSite: return "Ошибка: " + SiteProblemText(e.site());
    // Note the order: number2() is the length in bytes and number() the instrument kind. 3 and 100
    // give "100 байт не файл данных прибора вида 3".
    case Failure::WrongLength:
      return "Ошибка размера блока данных: " + std::to_string(e.number2()) +
             " байт не файл данных прибора вида " + std::to_string(e.number());
  }
  return why;
}

// Most cases only set `why` and share the ending with the row number. None returns an empty
// string, and TooLarge returns its own sentence, because it concerns the whole table and has no
// row to name.
std::string records_msg::CsvProblemText(const records::CsvProblem& p) {
  using Kind = records::CsvProblem::Kind;
  std::string why;
  switch (p.kind) {
    case Kind::None: return "";
    case Kind::Quotes: why = "незакрытые или лишние кавычки"; break;
    case Kind::MissingColumn: why = "нет столбца «" + p.name + "»"; break;
    case Kind::UnknownColumn: why = "неизвестный столбец «" + p.name + "»"; break;
    case Kind::ColumnCount: why = "столбцов " + std::to_string(p.count) + " вместо " + std::to_string(p.expected); break;
    // Here `count` is the row where the name stood first, while `line` is the row that repeats it:
    // 2 and 5 read "Ошибка в строке 5: объект «…» уже был в строке 2".
    case Kind::Repeated: why = "объект «" + p.name + "» уже был в строке " + std::to_string(p.count); break;
    case Kind::BadSite: why = SiteProblemText(p.site); break;
    case Kind::TooLarge:
      // For this case `count` is the size limit in MiB, not a number of rows or columns.
      return "Ошибка: таблица «" + ShortForMessage(p.name) + "» больше " + std::to_string(p.count) +
             " МиБ; объекты не импортированы";
  }
  return "Ошибка в строке " + std::to_string(p.line) + ": " + why + "; объекты не импортированы";
}

// A phrase that EventWords and ReadoutStored put into their own sentences. Conflicts are mentioned
// only when there are some: 12 and 0 give "сохранен: новых записей 12", 12 and 3 add ",
// расхождений 3".
std::string records_msg::Stored(long entries, long conflicts) {
  std::string s = "сохранен: новых записей " + std::to_string(entries);
  if (conflicts > 0) s += ", расхождений " + std::to_string(conflicts);
  return s;
}

std::string records_msg::AlreadyStored() { return "уже сохранен"; }

// The parameters are expected, then received, but the text names the received code first. Both are
// ints, so the compiler cannot catch swapped arguments.
std::string records_msg::OtherInstrument(int expected, int got) {
  return "другой прибор? код " + std::to_string(got) + " вместо " + std::to_string(expected);
}

std::string records_msg::ReadoutKeptOutsideRecords(const std::string& where) {
  return "Архив принят и сохранен в «" + where + "», но в записи не попал; добавьте его позже: records import";
}

// The two limits are formatted from the records' own constants, so the message follows if that
// range is changed.
std::string records_msg::DateOutOfRange(const std::string& option, const std::string& text) {
  return "Ошибка в командной строке: " + option + " «" + ShortForMessage(text) + "» вне записей: даты от " +
         records::FormatDate(records::ToMinutes(records::kFirstRecordsDay)) + " до " +
         records::FormatDate(records::ToMinutes(records::kLastRecordsDay));
}

}  // namespace kvarol

namespace kvarol {
namespace {

// A text on one line, as a journal wants it: "text\n(cause)" becomes
// "text (cause)", a server's "line\n\tline" one line with single blanks.
std::string Oneline(const std::string& s) {
  // Builds the result byte by byte. The bytes compared are ASCII, which do not occur inside a
  // multi-byte UTF-8 character, so Cyrillic text passes unharmed.
  std::string out;
  for (char c : s) {
    const bool blank = c == '\n' || c == '\t' || c == '\r' || c == ' ';
    // A blank is skipped at the start and after another blank. That drops leading blanks and
    // leaves at most one at the end, which is removed after the loop.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// Words a poll attempt for the journal. The outcome name is tried first, because it can say more
// than the status; only a name not listed here falls through to the status and its general text.
std::string poll_msg::AttemptText(const std::string& name, const Outcome& outcome) {
  if (name == "no_answer") return "удаленный модем не отвечает";
  if (name == "no_carrier") return "разрыв соединения";
  if (name == "no_dial_tone") return "нет гудка";
  if (name == "busy") return "номер занят";
  if (name == "dropped") return "связь прервалась во время передачи";
  // The poller's limit bounds the whole attempt, a transfer under way too.
  if (name == "call_timeout") return "попытка не закончилась за отведенное ей время";
  // The outcome may hold no text at all, and the attempt would then show an empty reason, so a
  // fixed phrase stands in.
  if (name == "no_port") return OutcomeText(outcome).empty() ? "порт не найден" : Oneline(OutcomeText(outcome));
  // MessageText has no words for GaveUp and Cancelled, so both must be caught before the last line
  // or the journal would show an empty cause.
  if (outcome.status == Status::GaveUp) return "вызов прекращен";
  if (outcome.status == Status::Cancelled) return "прервано при остановке опроса";
  return Oneline(OutcomeText(outcome));
}

// Shortens a time to its clock part when it falls on the same day as `now`. The cuts rely on
// FormatTime giving a date of ten characters, one separator and then the time; substr throws if
// the text is shorter than that.
std::string poll_msg::WhenText(int64_t at, int64_t now) {
  const std::string t = records::FormatTime(records::MinutesOf(at));
  // Both moments are rounded down to the day's start and compared, 86400 being the seconds in a
  // day: 90000 and 100000 both belong to the day starting at 86400, so the date is left out.
  if (records::FloorTo(at, 86400) == records::FloorTo(now, 86400)) return t.substr(11);
  return t.substr(0, 10) + " " + t.substr(11);
}

namespace {

// Composes an event's text, which may still contain line breaks brought in by a cause or a
// server's message. Callers outside go through EventText, which flattens it.
std::string EventWords(const poll::PollEvent& e) {
  using K = poll::PollEvent::Kind;
  const std::string site = "«" + e.site + "»";
  // The blank belongs to the line's name, so an event without a line leaves no gap before the
  // colon.
  const std::string line = e.line.empty() ? std::string() : " " + e.line;
  switch (e.kind) {
    case K::Started: return site + line + ": чтение начато";
    case K::Read: {
      // A readout the records already hold says just that; otherwise the counts of new entries and
      // conflicts follow.
      std::string s = site + line + ": архив прочитан, " +
                      (e.alreadyStored ? records_msg::AlreadyStored() : records_msg::Stored(e.newEntries, e.conflicts));
      if (e.otherInstrument) s += "; " + records_msg::OtherInstrument(e.expectedIdCode, e.idCode);
      return s;
    }
    case K::Failed: {
      std::string s = site + line + ": не прочитан (" + e.outcome + "): " + e.cause;
      // The next attempt is worded relative to the event's own time, not to the clock at display,
      // so an old event keeps the same text whenever it is shown.
      if (e.next) s += "; следующая попытка " + poll_msg::WhenText(*e.next, e.at);
      return s;
    }
    case K::Spooled:
      return site + line + ": архив прочитан; записи недоступны, архив ждет в очереди и будет сохранен позже";
    case K::Unstored:
      return site + ": архив из очереди не принят записями: " + (e.error ? records_msg::ErrorText(*e.error) : "");
    // The error is optional. Without one the text ends in a colon and a blank, and EventText trims
    // the blank.
    case K::StoreLost: return "Записи недоступны: " + (e.error ? records_msg::ErrorText(*e.error) : "");
    case K::StoreBack: return "Записи снова доступны";
    case K::LineMissing:
      // An empty line name means that the site needs some line with a modem; otherwise the one
      // particular line it requires is named.
      return site + ": объект не обслуживает ни одна линия этого опросчика" +
             (e.line.empty() ? std::string(" (нужна линия с модемом)") : " (нужна линия " + e.line + ")");
    case K::Stopping: return "Остановка опроса: текущие вызовы завершаются";
    case K::SiteGone:
      // The path tells where the readout went: empty means it stayed in the reception history,
      // otherwise it was set aside in the file named.
      return site + line + ": объект удален из записей, пока его читали; архив" +
             (e.path.empty() ? std::string(" остался в истории приема") : " отложен: " + e.path) +
             "; опрос продолжается";
    case K::SetAside:
      return site + line + ": архив не принят записями и отложен" + (e.path.empty() ? "" : ": " + e.path) + ": " +
             (e.error ? records_msg::ErrorText(*e.error) : "");
    case K::SiteUnfit:
      return site + ": объект не опрашивается, пока его поля не исправлены: " + records_msg::SiteProblemText(e.problem);
  }
  return site;
}

}  // namespace

std::string poll_msg::EventText(const poll::PollEvent& e) { return Oneline(EventWords(e)); }

std::string poll_msg::AlertFailed(const std::string& why) { return "Команда оповещения не выполнена: " + why; }

std::string poll_msg::SecondPoller(const std::string& store) {
  return "Записи " + store +
         " уже опрашивает другой опросчик; с записями в SQLite работает один опросчик (для нескольких нужны записи "
         "в PostgreSQL)";
}

// This and the next three texts are endings for AlertFailed, worded to follow its colon; the
// feminine forms agree with "Команда" there.
std::string poll_msg::AlertExitCode(int code) { return "код завершения " + std::to_string(code); }
std::string poll_msg::AlertSignal(int signal) { return "прервана сигналом " + std::to_string(signal); }
std::string poll_msg::AlertTimedOut(int seconds) {
  return "не завершилась за " + std::to_string(seconds) + " с";
}
std::string poll_msg::AlertStopped() { return "прервана остановкой опроса"; }

std::string poll_msg::AlertOutput(const std::string& text, size_t shown, size_t total) {
  // The text arrives already cut to `shown` bytes; nothing is shortened here. The note in
  // parentheses appears only when output was left out, and it counts bytes, not characters.
  std::string s = "Команда оповещения вывела: " + text;
  if (shown < total)
    s += " … (показаны первые " + std::to_string(shown) + " байт из " + std::to_string(total) + ")";
  return s;
}

std::string poll_msg::AlertsDropped(size_t count) {
  return "Очередь оповещений переполнена: самые старые оповещения пропущены (" + std::to_string(count) + ")";
}

std::string poll_msg::AlertsNotRun(size_t count) {
  return "Опрос остановлен: оповещения из очереди не выполнены (" + std::to_string(count) + ")";
}

// ------------------------------------------------------------- sites

std::string desk_msg::HealthText(SiteHealth h) {
  switch (h) {
    case SiteHealth::PastDeadline: return "срок прошел";
    case SiteHealth::Failing: return "неудачи";
    case SiteHealth::NearDeadline: return "срок близко";
    case SiteHealth::NeverRead: return "не читался";
    case SiteHealth::Ok: return "в порядке";
    case SiteHealth::Disabled: return "не опрашивается";
  }
  return {};
}

// Takes the seconds left until a deadline; a negative number means it has passed. Zero still
// counts as time left and reads "осталось 0 ч 0 мин".
std::string desk_msg::TimeLeft(int64_t s) {
  const bool past = s < 0;
  if (past) s = -s;
  // Both divisions round down after the sign was removed, so leftover seconds are dropped on
  // either side of the deadline: -5400 gives "просрочен на 1 ч 30 мин".
  const long long h = s / 3600, m = s % 3600 / 60;
  // From 48 hours on only whole days are shown: 172799 seconds read "47 ч 59 мин", 172800 read "2
  // сут", and 71 hours are still "2 сут".
  std::string t = h >= 48 ? std::to_string(h / 24) + " сут" : std::to_string(h) + " ч " + std::to_string(m) + " мин";
  return past ? "просрочен на " + t : "осталось " + t;
}

// A modem site is described by its phone, with the city code and port added when given; other
// sites by the port alone. City 12, phone 345 and port COM1 give "тел. (12) 345 через COM1"; a
// missing phone or cable port shows as "-".
std::string desk_msg::LinkText(const records::Site& site) {
  if (site.modem) {
    std::string t = "тел. ";
    if (!site.city.empty()) t += "(" + site.city + ") ";
    t += site.phone.empty() ? std::string("-") : site.phone;
    if (!site.port.empty()) t += " через " + site.port;
    return t;
  }
  return site.port.empty() ? std::string("-") : site.port;
}

std::string desk_msg::LastOutcomeText(const records::SitePollState& st) {
  // Without an attempt the site may still have a readout stored some other way, which counts as
  // read; with neither there is nothing to tell.
  if (!st.lastAttempt) return st.lastReadout ? "прочитан" : "-";
  const records::Attempt& a = *st.lastAttempt;
  // A readout stored after the attempt (from the window, say) is newer news.
  if (a.ok() || (st.lastReadout && *st.lastReadout >= a.ended)) return "прочитан";
  // The worded cause is preferred; the short outcome name appears only when the attempt recorded
  // no cause.
  return a.cause.empty() ? a.outcome : a.cause;
}

std::string desk_msg::NotPolled() { return "не опрашивается"; }
std::string desk_msg::SiteAdded(const std::string& name) { return "Объект «" + name + "» добавлен"; }
std::string desk_msg::SiteChanged(const std::string& name) { return "Объект «" + name + "» изменен"; }
std::string desk_msg::SiteRemoved(const std::string& name) { return "Объект «" + name + "» удален"; }
std::string desk_msg::SitesImported(size_t n) { return "Импортировано объектов: " + std::to_string(n); }

std::string desk_msg::NoPort(const std::string& name) {
  return "У объекта «" + name + "» не указан порт";
}

std::string desk_msg::NotOverModem(int kind) {
  // The kinds are written out here, not taken from ModemKindsText, so a change of modemAllowed in
  // the kinds' table must be repeated in this line.
  return "Прибор вида " + std::to_string(kind) + " не читается через модемы (только 1, 3 и 5)";
}

std::string desk_msg::RemoveQuestion(const std::string& name) { return "Удалить объект «" + name + "»?"; }

std::string desk_msg::RemoveWithRecordsQuestion(const std::string& name) {
  return "У объекта «" + name + "» есть принятые архивы. Удалить объект вместе с архивами и всеми его записями? "
         "Их нельзя будет восстановить.";
}

std::string desk_msg::LineBusy() { return "Линия занята: дождитесь окончания приема или отмените его"; }

std::string desk_msg::SiteNotReadable(const std::string& name, const records::SiteProblem& problem) {
  return "Объект «" + name + "» не прочитать: " + records_msg::SiteProblemText(problem) + "; исправьте объект";
}

std::string desk_msg::ReadoutStored(const std::string& name, const records::StoreResult& r,
                                    std::optional<int> expectedCode) {
  std::string s = "Записи объекта «" + name + "»: " +
                  (r.alreadyStored ? records_msg::AlreadyStored() : records_msg::Stored(r.newEntries, r.conflicts));
  // The warning needs both the flag and an expected code, since OtherInstrument names the two
  // codes side by side.
  if (r.otherInstrument && expectedCode) s += "; " + records_msg::OtherInstrument(*expectedCode, r.idCode);
  return s;
}

std::string desk_msg::NoRecordsYet(const std::string& location) {
  return "Объектов пока нет.\n\n"
         "Объект — место, где стоит прибор: вид прибора, порт или телефон, расписание опроса. "
         "Каждый архив, принятый с объекта, ложится в его записи: часы и сутки сводятся в один ряд без "
         "повторов, пропуски видны, а опросчик (kvarol232-cli poll) читает объекты раньше, чем прибор "
         "забудет данные.\n\n"
         "Добавьте объект кнопкой «Добавить…» или загрузите таблицу объектов кнопкой «Импорт…». "
         "Записи будут храниться в " + location + ".";
}

std::string desk_msg::Loading() { return "Чтение записей…"; }

std::string desk_msg::SitesExported(size_t count, const std::string& path) {
  return "Объекты (" + std::to_string(count) + ") записаны в «" + path + "»";
}

std::string desk_msg::Reading(const std::string& name) { return "Прием с объекта «" + name + "»…"; }

std::string desk_msg::NotRead(const std::string& name, const std::string& why) {
  return "Объект «" + name + "» не прочитан" + (why.empty() ? std::string() : ": " + why);
}
std::string desk_msg::BadDailyWindow() { return "Окно опроса: нужно ЧЧ:ММ-ЧЧ:ММ, например 01:00-05:00"; }

std::string desk_msg::FileNotWritten(const std::string& path, const std::string& why) {
  return "Не удается записать файл «" + path + "»: " + why;
}

std::string desk_msg::SitesCount(size_t shown, size_t all) {
  // Equal counts mean that nothing is filtered out, so one number is enough: 10 and 10 give
  // "Объектов: 10", 3 and 10 give "Показано объектов: 3 из 10".
  return shown == all ? "Объектов: " + std::to_string(all)
                      : "Показано объектов: " + std::to_string(shown) + " из " + std::to_string(all);
}

const char* desk_msg::ColumnTitle(DeskColumn column) {
  switch (column) {
    case DeskColumn::Health: return "Состояние";
    case DeskColumn::Name: return "Объект";
    case DeskColumn::Kind: return "Прибор";
    case DeskColumn::Link: return "Связь";
    case DeskColumn::LastGood: return "Прочитан";
    case DeskColumn::NextDue: return "Следующий опрос";
    case DeskColumn::Deadline: return "Срок";
    case DeskColumn::Failures: return "Неудач подряд";
    case DeskColumn::LastOutcome: return "Последний итог";
  }
  return "";
}

std::string desk_msg::ClockAhead(const std::string& name) {
  return "Объект «" + name + "»: время приема или попытки позже текущего — часы компьютера уходили вперед";
}

const char* desk_msg::PollerStateText(PollerState state) {
  switch (state) {
    case PollerState::Running: return "работает";
    case PollerState::Silent: return "молчит";
    case PollerState::Stopped: return "остановлен";
  }
  return "";
}

std::string desk_msg::BusyLines(size_t busy, size_t all) {
  return "занято линий " + std::to_string(busy) + " из " + std::to_string(all);
}

std::string desk_msg::PollersHeader() {
  // Seven titles separated by tabs; the rows printed under them must keep this order and number of
  // columns.
  return "Опросчик\tКомпьютер\tПроцесс\tЗапущен\tПоследний сигнал\tСостояние\tЛинии";
}

// Describes one attempt by itself, so unlike LastOutcomeText it ignores readouts stored later. The
// outcome name follows the cause in parentheses, as in "номер занят (busy)", and stands alone when
// there is no cause.
std::string desk_msg::AttemptOutcomeText(const records::Attempt& a) {
  if (a.ok()) return "прочитан";
  return a.cause.empty() ? a.outcome : a.cause + " (" + a.outcome + ")";
}

std::string desk_msg::AttemptsHeader() {
  // Seven tab-separated titles here too; a row of the attempts list has to follow the same order.
  return "Начало\tКонец\tЛиния\tОпросчик\tИтог\tБайт\tЖурнал обмена";
}

}  // namespace kvarol

namespace kvarol {

const char* chart_msg::StateWords(records::SlotState state) {
  using records::SlotState;
  switch (state) {
    case SlotState::Measured: return "измерено";
    case SlotState::Conflict: return "расхождение";
    case SlotState::Off: return "прибор выключен";
    case SlotState::Empty: return "прибор не записал";
    case SlotState::Lost: return "потеряно";
    case SlotState::Unread: return "не считано";
  }
  return "";
}

std::string chart_msg::TimeColumn(bool hourly) { return hourly ? "Дата-Время" : "Дата"; }
std::string chart_msg::ValueColumn(const std::string& unit) { return "Значение, " + unit; }
std::string chart_msg::IncrementColumn(const std::string& unit) { return "Приращение, " + unit; }

// `samples` is tested first and outweighs `level`; `hourly` matters only when neither is set and
// chooses between the flow per hour and per day.
std::string chart_msg::QuantityTitle(bool level, bool samples, bool hourly, const std::string& unit) {
  if (samples) return "Расход, " + unit;
  if (level) return "Уровень, " + unit;
  return std::string(hourly ? "Расход за час, " : "Расход за сутки, ") + unit;
}

// Joins the known parts of a slot and leaves out empty ones, while the state is shown in each
// case. With increment 12, value 340 and unit м³ a measured flow slot reads "расход 12 м³; счетчик
// 340 м³; измерено" after its time.
std::string chart_msg::SlotStatus(const SlotLine& l) {
  std::string s = l.time + ": ";
  // The same `value` field is the level itself in a level slot but the counter reading in a flow
  // slot, so `level` decides which label it gets.
  if (l.level && !l.value.empty()) s += "уровень " + l.value + " " + l.unit + "; ";
  if (!l.level && !l.increment.empty()) s += "расход " + l.increment + " " + l.unit + "; ";
  if (!l.level && !l.value.empty()) s += "счетчик " + l.value + " " + l.unit + "; ";
  s += StateWords(l.state);
  // The other values and the deadline come after the state because they qualify it; each appears
  // only when the caller has filled it.
  if (!l.others.empty()) s += " (другое значение " + l.others + ")";
  if (!l.deadline.empty()) s += " (считать до " + l.deadline + ")";
  return s;
}

std::string chart_msg::SampleStatus(const std::string& time, int series, const std::string& flow,
                                    const std::string& unit) {
  return time + ": серия " + std::to_string(series) + ", расход " + flow + " " + unit;
}

std::string chart_msg::Loading(const std::string& site) { return "Чтение записей объекта «" + site + "»…"; }
std::string chart_msg::NoRecords(const std::string& site) { return "У объекта «" + site + "» нет записей"; }
std::string chart_msg::ChartTitle(const std::string& site, const std::string& quantity, const std::string& from,
                                  const std::string& to) {
  return "«" + site + "» — " + quantity + ", с " + from + " по " + to;
}

}  // namespace kvarol
