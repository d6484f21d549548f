/*
 * Turns archive data into lists of drawing primitives for the screen and for paper. PaintGraph
 * picks the branch by the kind's graph type, makes the text lines, stores them in GraphState and
 * draws. PrintGraph prints those stored lines, so a paint has to come first for them to be filled.
 * The drawings go through Canvas, whose pen, fill and current point carry over from call to call,
 * so the order of calls decides the colours. Curve is the walk over the samples that the screen
 * and the printed curve share.
 */
#include "views/graph_drawing.h"

#include "archive/instrument_kind.h"

#include <cmath>

#include "archive/archive_image.h"
#include "archive/report_text.h"
#include "archive/reports.h"
#include "archive/value_format.h"

namespace kvarol {

namespace {

using namespace graph_colors;

// Truncation toward zero that stays defined for any real: not-a-number
// gives 0 and huge values stop far outside every surface.
int Trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1e6) return 1000000;
  if (v < -1e6) return -1000000;
  return static_cast<int>(std::trunc(v));
}

// Records what a drawing does with the pen, the fill colour and the
// current point, as the canvas it was written for would.
class Canvas {
 public:
  explicit Canvas(Rgb pen = kBlack, Rgb fill = kWhite) : pen_(pen), fill_(fill) {}

  void Pen(Rgb c) { pen_ = c; }
  void PenWidth(int w) { width_ = w; }
  void FillColor(Rgb c) { fill_ = c; }
  void MoveTo(int x, int y) {
    x_ = x;
    y_ = y;
  }
  void LineTo(int x, int y) {
    Add(Shape::Line, x_, y_, x, y);
    MoveTo(x, y);
  }
  void Line(int x1, int y1, int x2, int y2) {
    MoveTo(x1, y1);
    LineTo(x2, y2);
  }
  void Rectangle(int x1, int y1, int x2, int y2) { Add(Shape::Rectangle, x1, y1, x2, y2); }
  void Fill(int x1, int y1, int x2, int y2) { Add(Shape::Fill, x1, y1, x2, y2); }
  void Text(int x, int y, const std::string& text) {
    // Both corners get the start point, because the list holds no text size. The background uses
    // the current fill colour, so FillColor has to come first.
    Add(Shape::Text, x, y, x, y);
    items_.back().text = text;
  }

  DrawList Take() { return std::move(items_); }

 private:
  void Add(Shape s, int x1, int y1, int x2, int y2) {
    Primitive p;
    p.shape = s;
    p.x1 = x1;
    p.y1 = y1;
    p.x2 = x2;
    p.y2 = y2;
    // Pen, width and fill are copied into the primitive, so later changes of the canvas leave
    // items already recorded as they are.
    p.pen = pen_;
    p.penWidth = width_;
    p.fill = fill_;
    items_.push_back(std::move(p));
  }

  Rgb pen_;
  int width_ = 1;
  Rgb fill_;
  int x_ = 0, y_ = 0;
  DrawList items_;
};

Rgb BarColor(float v) {
  if (v < 0) return kNegative;
  if (v == 0) return kBlack;
  return kPositive;
}

std::string WindowText(const MeansWindow& w) {
  if (w.start.day == 0) return "Нет данных";
  auto n = [](int32_t v) { return std::to_string(v); };
  // Numbers carry no leading zeros: 4 March 10 h to 5 March 10 h reads 4.3-10:00...5.3-10:00.
  return n(w.start.day) + "." + n(w.start.month) + "-" + n(w.start.hour) + ":00..." + n(w.end.day) + "." +
         n(w.end.month) + "-" + n(w.end.hour) + ":00";
}

// One bar chart on the screen: bars k = 1..count of width d above `bottom`.
template <size_t N>
void ScreenBars(Canvas& c, const std::array<float, N>& means, int count, int d, int bottom, int height) {
  // The means are 1-based, so the array needs at least count + 1 elements and means[0] is not
  // drawn.
  for (int k = 1; k <= count; ++k) {
    float v = means[k];
    // A negative mean also grows upwards; only its colour tells it from a positive one. With
    // height 81 a mean of 0.5 gives 40.
    int h = Trunc(std::fabs(double(v)) * height);
    // Neighbouring bars share a border column: with d = 16 bar 1 covers x 19 to 35 and bar 2
    // starts at 35. The fill recorded here is still the one set before this bar; its own colour
    // comes with the Fill below.
    c.Rectangle(20 + (k - 1) * d - 1, bottom - h, 20 + k * d, bottom);
    c.FillColor(BarColor(v));
    c.Fill(20 + (k - 1) * d + 1, bottom - h + 1, 20 + k * d - 1, bottom - 1);
  }
  for (int k = 0; k <= count; ++k) c.Line(20 + k * d, bottom, 20 + k * d, bottom + 4);
}

