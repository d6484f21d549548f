// The archive graph as a list of drawing primitives: the hourly and daily
// bar charts, the flow curve of a portable flowmeter series, and their
// printouts. Nothing here knows a window toolkit; a thin painter turns the
// list into pixels on the screen, an image or the printer, and tests read
// the coordinates straight from the list.
//
// Coordinates follow the canvas rules the graph was laid out with: x to the
// right, y downwards; a line from A to B covers A but not B; a rectangle
// from (x1, y1) to (x2, y2) covers x1..x2 - 1 and y1..y2 - 1.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/report_types.h"
#include "views/flow_page.h"

namespace kvarol {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

namespace graph_colors {
inline constexpr Rgb kPurple{128, 0, 128};      // frames, bar outlines, ticks
inline constexpr Rgb kWhite{255, 255, 255};     // chart background
inline constexpr Rgb kBlack{0, 0, 0};           // a mean of exactly 0
inline constexpr Rgb kBlue{0, 0, 255};          // the curve
inline constexpr Rgb kRed{255, 0, 0};           // a time gap
inline constexpr Rgb kNegative{0, 128, 192};    // a mean below 0
inline constexpr Rgb kPositive{210, 0, 96};     // a mean above 0
// The system colour of the active window border, behind the titles.
inline constexpr Rgb kTitleBackground{212, 208, 200};
}  // namespace graph_colors

enum class Shape {
  Line,       // (x1, y1) to (x2, y2), the end point not covered
  Rectangle,  // border with the pen, inside with the fill
  Fill,       // the rectangle with the fill, no border
  Text,       // top-left corner at (x1, y1), opaque on the fill colour
};

struct Primitive {
  Shape shape = Shape::Line;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Rgb pen;
  int penWidth = 1;
  Rgb fill;
  std::string text;  // UTF-8, for Shape::Text
  bool operator==(const Primitive&) const = default;
};

using DrawList = std::vector<Primitive>;

// The six text lines of the last drawing: bar chart titles in the first
// two, the header of a series in all six. The printout prints them.
using GraphLines = std::array<std::string, 6>;

// State the graph window keeps for the whole run.
struct GraphState {
  uint16_t page = 0;  // GraphPage: the series shown for kind 4, 0 = series 1
  GraphLines lines;
};

// The window's surface: client size, the height of a line of text in the
// window font, and the height of the button panel along the bottom.
struct ScreenMetrics {
  int clientWidth = 434;
  int clientHeight = 269;
  int textHeight = 13;
  int panelHeight = 21;
};

// Rounding to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double v);

// The two bar chart titles (hourly, daily) for the kind and the means.
std::array<std::string, 2> BarChartTitles(int kind, const GraphTables& tables, float fullScaleValue,
                                          float fullScaleLevel, bool fullScaleKnown);

// The six header lines of series `page` of a kind-4 archive image.
// `decimalSeparator` is the locale's, for the series maximum.
GraphLines SeriesHeaderLines(std::span<const uint8_t> archive, int page, const FlowPage& flow,
                             char decimalSeparator);

DrawList DrawBarCharts(const ScreenMetrics& m, const GraphTables& tables, const GraphLines& lines);
DrawList DrawSeriesCurve(const ScreenMetrics& m, const GraphLines& lines, const FlowPage& flow);

DrawList PrintBarCharts(const GraphTables& tables, const GraphLines& lines);
DrawList PrintSeriesCurve(const GraphLines& lines, const FlowPage& flow);

// What the graph is drawn from: the instrument kind, the tables and full
// scales the report left, and the data file as the report read it.
struct GraphInputs {
  int kind = 0;
  const GraphTables& tables;
  float fullScaleValue = 0.0f;
  float fullScaleLevel = 0.0f;
  bool fullScaleKnown = false;
  std::span<const uint8_t> archive;
};

// One paint of the graph window: what to draw and how the paging buttons
// stand. Updates state.lines as the drawing does.
struct GraphPicture {
  DrawList items;
  bool pagingShown = false;  // the previous and next page buttons, kind 4 only
  bool prevEnabled = false;
  bool nextEnabled = false;
};
GraphPicture PaintGraph(const GraphInputs& run, GraphState& state, const ScreenMetrics& m, char decimalSeparator);

// The printout of the graph, from the lines last drawn.
// The bar charts print for kinds 1, 3 and 5, the curve for kind 4; kind 2
// gives an empty page.
DrawList PrintGraph(const GraphInputs& run, const GraphState& state);

// Logical units of the printout per inch. The printout is laid out in
// these units, so it comes out the same size on every printer.
inline constexpr int kPrintUnitsPerInch = 300;

}  // namespace kvarol
