// The fonts the windows name, and the installed fonts that stand in for
// them: "MS Sans Serif" and "Arial" become a metric-compatible sans
// (Liberation Sans, else DejaVu Sans), "Courier New" a fixed-pitch one
// (Liberation Mono, else DejaVu Sans Mono). All of them carry Cyrillic.
#pragma once

#include <QFont>

namespace kvarol {

// Registers the stand-ins; call once after the application object exists.
void InstallFontSubstitutes();

// The main window's font: "MS Sans Serif" 8 points.
QFont MainWindowFont();
// The secondary windows' font: "MS Sans Serif" 11 pixels high.
QFont SecondaryWindowFont();
// The value labels: 32 pixels high, bold italic.
QFont ValueLabelFont();
// The report view: "Courier New" 13 pixels high, fixed pitch.
QFont ReportViewFont();
// The printed report: "Arial" 10 points.
QFont ReportPrintFont();

}  // namespace kvarol
