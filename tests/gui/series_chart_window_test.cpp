// The chart of a site's record against a real SQLite store filled with the
// readouts of a simulated instrument: loading off the window's thread,
// tables and ranges, the slot under the cursor, zoom and pan by the mouse,
// the CSV export of the shown range, printing to PDF, store errors.
#include "records/model_testing.h"
#include "records/records_store.h"
#include "app/series_chart_data.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include "gui/gui_support.h"
#include "ui/series_chart_window.h"

namespace kvarol {
namespace {

using records::kDay;
using records::kHour;
using records::Minutes;
using records::testing::At;
using records::testing::InstrumentModel;

class SeriesChartWindowTest : public ::testing::Test {
 protected:
  // A flowmeter installed on 1 January, off on the 10th from 01:00 to
  // 04:00, read every morning at 08:30 up to the 20th except on the 14th,
  // 15th and 16th: the hours between the 13th's and the 17th's readouts
  // are lost.
  records::Site StoreFlowmeter(const std::string& name, int kind = 1) {
    InstrumentModel m;
    m.kind = kind;
    m.installed = At("2026-01-01");
    m.offs.push_back({At("2026-01-10T01:00"), At("2026-01-10T04:00")});
    std::vector<Minutes> reads;
    for (int day = 2; day <= 20; ++day)
      if (day < 14 || day > 16) reads.push_back(At("2026-01-01T08:30") + (day - 1) * kDay);
    return StoreSite(name, kind, [&](records::RecordsStore& s, const records::Site& site) {
      for (Minutes r : reads) s.StoreReadout(site, m.FileAt(r), "COM1", r, r);
    });
  }

  records::Site StoreSite(const std::string& name, int kind,
                          const std::function<void(records::RecordsStore&, const records::Site&)>& fill) {
    auto store = records::RecordsStore::Open(location, records::OpenMode::Create);
    records::Site site;
    site.name = name;
    site.kind = kind;
    store->AddSite(site);
    site = store->GetSite(name);
    fill(*store, site);
    return site;
  }

  // The window, shown, with the site loaded.
  void Open(const records::Site& site) {
    window = std::make_unique<SeriesChartWindow>(printers, dialogs);
    window->SetClock([] { return At("2026-01-20T12:00"); });
    window->show();
    bool done = false;
    QObject::connect(window.get(), &SeriesChartWindow::loaded, [&] { done = true; });
    window->ShowSite(location, site);
    EXPECT_TRUE(window->Loading());
    ASSERT_TRUE(WaitUntil([&] { return done; }));
  }

  chart::Rect Plot() const { return ChartPlotRect(window->Canvas()->rect()); }
  // The canvas column in the middle of the time t.
  int XOf(Minutes t, Minutes length = 0) const {
    const chart::Rect p = Plot();
    const chart::TimeRange v = window->View();
    return p.x + int((t + length / 2 - v.from) * p.width / v.Span());
  }

  void MouseTo(int x, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, 100), window->Canvas()->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                  buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window->Canvas(), &e);
  }
  QString StatusAt(Minutes t, Minutes length = kHour) {
    MouseTo(XOf(t, length));
    return window->StatusText();
  }

  TempDir dir;
  std::string location = dir.file("records.sqlite");
  ScriptedDialogs dialogs;
  PdfPrintDialogs prints;
  PrinterHub printers{prints};
  std::unique_ptr<SeriesChartWindow> window;
};

