/*
 * Shows the sites of the records store as a filtered table and runs the operator's commands on
 * them. SitesModel holds the rows and the indexes of those that pass the filter. SitesWindow hands
 * store work to a background thread through OnStore(), and its endings update the widgets. The two
 * sides share results through shared pointers that the work fills before the ending reads them.
 * While the window is visible a timer calls Refresh(), and commands that change the store call it
 * when they are done. Model resets drop the table's selection, so it is carried over by site name.
 */
#include "ui/sites_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "app/messages.h"
#include "app/readout_history.h"
#include "app/run_state.h"
#include "files/file_io.h"
#include "poll/poll_clock.h"
#include "records/site_csv.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/series_chart_window.h"
#include "ui/site_dialog.h"

namespace kvarol {

// ------------------------------------------------------------- the model

void SitesModel::SetRows(std::vector<DeskRow> rows) {
  // Both rows_ and shown_ change inside one reset, because shown_ holds indexes into rows_ and a
  // view reading between the two would follow old indexes.
  beginResetModel();
  rows_ = std::move(rows);
  Select();
  endResetModel();
}

void SitesModel::SetFilter(const std::string& filter) {
  // An unchanged filter must not reset the model, since a reset costs the view its selection.
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  Select();
  endResetModel();
}

// Keeps the order of rows_: if rows 1 and 3 of four match, shown_ becomes {1, 3}, and table row 1
// is then rows_[3].
void SitesModel::Select() {
  shown_.clear();
  for (size_t i = 0; i < rows_.size(); ++i)
    if (DeskRowMatches(rows_[i], filter_)) shown_.push_back(static_cast<int>(i));
}

// Takes a row of the table, not of rows_, and gives null outside the shown range, including the -1
// of an invalid index. The pointer lasts only until the next SetRows().
const DeskRow* SitesModel::RowAt(int row) const {
  return row >= 0 && row < int(shown_.size()) ? &rows_[size_t(shown_[size_t(row)])] : nullptr;
}

// Gives the table row, or -1 when the site is gone or hidden by the filter.
int SitesModel::RowOf(const std::string& name) const {
  for (size_t i = 0; i < shown_.size(); ++i)
    if (rows_[size_t(shown_[i])].site.name == name) return static_cast<int>(i);
  return -1;
}

// The other states give an invalid colour, which data() turns into an empty value so that the view
// paints its usual background.
QColor SitesModel::HealthColor(SiteHealth health) {
  switch (health) {
    case SiteHealth::PastDeadline: return QColor(255, 160, 160);  // red
    case SiteHealth::Failing: return QColor(255, 200, 130);       // orange
    case SiteHealth::NearDeadline: return QColor(255, 240, 150);  // yellow
    default: return QColor();
  }
}

// A flat table: cells have no children, so a valid parent must report zero rows and columns.
int SitesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

int SitesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kDeskColumnCount; }

QVariant SitesModel::data(const QModelIndex& index, int role) const {
  const DeskRow* r = RowAt(index.row());
  if (!r || index.column() < 0 || index.column() >= kDeskColumnCount) return {};
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(r->cells[index.column()]);
    case Qt::BackgroundRole: {
      const QColor c = HealthColor(r->health);
      return c.isValid() ? QVariant(c) : QVariant();
    }
    case Qt::ForegroundRole:
      return r->health == SiteHealth::Disabled ? QVariant(QColor(Qt::darkGray)) : QVariant();
    case Qt::TextAlignmentRole:
      return index.column() == int(DeskColumn::Failures) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default: return {};
  }
}

QVariant SitesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers and the other roles are left to the base class.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return section >= 0 && section < kDeskColumnCount ? QString::fromUtf8(desk_msg::ColumnTitle(DeskColumn(section)))
                                                    : QVariant();
}

// ------------------------------------------------------------- the store

// The store as the store's thread holds it: opened at first use, dropped
// after a failure so that the next use opens it again; and the states it
// last gave, to see whether anything changed.
struct SitesWindow::Store {
  std::string location;
  std::unique_ptr<records::RecordsStore> store;
  std::vector<records::SitePollState> last;
  // No real minute equals -1, so the first read counts as changed even when the store has no sites
  // and the states match the empty list.
  records::Minutes lastMinute = -1;

