// Draws a graph drawing list on any QPainter: the graph window, an image,
// or the printer. Pixel rules of the list: a line covers its start and not
// its end; a rectangle (x1, y1)-(x2, y2) covers x1..x2-1 and y1..y2-1;
// text stands with its top-left corner at the point on an opaque
// background of the fill colour.
#pragma once

#include <QFont>

#include "views/graph_drawing.h"

class QPainter;

namespace kvarol {

void RenderDrawList(QPainter& painter, const DrawList& items, const QFont& font);

}  // namespace kvarol
