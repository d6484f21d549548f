/*
 * Turns a list of graph primitives into QPainter calls, in list order, so later items cover
 * earlier ones. The work lies in matching the list's pixel rules, under which right and bottom
 * edges are exclusive, to Qt's own, under which a line includes its end point and an outline is
 * one pixel larger than its size.
 */
#include "ui/graph_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <cstdlib>

namespace kvarol {

namespace {

QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// Widths of 0 and below also become 1.
QPen PenOf(const Primitive& p) {
  QPen pen(ToQColor(p.pen));
  if (p.penWidth <= 1) {
    pen.setWidth(1);
  } else {
    pen.setWidth(p.penWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
  }
  return pen;
}

void DrawLine(QPainter& painter, const Primitive& p) {
  painter.setPen(PenOf(p));
  // Thick lines are drawn to their end point, with round caps; the exclusive end is kept for thin
  // lines.
  if (p.penWidth > 1) {
    painter.drawLine(p.x1, p.y1, p.x2, p.y2);
    return;
  }
  // Also guards the division below, where dx would be 0.
  if (p.x1 == p.x2 && p.y1 == p.y2) return;  // covers nothing
  // The end point is not covered: stop one pixel short along the longer axis.
  const int dx = p.x2 - p.x1, dy = p.y2 - p.y1;
  // From (0,0) to (10,5): step is 1, x2 = 9 and y2 = 5 * 9 / 10 = 4, so the line stops just before
  // its end and keeps its slope.
  if (std::abs(dx) >= std::abs(dy)) {
    const int step = dx > 0 ? 1 : -1;
    const int x2 = p.x2 - step;
    const int y2 = p.y1 + (dx == step ? 0 : dy * (x2 - p.x1) / dx);
    painter.drawLine(p.x1, p.y1, x2, y2);
  } else {
    // The same along y. From (0,0) to (3,-6): step is -1, y2 = -5 and x2 = 3 * -5 / -6 = 2.
    const int step = dy > 0 ? 1 : -1;
    const int y2 = p.y2 - step;
    const int x2 = p.x1 + (dy == step ? 0 : dx * (y2 - p.y1) / dy);
    painter.drawLine(p.x1, p.y1, x2, y2);
  }
}

}  // namespace

void RenderDrawList(QPainter& painter, const DrawList& items, const QFont& font) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setFont(font);
  const QFontMetrics fm = painter.fontMetrics();
  for (const Primitive& p : items) {
    const int w = p.x2 - p.x1, h = p.y2 - p.y1;
    switch (p.shape) {
      case Shape::Line:
        DrawLine(painter, p);
        break;
      case Shape::Rectangle:
        // Empty or inverted rectangles draw nothing.
        if (w <= 0 || h <= 0) break;
        painter.fillRect(p.x1, p.y1, w, h, ToQColor(p.fill));
        painter.setPen(PenOf(p));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline covers one more column and row than its size, so w - 1 and h - 1
        // keep it on the edge of the filled area.
        painter.drawRect(p.x1, p.y1, w - 1, h - 1);
        break;
      case Shape::Fill:
        if (w > 0 && h > 0) painter.fillRect(p.x1, p.y1, w, h, ToQColor(p.fill));
        break;
      case Shape::Text: {
        const QString text = QString::fromStdString(p.text);
        painter.fillRect(p.x1, p.y1, fm.horizontalAdvance(text), fm.height(), ToQColor(p.fill));
        painter.setPen(Qt::black);
        // drawText takes the baseline, so the ascent is added to make p.y1 the top of the text.
        painter.drawText(p.x1, p.y1 + fm.ascent(), text);
        break;
      }
    }
  }
  painter.restore();
}

}  // namespace kvarol