// One printed bar chart: outlines of width `d` standing on `bottom`; the
// negative means are left out.
template <size_t N>
void PrintedBars(Canvas& c, const std::array<float, N>& means, int count, int d, int bottom) {
  for (int k = 1; k <= count; ++k) {
    float v = means[k];
    if (v < 0) continue;
    // 500 units are full scale, the height of the two printed frames (50 to 550 and 650 to 1150),
    // so 0.5 gives 250.
    int h = Trunc(500.0 * v);
    // Goes up the right side, left along the top and down the left side; the frame's bottom line
    // serves as the base.
    c.MoveTo(150 + d * k, bottom);
    c.LineTo(150 + d * k, bottom - h);
    c.LineTo(150 + d * (k - 1), bottom - h);
    c.LineTo(150 + d * (k - 1), bottom);
  }
}

void PrintedFrame(Canvas& c, int top, int bottom, int ticks, int tickStep) {
  c.MoveTo(150, top);
  c.LineTo(150, bottom);
  c.LineTo(1350, bottom);
  c.LineTo(1350, top);
  c.LineTo(150, top);
  // 24 steps of 50 and 30 steps of 40 both make 1200, so the last tick falls on the right edge at
  // 1350.
  for (int k = 0; k <= ticks; ++k) c.Line(150 + tickStep * k, bottom, 150 + tickStep * k, bottom + 4);
}

// Differs from Bcd: 0x59 gives "59", but 0xFF gives "1515", since each nibble is written as its
// own number.
std::string Nibbles(uint8_t b) { return std::to_string(b >> 4) + std::to_string(b & 0x0F); }

// Day "." month "-" hour ":" minute of sample j, each BCD byte as its two
// nibbles in decimal.
std::string SampleStamp(std::span<const uint8_t> a, int j) {
  const size_t at = layout::Sample(j);
  return Nibbles(ByteAt(a, at + 6)) + "." + Nibbles(ByteAt(a, at + 7)) + "-" + Nibbles(ByteAt(a, at + 5)) + ":" +
         Nibbles(ByteAt(a, at + 4));
}

// The curve of one series; `sx`, `sy`: point of sample k; `gap`: the mark
// between samples k - 1 and k; `marker`: the square around a point.
template <typename PointFn, typename GapFn, typename MarkerFn, typename JoinFn>
void Curve(const FlowPage& flow, PointFn point, GapFn gap, MarkerFn marker, JoinFn join) {
  const size_t n = flow.values.size();
  int px = 0, py = 0;
  for (size_t k = 1; k <= n; ++k) {
    float v = flow.values[k - 1];
    if (k == 1) {
      point(k, v, px, py);
    } else if (v > 1.0f) {
      // Values scaled to the maximum end at 1, so one above 1 carries the 2.0 added for a gap: 2.4
      // is 0.4 after a gap. The gap mark replaces the joining line, and the offset comes off
      // before the point is placed.
      gap(k);
      marker(px, py);
      point(k, v - 2.0f, px, py);
    } else {
      // The marker of a point is recorded just before the line leaving it, so that line is painted
      // over the marker.
      marker(px, py);
      int x, y;
      point(k, v, x, y);
      join(px, py, x, y);
      px = x;
      py = y;
    }
  }
  // The loop marks only the point before the current one; the last point, or the sole one of a
  // single-sample series, gets its marker here.
  if (n > 0) marker(px, py);
}

// Step between two samples across `width`, as a single-precision real; a
// series of one sample has its point at the left edge.
float CurveStep(int width, size_t points) {
  return points > 1 ? static_cast<float>(width) / static_cast<float>(points - 1) : 0.0f;
}

}  // namespace

int RoundHalfEven(double v) {
  if (std::isnan(v)) return 0;
  // nearbyint follows the current floating-point rounding mode. In the default mode 2.5 gives 2
  // and 3.5 gives 4; another mode would shift the chart layout.
  return Trunc(std::nearbyint(v));
}

std::array<std::string, 2> BarChartTitles(int kind, const GraphTables& tables, float fullScaleValue,
                                          float fullScaleLevel, bool fullScaleKnown) {
  double n = fullScaleValue;
  const char* unit = "куб.м/ч // ";
  // A level instrument shows litres when its full scale value is known and otherwise falls back to
  // the level scale in metres.
  if (KindInfo(kind).values == ValueLayout::Level) {
    if (fullScaleKnown) {
      unit = "л // ";
    } else {
      n = fullScaleLevel;
      unit = "м // ";
    }
  }
  const std::string scale = FormatReal(n, 0, 0) + unit;
  return {"Среднечасовые значения // MAX: " + scale + WindowText(tables.HourlyWindow),
          "Среднесуточные значения // MAX: " + scale + WindowText(tables.DailyWindow)};
}