TEST_F(SeriesChartWindowTest, LoadsTheRecordAndSwitchesTablesAndRanges) {
  Open(StoreFlowmeter("Водозабор"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Ряд: Водозабор"));
  ASSERT_NE(window->Record(), nullptr);
  EXPECT_FALSE(window->Loading());
  EXPECT_TRUE(window->TableChooser()->isEnabled());
  EXPECT_TRUE(window->ExportButton()->isEnabled());

  // Every hour from the first one a readout listed (the first readout
  // reached 25 hours back) to the hour of now; the month range shows it
  // all, being shorter than 30 days.
  const chart::TimeRange all{At("2026-01-01T08:00"), At("2026-01-20T13:00")};
  EXPECT_EQ(window->View(), all);
  struct Case {
    int item;
    chart::TimeRange view;
  };
  for (const Case& c : {Case{0, {all.to - kDay, all.to}}, Case{1, {all.to - 7 * kDay, all.to}}, Case{4, all}}) {
    window->ChooseRange(c.item);
    EXPECT_EQ(window->View(), c.view) << c.item;
  }

  window->ChooseTable(1);
  EXPECT_EQ(window->Table(), records::Table::Daily);
  EXPECT_EQ(window->View(), (chart::TimeRange{At("2026-01-01"), At("2026-01-21")}));
  EXPECT_EQ(window->TableChooser()->currentIndex(), 1);
  // A day's status names the day and its consumption: 72 m3 at 3 m3 an hour.
  EXPECT_EQ(StatusAt(At("2026-01-05"), kDay).toStdString(),
            "2026-01-05: расход 72 м3; счетчик 1288 м3; измерено");
}

TEST_F(SeriesChartWindowTest, StatusLineNamesTheSlotUnderTheCursor) {
  Open(StoreFlowmeter("Водозабор"));
  window->SetView({At("2026-01-10"), At("2026-01-17")});
  struct Case {
    const char* at;
    const char* status;
  };
  const Case cases[] = {
      {"2026-01-10T00:00", "2026-01-10 00:00: расход 3 м3; счетчик 1648 м3; измерено"},
      {"2026-01-10T02:00", "2026-01-10 02:00: прибор выключен"},
      // After the switch-on the first hour has a value but no increment.
      {"2026-01-10T04:00", "2026-01-10 04:00: счетчик 1660 м3; измерено"},
      {"2026-01-15T12:00", "2026-01-15 12:00: потеряно"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusAt(At(c.at)).toStdString(), c.status) << c.at;
  MouseTo(Plot().x - 5);  // off the plot: no slot
  EXPECT_EQ(window->StatusText(), QString());

  // The lost stretch is drawn in its colour, the measured hours beside it
  // are not.
  QImage img(window->Canvas()->size(), QImage::Format_RGB32);
  QPainter p(&img);
  window->DrawOn(p, img.rect());
  p.end();
  auto reddish = [&](int x) {
    int n = 0;
    for (int y = Plot().y + 30; y < Plot().Bottom() - 10; ++y) {
      const QColor c = img.pixelColor(x, y);
      n += c.red() > 150 && c.green() < 120 && c.blue() < 120;
    }
    return n;
  };
  EXPECT_GT(reddish(XOf(At("2026-01-15T12:00"))), 5);
  EXPECT_EQ(reddish(XOf(At("2026-01-12T12:00"))), 0);
}

TEST_F(SeriesChartWindowTest, WheelZoomsAroundTheCursorAndDragPans) {
  Open(StoreFlowmeter("Водозабор"));
  window->SetView({At("2026-01-05"), At("2026-01-12")});
  const Minutes anchor = At("2026-01-08T12:00");
  const int x = XOf(anchor);
  QWheelEvent in(QPointF(x, 100), window->Canvas()->mapToGlobal(QPointF(x, 100)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window->Canvas(), &in);
  const chart::TimeRange zoomed = window->View();
  EXPECT_NEAR(double(zoomed.Span()), 0.8 * 7 * kDay, 1.0);
  // The time under the cursor stays under it (within a column).
  EXPECT_NEAR(double(chart::TimeAtX(zoomed, Plot(), x)), double(anchor), double(zoomed.Span()) / Plot().width + 60);

  // Dragging 100 pixels to the left shows later times by as much.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(500, 100), window->Canvas()->mapToGlobal(QPointF(500, 100)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->Canvas(), &press);
  MouseTo(450, Qt::LeftButton);
  MouseTo(400, Qt::LeftButton);
  const Minutes by = 100 * zoomed.Span() / Plot().width;
  EXPECT_EQ(window->View(), (chart::TimeRange{zoomed.from + by, zoomed.to + by}));
  // Never beyond the record.
  MouseTo(-100000, Qt::LeftButton);
  EXPECT_EQ(window->View().to, At("2026-01-20T13:00"));
}

TEST_F(SeriesChartWindowTest, ExportsTheShownRangeAsCsv) {
  Open(StoreFlowmeter("Водозабор"));
  window->SetView({At("2026-01-10T00:00"), At("2026-01-10T03:00")});
  const std::string path = dir.file("chart.csv");
  dialogs.files[FileDialogKind::SaveChartCsv].push_back(path);
  QString error = QStringLiteral("none");
  QObject::connect(window.get(), &SeriesChartWindow::exported, [&](const QString& e) { error = e; });
  window->ExportButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return error != QStringLiteral("none"); }));
  EXPECT_EQ(error, QString());
  // The columns of `records series`, in the Excel form: a BOM, ";", a
  // decimal comma, CR LF.
  EXPECT_EQ(ReadFile(path),
            "\xEF\xBB\xBF"
            "Дата-Время;Значение, м3;Приращение, м3;Состояние;Срок;Другое значение\r\n"
            "2026-01-10T00:00;1648;3;measured;;\r\n"
            "2026-01-10T01:00;;;off;;\r\n"
            "2026-01-10T02:00;;;off;;\r\n");

  // A cancelled dialog writes nothing.
  window->ExportButton()->click();
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(SeriesChartWindowTest, PrintsTheChartToPdf) {
  Open(StoreFlowmeter("Водозабор"));
  // The printer is set to a PDF file first, as "Принтер" does elsewhere.
  prints.nextFile = dir.file("chart.pdf");
  ASSERT_TRUE(prints.PrinterSetup(printers.printer(), nullptr));
  window->PrintButton()->click();
  EXPECT_EQ(prints.prints, 1);
  EXPECT_EQ(ReadFile(prints.nextFile).rfind("%PDF", 0), 0u);
  EXPECT_EQ(PdfPageCount(prints.nextFile), 1);
  EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
}

TEST_F(SeriesChartWindowTest, LevelMeterShowsLevelsWithoutConsumption) {
  Open(StoreFlowmeter("Резервуар", 5));
  EXPECT_TRUE(window->Record()->IsLevel());
  const std::string status = StatusAt(At("2026-01-20T00:00")).toStdString();
  EXPECT_EQ(status.rfind("2026-01-20 00:00: уровень ", 0), 0u) << status;
  EXPECT_EQ(status.find("расход"), std::string::npos) << status;
}

TEST_F(SeriesChartWindowTest, PortableFlowmeterDrawsItsSamples) {
  const records::Site site = StoreSite("Переносной", 4, [](records::RecordsStore& s, const records::Site& portable) {
    ArchiveBuilder b(4);
    b.SetSeries(1, 0, 100.0f, 1, 1, 10, 0);
    const int minutes[4] = {0, 10, 20, 30};
    for (int i = 0; i < 4; ++i) b.SetSample(i, 10.0f * float(i + 1), Stamp{5, 1, 14, minutes[i]});
    b.SetSeriesFirst(2, 65535);
    b.EraseSample(4);
    s.StoreReadout(portable, b.DirectFile(), "COM1", At("2026-01-06"), At("2026-01-06"));
  });
  Open(site);
  EXPECT_FALSE(window->TableChooser()->isEnabled());
  ASSERT_EQ(window->Record()->samples.size(), 4u);
  window->ChooseRange(4);
  EXPECT_EQ(StatusAt(At("2026-01-05T14:10"), 0).toStdString(), "2026-01-05 14:10: серия 1, расход 20 м3/ч");
}

TEST_F(SeriesChartWindowTest, StoreThatCannotBeOpenedIsReported) {
  WriteFile(dir.file("plain"), "not a folder");
  location = dir.file("plain") + "/records.sqlite";
  records::Site site;
  site.name = "Водозабор";
  Open(site);
  EXPECT_EQ(window->Record(), nullptr);
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_EQ(dialogs.errors[0].rfind("Ошибка: не удается открыть записи", 0), 0u) << dialogs.errors[0];
  EXPECT_EQ(window->StatusText().toStdString(), dialogs.errors[0]);
  EXPECT_FALSE(window->PrintButton()->isEnabled());
}

}  // namespace
}  // namespace kvarol
