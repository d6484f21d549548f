// Every text the program shows an operator about the line and the files:
// the message of each outcome, the questions of a call and the status
// line. One table, in Russian, as the instruments' software has always
// worded them.
#pragma once

#include <cstdint>
#include <string>

#include "files/cause.h"
#include "app/site_desk.h"
#include "records/sql_db.h"
#include "serial/status.h"

namespace kvarol {

namespace poll {
struct PollEvent;
}

// A system error (errno, or kNotRegularFile) as an operator reads it, in
// Russian; the system's own words for one the table does not name.
std::string SystemErrorText(int err);

// A cause as an operator reads it; empty for no cause.
std::string CauseText(const Cause& cause);

// The message box text of a status; empty for statuses that show none
// (Ok, GaveUp, Cancelled).
const char* MessageText(Status status);

// The message box text of an outcome: the status's text, with the cause
// beside it where it helps an operator (why a port would not open); a
// file error is its cause.
std::string OutcomeText(const Outcome& outcome);

// The question's text (caption "Подтверждение", Yes and No).
const char* QuestionText(Question question);

// The status line's text; `poll` numbers the adapter poll being answered.
std::string NoticeText(LineNotice notice, int poll = 0);

// A readout whose history could not be written (the readout itself is
// done): the cause in Russian after the message.
std::string HistoryFailedText(const std::string& cause);

// Messages of the file commands.
namespace file_msg {
inline constexpr const char* kNoMemory = "Мало памяти";
inline constexpr const char* kBadFile = "Ошибка при выборе файла";
inline constexpr const char* kNoReport = "Для выбранного прибора отчет не составляется";
inline constexpr const char* kTraceFailed = "Не удается записать журнал обмена";
// A line typed in the modem programming dialog after another command has
// taken the port its check opened.
inline constexpr const char* kTerminalLineTaken =
    "Порт занят другой командой после проверки модема; откройте настройку модема снова";
inline constexpr const char* kWorkingFile = "Нельзя сохранить файл поверх рабочего файла программы";
// A second program started in a directory where one already runs.
inline constexpr const char* kAlreadyRunning = "Программа уже запущена в этой папке";
// A text file beyond what the text window opens.
std::string TextFileTooLarge(const std::string& path);
// A settings file that could not be read at the start, left alone at exit.
std::string SettingsFileKept(const std::string& path);
}  // namespace file_msg

// Messages of the records and of the tool's records and sites commands.
namespace records_msg {
// A failure of the store; `store` names the store for a statement it
// refused (the error itself does not know it).
std::string ErrorText(const records::RecordsError& error, const std::string& store = {});
std::string SiteProblemText(const records::SiteProblem& problem);
std::string CsvProblemText(const records::CsvProblem& problem);
// Per file of `records import`.
std::string Stored(long entries, long conflicts);
std::string AlreadyStored();
std::string OtherInstrument(int expected, int got);
// A readout taken from the line that the records could not keep.
std::string ReadoutKeptOutsideRecords(const std::string& where);
// A date option outside the dates the records take (records_time.h).
std::string DateOutOfRange(const std::string& option, const std::string& text);
}  // namespace records_msg

// Messages of the unattended poller: the journal's lines and the words an
// attempt is kept with.
namespace poll_msg {
// An attempt's outcome in words (one line): the outcome's message; a call
// given up is named by the question nobody was there to answer.
std::string AttemptText(const std::string& outcomeName, const Outcome& outcome);
// One line of the journal for the event, without its time.
std::string EventText(const poll::PollEvent& event);
// "HH:MM" today, else "YYYY-MM-DD HH:MM".
std::string WhenText(int64_t at, int64_t now);
// The alert command failed: its exit status (or the signal), or why it
// could not be run.
std::string AlertFailed(const std::string& why);
// Another poller holds records in SQLite.
std::string SecondPoller(const std::string& store);
// The why of AlertFailed: the command's exit status, the signal that ended
// it, the limit it ran past (killed with whatever it started), the stop of
// the poller that ended it.
std::string AlertExitCode(int code);
std::string AlertSignal(int signal);
std::string AlertTimedOut(int seconds);
std::string AlertStopped();
// What the alert command printed, on one line: its first bytes (`shown`
// of `total`).
std::string AlertOutput(const std::string& text, size_t shown, size_t total);
// The queue of alerts was full: this many of the oldest were dropped.
std::string AlertsDropped(size_t count);
// The poller stopped with this many alerts waiting: they were not run.
std::string AlertsNotRun(size_t count);
}  // namespace poll_msg

// Messages of the sites: the window's table and dialogs, and the
// command-line tool's `sites` (the same words for the same deeds).
namespace desk_msg {
std::string HealthText(SiteHealth health);
// "осталось 5 ч 20 мин", "просрочен на 3 сут".
std::string TimeLeft(int64_t seconds);
// The port, or the telephone number with its city code.
std::string LinkText(const records::Site& site);
// The last attempt in words: read, or why not.
std::string LastOutcomeText(const records::SitePollState& state);
std::string NotPolled();
std::string SiteAdded(const std::string& name);
std::string SiteChanged(const std::string& name);
std::string SiteRemoved(const std::string& name);
std::string SitesImported(size_t count);
// The site has no port to read it through.
std::string NoPort(const std::string& name);
// The site is reached by modem, which its instrument kind does not allow.
std::string NotOverModem(int kind);
std::string RemoveQuestion(const std::string& name);
// Asked after the store refused to remove a site that has readouts.
std::string RemoveWithRecordsQuestion(const std::string& name);
// "Прочитать сейчас" while a job holds the line.
std::string LineBusy();
// "Прочитать сейчас" on a stored site the sites' check refuses (a store of
// an older program): why, and that the site wants editing first.
std::string SiteNotReadable(const std::string& name, const records::SiteProblem& problem);
// The readout is in the records.
std::string ReadoutStored(const std::string& name, const records::StoreResult& result, std::optional<int> expectedCode);
// The window with no store yet: how sites are added and what they bring.
std::string NoRecordsYet(const std::string& location);
std::string Loading();
std::string SitesExported(size_t count, const std::string& path);
// "Прочитать сейчас": under way, and ended without a readout.
std::string Reading(const std::string& name);
std::string NotRead(const std::string& name, const std::string& why);
std::string BadDailyWindow();
// A file the sites' table or a chart was to be written to.
std::string FileNotWritten(const std::string& path, const std::string& why);
std::string SitesCount(size_t shown, size_t all);
// The caption of a column of the sites' table.
const char* ColumnTitle(DeskColumn column);
// `sites status`: the site carries a stamp (a readout, an attempt) after
// now: the computer's clock ran ahead when it was made.
std::string ClockAhead(const std::string& name);
// The pollers (`pollers`): how one fares, how many of its lines are busy,
// and the captions of the listing.
const char* PollerStateText(PollerState state);
std::string BusyLines(size_t busy, size_t all);
std::string PollersHeader();
// A site's attempts (`sites attempts`): the outcome of one in words, and
// the captions of the listing.
std::string AttemptOutcomeText(const records::Attempt& attempt);
std::string AttemptsHeader();
}  // namespace desk_msg

namespace records {
enum class SlotState;
}

// Messages of a site's record: the states of its slots, the columns of
// its series tables (the tool's `records series` and the chart's export),
// and the chart window's titles and status line.
namespace chart_msg {
// A slot's state in words: "измерено", "расхождение", "прибор выключен", ...
const char* StateWords(records::SlotState state);
// The columns of the hourly and daily tables and of the samples table.
std::string TimeColumn(bool hourly);
std::string ValueColumn(const std::string& unit);
std::string IncrementColumn(const std::string& unit);
inline constexpr const char* kStateColumn = "Состояние";
inline constexpr const char* kDeadlineColumn = "Срок";
inline constexpr const char* kOtherValueColumn = "Другое значение";
inline constexpr const char* kSampleTimeColumn = "Дата-Время";
inline constexpr const char* kSeriesColumn = "Серия";
inline constexpr const char* kFlowColumn = "Средний расход, куб.м/ч";
// What the bars of a chart are, with their unit: "Расход за час, м3",
// "Уровень, м", "Расход, м3/ч" (the portable flowmeter's samples).
std::string QuantityTitle(bool level, bool samples, bool hourly, const std::string& unit);
// The status line under the cursor: the slot's time, what was measured
// (the consumption and the counter, or the level), its state, and the
// other values of a conflict or the deadline of an unread one. Values come
// formatted.
struct SlotLine {
  std::string time;
  bool level = false;
  std::string value, increment, unit;  // empty: none
  records::SlotState state{};
  std::string others;    // a conflict's other values, joined
  std::string deadline;  // an unread slot's
};
std::string SlotStatus(const SlotLine& line);
std::string SampleStatus(const std::string& time, int series, const std::string& flow, const std::string& unit);
std::string Loading(const std::string& site);
std::string NoRecords(const std::string& site);
// The chart's title: the site, what the bars are and the range shown.
std::string ChartTitle(const std::string& site, const std::string& quantity, const std::string& from,
                       const std::string& to);
}  // namespace chart_msg

}  // namespace kvarol