GraphLines SeriesHeaderLines(std::span<const uint8_t> a, int page, const FlowPage& flow, char sep) {
  GraphLines lines;
  const size_t h = layout::SeriesHeader(page < 0 ? 0 : page);
  const float diameter = DecodeFloat24(ByteAt(a, h + 2), ByteAt(a, h + 3), ByteAt(a, h + 4));
  lines[0] = "Внутренний диаметр трубопровода - " + FormatFixed7(diameter, 0, sep) + " мм";
  // An empty text from the lookup leaves this line empty and the later ones in their places, since
  // the drawings place lines by index.
  if (const char* fluid = FluidText(ByteAt(a, h + 5)); *fluid) lines[1] = std::string("Тип жидкости - ") + fluid;
  if (const char* life = ServiceLifeText(ByteAt(a, h + 6)); *life)
    lines[2] = std::string("Срок эксплуатации трубопровода - ") + life;
  lines[3] = "Период дискретизации - " + std::to_string(ByteAt(a, h + 7)) + "мин.";
  lines[4] = "***** ЗАВИСИМОСТЬ РАСХОДА ОТ ВРЕМЕНИ *****";
  if (flow.noData) {
    // A series without samples has no maximum and no interval.
    lines[5] = " MAX: " + FormatFixed7(0.0, 2, sep) + " куб.м/ч // ИНТЕРВАЛ: нет данных";
  } else {
    lines[5] = " MAX: " + FormatFixed7(flow.maximum, 2, sep) + " куб.м/ч // ИНТЕРВАЛ: от " +
               SampleStamp(a, flow.first) + " до " + SampleStamp(a, flow.last);
  }
  return lines;
}

DrawList DrawBarCharts(const ScreenMetrics& m, const GraphTables& t, const GraphLines& lines) {
  const int th = m.textHeight;
  // Bar widths are whole pixels and the frames follow them, not the window: a client width of 434
  // leaves 394, giving widths 16 and 13 and right edges 404 and 410.
  const int dH = RoundHalfEven((m.clientWidth - 40) / 24.0);
  const int dD = RoundHalfEven((m.clientWidth - 40) / 30.0);
  const int r = RoundHalfEven((m.clientHeight - 20) / 2.0);
  // With client height 269 and text height 13, r is 124 (124.5 to even), the upper chart runs from
  // 28 to 109 and the lower from 152 to 233. Both have the same height, so equal means give
  // equally tall bars.
  const int topH = th + 15, bottomH = r - 15, height = bottomH - topH;
  const int topD = r + th + 15, bottomD = topD + height;
  const int rightH = 20 + 24 * dH, rightD = 20 + 30 * dD;

  Canvas c;
  c.Pen(kPurple);
  c.MoveTo(20, bottomH);
  c.LineTo(20, topH);
  c.LineTo(rightH, topH);
  c.LineTo(rightH, bottomH);
  c.MoveTo(20, bottomD);
  c.LineTo(20, topD);
  c.LineTo(rightD, topD);
  c.LineTo(rightD, bottomD);

  c.FillColor(kWhite);
  c.Fill(20, topH, rightH, bottomH);
  c.Fill(20, topD, rightD, bottomD);

  c.FillColor(kTitleBackground);
  c.Text(20, 5, lines[0]);
  c.Text(20, r + 5, lines[1]);

  ScreenBars(c, t.HourlyMeans, 24, dH, bottomH, height);
  c.FillColor(kBlue);
  ScreenBars(c, t.DailyMeans, 30, dD, bottomD, height);
  return c.Take();
}

DrawList DrawSeriesCurve(const ScreenMetrics& m, const GraphLines& lines, const FlowPage& flow) {
  const int th = m.textHeight;
  const int w = m.clientWidth - 40;
  const int x1 = 20 + w;
  int y[6];
  y[0] = th + 5;
  y[1] = y[0] + th + 2;
  y[2] = y[1] + th + 2;
  y[3] = y[2] + th + 2;
  y[4] = y[3] + th + 5;
  y[5] = y[4] + th + 2;
  // Text height 13 puts the lines at 18, 33, 48, 63, 81 and 96 and the chart top at 111; the
  // default window then leaves 135 pixels down to 246.
  const int top = y[5] + th + 2;
  const int bottom = m.clientHeight - m.panelHeight - 2;
  const int height = bottom - top;

  Canvas c;
  c.FillColor(kTitleBackground);
  for (int k = 0; k < 6; ++k) c.Text(20, y[k], lines[k]);
  c.Pen(kPurple);
  c.Rectangle(20, top, x1, bottom);
  c.FillColor(kWhite);
  c.Fill(20, top, x1, bottom);
  c.Pen(kBlue);
  c.FillColor(kBlue);
  // Without data the screen still shows the header lines and an empty chart, while the printout
  // stays empty.
  if (flow.noData) return c.Take();

  const float s = CurveStep(w, flow.values.size());
  Curve(
      flow,
      [&](size_t k, float v, int& x, int& yy) {
        x = 20 + Trunc(double(k - 1) * s);
        yy = bottom - Trunc(double(height) * v);
      },
      [&](size_t k) {
        // Halfway between samples k - 1 and k, which lie at (k - 2) * s and (k - 1) * s: with s =
        // 10 and k = 3 that is 15, between 10 and 20.
        const int xg = 20 + Trunc((double(k) - 1.5) * s);
        c.Pen(kRed);
        c.Line(xg, bottom, xg, top);
        // Back to blue, or the markers and lines after the gap would come out red.
        c.Pen(kBlue);
      },
      [&](int x, int yy) {
        c.Rectangle(x - 2, yy - 2, x + 2, yy + 2);
        c.Fill(x - 2, yy - 2, x + 2, yy + 2);
      },
      [&](int xa, int ya, int xb, int yb) { c.Line(xa, ya, xb, yb); });
  return c.Take();
}