  // A store already open, or one on a PostgreSQL server, counts as existing without a look at the
  // disk. For a file the error code form is used, so a path that cannot be examined counts as
  // missing instead of throwing.
  bool Exists() const {
    if (store || records::IsPostgresLocation(location)) return true;
    std::error_code ec;
    return std::filesystem::exists(location, ec);
  }
};

SitesWindow::SitesWindow(MainWindow& main, WindowDialogs& dialogs, PrinterHub* printers, QWidget* parent)
    : QWidget(parent, Qt::Window),
      main_(main),
      dialogs_(dialogs),
      printers_(printers),
      location_(records::DefaultRecordsLocation()),
      store_(std::make_shared<Store>()) {
  // The location is copied into the shared state so that the background work need not touch the
  // window's members.
  store_->location = location_;
  setObjectName(QStringLiteral("SitesWindow"));
  setWindowTitle(QStringLiteral("Объекты"));
  resize(1100, 520);

  auto button = [this](const char* name, const char* caption, void (SitesWindow::*slot)()) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  add_ = button("addSite", "Добавить…", &SitesWindow::AddSite);
  edit_ = button("editSite", "Изменить…", &SitesWindow::EditSite);
  remove_ = button("removeSite", "Удалить", &SitesWindow::RemoveSite);
  import_ = button("importSites", "Импорт…", &SitesWindow::ImportSites);
  export_ = button("exportSites", "Экспорт…", &SitesWindow::ExportSites);
  readNow_ = button("readNow", "Прочитать сейчас", &SitesWindow::ReadNow);
  chart_ = button("siteChart", "Ряд…", &SitesWindow::OpenChart);

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("sitesFilter"));
  filter_->setPlaceholderText(QStringLiteral("Фильтр: имя, порт, состояние…"));
  filter_->setClearButtonEnabled(true);
  // The selected name is taken before the filter resets the model and looked up again after it. If
  // the filter hides that site, nothing is selected and the buttons follow.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    const std::string keep = SelectedName();
    model_.SetFilter(text.toStdString());
    if (!keep.empty()) SelectSite(keep);
    ShowCount();
    UpdateButtons();
  });

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("sitesTable"));
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->horizontalHeader()->setStretchLastSection(true);
  // Fixed widths: fitting the columns to a thousand rows would hold up
  // every refresh.
  const int widths[kDeskColumnCount] = {130, 170, 80, 190, 125, 125, 290, 110, 200};
  for (int c = 0; c < kDeskColumnCount; ++c) table_->setColumnWidth(c, widths[c]);
  // setModel() gives the view a new selection model, so this connection has to come after it.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SitesWindow::UpdateButtons);
  connect(table_, &QTableView::doubleClicked, this, &SitesWindow::EditSite);

  emptyText_ = new QLabel(this);
  emptyText_->setObjectName(QStringLiteral("sitesEmptyText"));
  emptyText_->setWordWrap(true);
  emptyText_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  emptyText_->setMargin(16);
  emptyText_->setText(QString::fromStdString(desk_msg::NoRecordsYet(location_)));

  pages_ = new QStackedWidget(this);
  pages_->addWidget(emptyText_);
  pages_->addWidget(table_);
  pages_->setCurrentWidget(table_);  // empty until the store has been read

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("sitesStatus"));
  // This text stays until ApplyRows() first runs, unless another message replaces it earlier.
  status_->setText(QString::fromStdString(desk_msg::Loading()));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("sitesCount"));

  auto* top = new QHBoxLayout;
  for (QPushButton* b : {add_, edit_, remove_, import_, export_}) top->addWidget(b);
  top->addSpacing(16);
  top->addWidget(readNow_);
  top->addWidget(chart_);
  top->addSpacing(16);
  top->addWidget(filter_, 1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(pages_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(count_);
  all->addLayout(bottom);

  // Only set up here; showEvent() starts it and hideEvent() stops it, so a hidden window does not
  // keep reading the store.
  timer_ = new QTimer(this);
  timer_->setInterval(5000);
  connect(timer_, &QTimer::timeout, this, &SitesWindow::Refresh);
  UpdateButtons();
}

SitesWindow::~SitesWindow() = default;

void SitesWindow::SetRefreshInterval(int ms) { timer_->setInterval(ms); }

// The page on top is the only record of this state; UpdateButtons() asks it as well.
bool SitesWindow::ShowsEmptyText() const { return pages_->currentWidget() == emptyText_; }

void SitesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_->start();
  // Reads at once rather than leaving the operator to wait for the first tick.
  Refresh();
}

void SitesWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

// Runs `work` on the store's thread, then `done` whether or not the work succeeded. With `create`
// a missing store is made; without it `work` receives null when there is none, so it must test for
// that. A RecordsError becomes a message, and `done` has to learn of success through a flag that
// the work sets as its last step.
void SitesWindow::OnStore(bool create, std::function<void(records::RecordsStore*)> work, std::function<void()> done,
                          bool quiet) {
  // The work holds its own share of the store, so the store outlives the window if a job is still
  // running.
  auto store = store_;
  auto failure = std::make_shared<std::string>();
  QPointer<SitesWindow> self(this);
  work_.Run(
      [store, create, work = std::move(work), failure] {
        try {
          if (!store->store && (create || store->Exists()))
            store->store = records::RecordsStore::Open(
                store->location, create ? records::OpenMode::Create : records::OpenMode::Existing);
          work(store->store.get());
        } catch (const records::RecordsError& e) {
          *failure = records_msg::ErrorText(e, store->store ? store->store->Where() : store->location);
          // Done after the message is made, which still asks the open store where it is. With the
          // remembered states cleared, the next read that finds sites differs from them and
          // redraws the table.
          store->store.reset();
          store->last.clear();
        }
      },
      [self, failure, quiet, done = std::move(done)] {
        if (!self) return;
        // The failure is told before done() runs, so an ending can replace the status text with
        // its own, as ReadEnded() does.
        if (!failure->empty()) self->StoreFailed(*failure, quiet);
        if (done) done();
      });
}

void SitesWindow::StoreFailed(const std::string& text, bool quiet) {
  ShowStatus(text);
  if (!quiet) dialogs_.Error(this, QString::fromStdString(text));
}

// At most one refresh runs at a time. Calls made meanwhile only set refreshAgain_, so three ticks
// during a slow read lead to one more read, not three.
void SitesWindow::Refresh() {
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refreshing_ = true;
  auto rows = std::make_shared<std::vector<DeskRow>>();
  auto changed = std::make_shared<bool>(false);
  auto exists = std::make_shared<bool>(false);
  auto read = std::make_shared<bool>(false);  // false: the store failed, the rows stay
  auto store = store_;
  OnStore(
      false,
      [store, rows, changed, exists, read](records::RecordsStore* s) {
        *exists = s != nullptr;
        *read = true;
        // Here `read` is true and `exists` false, which the ending takes as no store yet, as
        // opposed to a failed one.
        if (!s) return;
        std::vector<records::SitePollState> states = s->PollStates();
        // One reading of the clock serves both the rows and the minute compared, so the two cannot
        // fall on different sides of a minute.
        const poll::Seconds now = poll::LocalSecondsNow();
        const records::Minutes minute = records::MinutesOf(now);
        // The words of the table change with the store, and with the
        // minute (the time left).
        if (states == store->last && minute == store->lastMinute) return;
        *rows = DeskRows(states, now);
        // Moved only after DeskRows() has used the states; from here on they are what the next
        // read is compared with.
        store->last = std::move(states);
        store->lastMinute = minute;
        *changed = true;
      },
      [this, rows, changed, exists, read] {
        // Cleared before anything else, because the repeated Refresh() below would otherwise just
        // mark itself as waiting.
        refreshing_ = false;
        if (*read && (*changed || !*exists)) ApplyRows(rows, *exists);
        emit refreshed();
        if (refreshAgain_) {
          refreshAgain_ = false;
          Refresh();
        }
      },
      // A refresh that fails says so on the status line only: the window
      // is read again every few seconds, a box each time would bury the
      // operator.
      true);
}

