#include "app/messages.h"

namespace kvarol {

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
    case Status::NoReport: return file_msg::kNoReport;
    case Status::FileError: return "Ошибка при работе с файлом";
    case Status::CallTimeout: return "Соединение не установлено за отведенное время";
  }
  return "";
}

std::string OutcomeText(const Outcome& outcome) {
  if (outcome.status == Status::FileError && !outcome.cause.empty()) return outcome.cause;
  std::string text = MessageText(outcome.status);
  const bool withCause = outcome.status == Status::OpenFailed || outcome.status == Status::TerminalOpenFailed;
  if (withCause && !outcome.cause.empty()) text += "\n(" + outcome.cause + ")";
  return text;
}

const char* QuestionText(Question question) {
  switch (question) {
    case Question::NoDialTone: return "Нет гудка. Повторить набор?";
    case Question::NoAnswer: return "Удаленный модем не отвечает. Повторить вызов?";
    case Question::NoCarrier: return "Разрыв соединения. Повторить вызов?";
    case Question::Corrupt: return "Принятые данные искажены. Повторить запрос?";
  }
  return "";
}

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
  return "Файл " + path + " слишком велик: открываются текстовые файлы до 16 МБ";
}

std::string file_msg::SettingsFileKept(const std::string& path) {
  return "файл настроек " + path + " не перезаписан: при запуске его не удалось прочитать";
}

std::string HistoryFailedText(const std::string& cause) {
  return "Архив принят, но не сохранен в истории приема: " + cause;
}

}  // namespace kvarol