DrawList PrintBarCharts(const GraphTables& t, const GraphLines& lines) {
  Canvas c;
  c.PenWidth(1);
  PrintedFrame(c, 50, 550, 24, 50);
  PrintedFrame(c, 650, 1150, 30, 40);
  c.Text(150, 10, lines[0]);
  // Width 6 stays in force for both sets of bars, so the two thin frames have to be recorded
  // before it.
  c.PenWidth(6);
  PrintedBars(c, t.HourlyMeans, 24, 50, 550);
  c.Text(150, 610, lines[1]);
  PrintedBars(c, t.DailyMeans, 30, 40, 1150);
  return c.Take();
}

DrawList PrintSeriesCurve(const GraphLines& lines, const FlowPage& flow) {
  Canvas c;
  if (flow.noData) return c.Take();
  const float s = CurveStep(1500, flow.values.size());
  static constexpr int kLineY[6] = {40, 80, 120, 160, 240, 280};
  for (int k = 0; k < 6; ++k) c.Text(200, kLineY[k], lines[k]);
  c.PenWidth(1);
  c.Rectangle(200, 320, 1700, 880);
  Curve(
      flow,
      [&](size_t k, float v, int& x, int& y) {
        x = 200 + Trunc(double(k - 1) * s);
        y = 880 - Trunc(560.0 * v);
      },
      [&](size_t k) {
        const int xg = 200 + Trunc((double(k) - 1.5) * s);
        c.PenWidth(1);
        // Ten dashes of 28 units with gaps of 28, from the bottom up: 880 to 852, then 824 to 796,
        // and so on.
        for (int i = 0; i < 10; ++i) c.Line(xg, 880 - Trunc(i * 560.0 / 10), xg, 880 - Trunc((i + 0.5) * 560.0 / 10));
      },
      [&](int x, int y) {
        // Set again for each marker, because the join leaves the width at 4.
        c.PenWidth(1);
        c.Rectangle(x - 4, y - 4, x + 4, y + 4);
      },
      [&](int xa, int ya, int xb, int yb) {
        c.PenWidth(4);
        c.Line(xa, ya, xb, yb);
      });
  return c.Take();
}

GraphPicture PaintGraph(const GraphInputs& run, GraphState& state, const ScreenMetrics& m, char decimalSeparator) {
  GraphPicture pic;
  switch (KindInfo(run.kind).graph) {
    case GraphKind::BarCharts: {
      auto titles = BarChartTitles(run.kind, run.tables, run.fullScaleValue, run.fullScaleLevel,
                                   run.fullScaleKnown);
      state.lines[0] = titles[0];
      state.lines[1] = titles[1];
      pic.items = DrawBarCharts(m, run.tables, state.lines);
      break;
    }
    case GraphKind::FlowCurve: {
      FlowPage flow = ExtractFlowPage(run.archive, state.page);
      pic.pagingShown = true;
      pic.prevEnabled = state.page > 0;
      pic.nextEnabled = !flow.lastPage;
      state.lines = SeriesHeaderLines(run.archive, state.page, flow, decimalSeparator);
      pic.items = DrawSeriesCurve(m, state.lines, flow);
      break;
    }
    case GraphKind::None:
      break;
  }
  return pic;
}

DrawList PrintGraph(const GraphInputs& run, const GraphState& state) {
  switch (KindInfo(run.kind).graph) {
    case GraphKind::BarCharts:
      return PrintBarCharts(run.tables, state.lines);
    case GraphKind::FlowCurve:
      // The samples are taken afresh for state.page, but the lines are those of the last paint. A
      // page change needs a paint before printing to keep header and curve on the same series.
      return PrintSeriesCurve(state.lines, ExtractFlowPage(run.archive, state.page));
    case GraphKind::None:
      return {};
  }
  return {};
}

}  // namespace kvarol
