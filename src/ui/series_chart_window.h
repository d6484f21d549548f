// SeriesChartWindow, "Ряд": a site's whole record as a chart. The record
// is read from the store on a thread of its own and then held by the
// window: bars of the hourly or daily consumption (or the level), the
// slots without a value shaded by their state, marks on conflicts, or the
// flow of a portable flowmeter's samples. The wheel zooms around the
// cursor, a drag pans, the status line names the slot under the cursor;
// the shown range prints, previews and exports to CSV.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/background_work.h"
#include "ui/qt_dispatcher.h"
#include "views/series_chart.h"

class QComboBox;
class QLabel;
class QPainter;
class QPushButton;

namespace kvarol {

namespace records {
struct Site;
enum class Table;
}  // namespace records
struct SiteRecord;
class PrinterHub;
class WindowDialogs;

// What one drawing of the chart needs; printouts keep their own copy.
struct ChartScene {
  std::string title;
  std::shared_ptr<const chart::ChartData> data;
  chart::TimeRange view;
  bool legend = true;  // the states' legend (not for samples)
  bool level = false;  // bars of a level rather than of consumption
};

// The plot's rectangle within the area a chart is drawn into.
chart::Rect ChartPlotRect(const QRect& area);
// Draws the chart (title, axes, shaded stretches, bars or lines, conflict
// marks, legend) into `area` of any painter: the window, an image, a page.
void DrawSeriesChart(QPainter& painter, const QRect& area, const ChartScene& scene);

class SeriesChartWindow : public QWidget {
  Q_OBJECT

 public:
  SeriesChartWindow(PrinterHub& printers, WindowDialogs& dialogs, QWidget* parent = nullptr);
  ~SeriesChartWindow() override;

  // Reads the site's record from the store at `storeLocation` off this
  // thread and shows it; loaded() follows, whatever came of it.
  void ShowSite(const std::string& storeLocation, const records::Site& site);
  // The clock the states are computed at (the local time by default).
  void SetClock(std::function<chart::Minutes()> now) { now_ = std::move(now); }

  bool Loading() const { return loading_; }
  // The record shown; null before it is loaded or when it could not be.
  const SiteRecord* Record() const { return record_.get(); }
  // Why the record could not be read; empty otherwise.
  const QString& LoadError() const { return loadError_; }
  records::Table Table() const { return table_; }
  chart::TimeRange View() const { return view_; }
  void SetView(chart::TimeRange view);
  QString StatusText() const;
  ChartScene Scene() const;
  // One drawing of the chart as the canvas shows it, on any painter.
  void DrawOn(QPainter& painter, const QRect& area) const;

  QComboBox* TableChooser() const { return tableChooser_; }
  QComboBox* RangeChooser() const { return rangeChooser_; }
  QWidget* Canvas() const { return canvas_; }
  QLabel* StatusLine() const { return status_; }
  QPushButton* PrintButton() const { return printButton_; }
  QPushButton* PreviewButton() const { return previewButton_; }
  QPushButton* ExportButton() const { return exportButton_; }

 signals:
  void loaded();
  // An export has ended; `error` is empty, or what the operator was told.
  void exported(const QString& error);

 public slots:
  void Print();
  void PreviewPrint();
  void ExportCsv();
  // The choosers' items: hours or days; a day, a week, a month, a year or
  // all of it.
  void ChooseTable(int index);
  void ChooseRange(int index);

 private:
  friend class ChartCanvas;
  void Loaded(std::shared_ptr<SiteRecord> record, const QString& error);
  void Rebuild();
  // The canvas's events, in its coordinates.
  void PointAt(int x);
  void ZoomAt(int x, double factor);
  void DragFrom(int x);
  void DragTo(int x);
  chart::Minutes MinSpan() const;

  PrinterHub& printers_;
  WindowDialogs& dialogs_;
  std::function<chart::Minutes()> now_;
  std::shared_ptr<const SiteRecord> record_;
  std::shared_ptr<const chart::ChartData> data_;
  records::Table table_;  // hourly until another is chosen
  chart::TimeRange view_;
  bool loading_ = false;
  QString loadError_, baseStatus_;
  int loadSerial_ = 0;
  int dragX_ = 0;
  chart::TimeRange dragView_;

  QComboBox* tableChooser_;
  QComboBox* rangeChooser_;
  QWidget* canvas_;
  QLabel* status_;
  QPushButton* printButton_;
  QPushButton* previewButton_;
  QPushButton* exportButton_;

  // Declared last: the work ends (and its endings are dropped) before the
  // window's parts go.
  QtDispatcher dispatcher_;
  BackgroundWork work_{dispatcher_};
};

}  // namespace kvarol