void SitesWindow::ApplyRows(std::shared_ptr<std::vector<DeskRow>> rows, bool exists) {
  if (!exists) {
    pages_->setCurrentWidget(emptyText_);
    ShowCount();
    // Only the loading text is removed; a command's result or a failure already on the line stays
    // readable.
    if (status_->text() == QString::fromStdString(desk_msg::Loading())) status_->clear();
    UpdateButtons();
    return;
  }
  const std::string keep = SelectedName();
  // The rows are moved out of the shared vector, so nothing may read it after this.
  model_.SetRows(std::move(*rows));
  if (!keep.empty()) SelectSite(keep);
  // Decided by all the rows, not the shown ones: a filter that matches nothing leaves an empty
  // table, not the text about having no records.
  pages_->setCurrentWidget(model_.AllCount() > 0 ? static_cast<QWidget*>(table_) : emptyText_);
  ShowCount();
  if (status_->text() == QString::fromStdString(desk_msg::Loading())) status_->clear();
  UpdateButtons();
}

// False means the site is not among the shown rows; the selection is then left as it is.
bool SitesWindow::SelectSite(const std::string& name) {
  const int row = model_.RowOf(name);
  if (row < 0) return false;
  table_->selectRow(row);
  table_->scrollTo(model_.index(row, 0));
  return true;
}

// An empty string stands for no selection, and callers test for it before selecting again.
std::string SitesWindow::SelectedName() const {
  const DeskRow* r = Selected();
  return r ? r->site.name : std::string();
}

// Points into the model's rows, so callers copy what they need before a dialog or a refresh can
// replace them.
const DeskRow* SitesWindow::Selected() const {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : model_.RowAt(rows.front().row());
}

void SitesWindow::UpdateButtons() {
  // The table keeps its selection while the empty page covers it, so the page on top is tested
  // too.
  const bool one = Selected() != nullptr && pages_->currentWidget() == table_;
  for (QPushButton* b : {edit_, remove_, chart_}) b->setEnabled(one);
  // A read in progress blocks a second one, whatever is selected.
  readNow_->setEnabled(one && !reading_);
  export_->setEnabled(model_.AllCount() > 0);
}

void SitesWindow::ShowStatus(const std::string& text) { status_->setText(QString::fromStdString(text)); }

void SitesWindow::ShowCount() {
  count_->setText(QString::fromStdString(desk_msg::SitesCount(model_.ShownCount(), model_.AllCount())));
}

// ------------------------------------------------------------- commands

void SitesWindow::ChangeSites(std::function<void(records::RecordsStore&)> change, std::string doneText) {
  // Set only when `change` returns normally. After an exception it stays false, so the success
  // text is not shown, but the signal and the refresh still follow.
  auto ok = std::make_shared<bool>(false);
  OnStore(
      true,
      [change = std::move(change), ok](records::RecordsStore* s) {
        change(*s);
        *ok = true;
      },
      [this, ok, doneText = std::move(doneText)] {
        if (*ok) ShowStatus(doneText);
        emit storeCommandDone();
        Refresh();
      });
}

void SitesWindow::AddSite() {
  SiteDialog dialog(records::Site{}, true, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The name in the status text comes from the dialog's result, as accept() checked it.
  const records::Site site = dialog.Site();
  ChangeSites([site](records::RecordsStore& s) { s.AddSite(site); }, desk_msg::SiteAdded(site.name));
}

void SitesWindow::EditSite() {
  const DeskRow* r = Selected();
  if (!r) return;
  // A copy, because exec() runs the event loop: the timer may refresh the model meanwhile and
  // leave `r` pointing at rows that are gone.
  const records::Site before = r->site;
  SiteDialog dialog(before, false, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const records::Site site = dialog.Site();
  // The old name finds the site in the store, since the operator may have changed the name in the
  // dialog.
  ChangeSites([before, site](records::RecordsStore& s) { s.UpdateSite(before.name, site); },
              desk_msg::SiteChanged(site.name));
}

void SitesWindow::RemoveSite() {
  const DeskRow* r = Selected();
  if (!r) return;
  // Copied before the question, during which a refresh may replace the rows.
  const std::string name = r->site.name;
  if (!dialogs_.Question(this, QString::fromStdString(desk_msg::RemoveQuestion(name)))) return;
  // A site with readouts is refused by the store; only a second yes
  // removes it with its records.
  auto hasReadouts = std::make_shared<bool>(false);
  auto ok = std::make_shared<bool>(false);
  OnStore(
      true,
      [name, hasReadouts, ok](records::RecordsStore* s) {
        try {
          s->RemoveSite(name, false);
          *ok = true;
        } catch (const records::RecordsError& e) {
          // Only this refusal is handled here, and because it is caught the store stays open.
          // Other errors go on to OnStore(), which reports them and drops the store.
          if (e.failure() != records::Failure::SiteHasReadouts) throw;
          *hasReadouts = true;
        }
      },
      [this, name, hasReadouts, ok] {
        if (*ok) ShowStatus(desk_msg::SiteRemoved(name));
        // Covers both a removal and a failure already reported: either way the command is over.
        if (!*hasReadouts) {
          emit storeCommandDone();
          Refresh();
          return;
        }
        // The second question is asked here in the ending, since the store's thread cannot show
        // dialogs. A refusal has changed nothing, so no refresh follows.
        if (!dialogs_.Question(this, QString::fromStdString(desk_msg::RemoveWithRecordsQuestion(name)))) {
          emit storeCommandDone();
          return;
        }
        // ChangeSites() sends storeCommandDone() itself, so it is not sent here as well.
        ChangeSites([name](records::RecordsStore& s) { s.RemoveSite(name, true); }, desk_msg::SiteRemoved(name));
      });
}

void SitesWindow::ImportSites() {
  const std::string path = dialogs_.ChooseFile(FileDialogKind::ImportSites, this);
  if (path.empty()) return;
  // The table is read and checked on the store's thread too (it may be
  // large, or on a slow disk); the store is opened only for a good one.
  auto parsed = std::make_shared<records::SitesCsvParse>();
  auto problem = std::make_shared<std::string>();
  QPointer<SitesWindow> self(this);
  // Goes straight to the worker instead of through OnStore(), because a bad table must not cause a
  // store to be created.
  work_.Run(
      [path, parsed, problem] {
        *parsed = records::ReadSitesCsv(path);
        // A file that could not be read and a table with a bad line have different texts; at most
        // one of them is set, and an empty text means the table is good.
        if (parsed->read.failed()) *problem = CauseText(parsed->read);
        else if (!parsed->ok()) *problem = records_msg::CsvProblemText(parsed->error);
      },
      [self, parsed, problem] {
        if (!self) return;
        if (!problem->empty()) {
          self->dialogs_.Error(self, QString::fromStdString(*problem));
          emit self->storeCommandDone();
          return;
        }
        const records::SitesCsvParse table = *parsed;
        // The two flags are true when the table lacks the schedule or the enabled column, so the
        // store can tell a missing column from a value given in it.
        self->ChangeSites(
            [table](records::RecordsStore& s) { s.ImportSites(table.sites, !table.hasSchedule, !table.hasEnabled); },
            desk_msg::SitesImported(table.sites.size()));
      });
}

void SitesWindow::ExportSites() {
  const std::string path = dialogs_.ChooseFile(FileDialogKind::ExportSites, this);
  if (path.empty()) return;
  auto written = std::make_shared<Cause>();
  auto ran = std::make_shared<bool>(false);
  OnStore(
      false,
      [path, written, ran](records::RecordsStore* s) {
        // With no store there is nothing to write; `ran` stays false and the ending shows neither
        // success nor a file error.
        if (!s) return;
        *written = WriteFileAtomically(path, records::SitesToCsv(s->Sites()));
        *ran = true;
      },
      [this, path, written, ran] {
        // Three outcomes: a failed write is an error; a write with a cause that is not a failure
        // counts as exported, and the cause is shown after it; an empty cause is plain success.
        if (*ran && written->failed()) {
          dialogs_.Error(this, QString::fromStdString(desk_msg::FileNotWritten(path, CauseText(*written))));
        } else if (*ran) {
          ShowStatus(desk_msg::SitesExported(model_.AllCount(), path));
          if (!written->empty()) dialogs_.Error(this, QString::fromStdString(CauseText(*written)));
        }
        emit storeCommandDone();
      });
}

// The tests go from the plainest to the fullest, so a missing port or a forbidden modem gets its
// own text before the general check. The line is asked for only when all have passed.
void SitesWindow::ReadNow() {
  const DeskRow* r = Selected();
  if (!r || reading_) return;
  const records::Site site = r->site;
  if (site.port.empty()) {
    dialogs_.Error(this, QString::fromStdString(desk_msg::NoPort(site.name)));
    return;
  }
  if (site.modem && !ModemAllowedForKind(site.kind)) {
    dialogs_.Error(this, QString::fromStdString(desk_msg::NotOverModem(site.kind)));
    return;
  }
  // A site an older program stored that the sites' check refuses now (a
  // number no modem dials, a port no line has): not dialled.
  if (const records::SiteProblem p = records::CheckSite(site); !p.empty()) {
    dialogs_.Error(this, QString::fromStdString(desk_msg::SiteNotReadable(site.name, p)));
    return;
  }
  // The read may end after the window has been closed and destroyed; the callback then does
  // nothing.
  QPointer<SitesWindow> self(this);
  const bool started = main_.ReadSite(site, [self, site](const Outcome& outcome, const std::vector<uint8_t>& file) {
    if (self) self->ReadEnded(site, outcome, file);
  });
  if (!started) {
    dialogs_.Error(this, QString::fromStdString(desk_msg::LineBusy()));
    return;
  }
  // Set only once the line has been taken, so a refusal above leaves the button usable.
  // ReadEnded() clears it on both of its paths.
  reading_ = true;
  UpdateButtons();
  ShowStatus(desk_msg::Reading(site.name));
}

void SitesWindow::ReadEnded(const records::Site& site, const Outcome& outcome, const std::vector<uint8_t>& file) {
  // An empty file means that nothing was read, so the store is not touched. The reason is added
  // only when the outcome is not a success.
  if (file.empty()) {
    reading_ = false;
    UpdateButtons();
    ShowStatus(desk_msg::NotRead(site.name, outcome.ok() ? std::string() : OutcomeText(outcome)));
    emit readNowDone();
    return;
  }
  auto result = std::make_shared<records::StoreResult>();
  auto ok = std::make_shared<bool>(false);
  OnStore(
      true,
      [site, file, result, ok](records::RecordsStore* s) {
        // One value is passed for both times, so they cannot differ by a minute.
        const records::Minutes now = records::MinutesOf(poll::LocalSecondsNow());
        *result = s->StoreReadout(site, file, site.port, now, now);
        *ok = true;
      },
      [this, site, result, ok] {
        // Cleared only after the store's work, so that a new read cannot start while this readout
        // is still being stored.
        reading_ = false;
        UpdateButtons();
        if (*ok) {
          ShowStatus(desk_msg::ReadoutStored(site.name, *result, site.idCode));
        } else {
          // Replaces the store's failure text on the status line, telling the operator where the
          // readout is kept instead.
          ShowStatus(records_msg::ReadoutKeptOutsideRecords(HistoryFolder()));
        }
        emit readNowDone();
        Refresh();
      });
}

void SitesWindow::OpenChart() {
  const DeskRow* r = Selected();
  if (!r || !printers_) return;
  // Made at first use and reused for later sites. It is also a Qt child of this window, but the
  // member is destroyed before the QWidget base deletes its children, so it goes only once.
  if (!chartWindow_) chartWindow_ = std::make_unique<SeriesChartWindow>(*printers_, dialogs_, this);
  // The chart gets the location and not the open store: it reads the record on a thread of its
  // own, while the store here belongs to this window's worker.
  chartWindow_->ShowSite(location_, r->site);
  chartWindow_->show();
  chartWindow_->raise();
}

}  // namespace kvarol
