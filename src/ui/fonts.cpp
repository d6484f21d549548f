/*
 * Supplies the fonts of the windows and printouts by their Windows names and registers installed
 * families to stand in for names the system lacks. InstallFontSubstitutes fills Qt's substitution
 * table; the font functions then keep asking for the original names, and Qt resolves them through
 * that table.
 */
#include "ui/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace kvarol {

namespace {

const char* const kSansStandIns[] = {"Liberation Sans", "DejaVu Sans", "Sans Serif"};
const char* const kMonoStandIns[] = {"Liberation Mono", "DejaVu Sans Mono", "Monospace"};

// Keeps the order of `wanted`, which is the order of preference, and drops families that are not
// installed. The result may be empty.
QStringList Installed(std::initializer_list<const char*> wanted) {
  const QStringList families = QFontDatabase::families();
  QStringList out;
  for (const char* name : wanted)
    if (families.contains(QString::fromLatin1(name), Qt::CaseInsensitive)) out << QString::fromLatin1(name);
  return out;
}

QFont Named(const char* family) {
  QFont f(QString::fromLatin1(family));
  // Without the named font, prefer a font of the same kind over whatever
  // the platform offers first.
  f.setStyleHint(QString::fromLatin1(family) == QLatin1String("Courier New") ? QFont::TypeWriter
                                                                             : QFont::SansSerif);
  return f;
}

}  // namespace

void InstallFontSubstitutes() {
  const QStringList sans = Installed({kSansStandIns[0], kSansStandIns[1], kSansStandIns[2]});
  const QStringList mono = Installed({kMonoStandIns[0], kMonoStandIns[1], kMonoStandIns[2]});
  const QStringList families = QFontDatabase::families();
  // A name that is really installed gets no substitute, so the genuine font wins.
  for (const char* name : {"MS Sans Serif", "Arial"})
    if (!families.contains(QString::fromLatin1(name))) QFont::insertSubstitutions(QString::fromLatin1(name), sans);
  if (!families.contains(QStringLiteral("Courier New")))
    QFont::insertSubstitutions(QStringLiteral("Courier New"), mono);
}

QFont MainWindowFont() {
  QFont f = Named("MS Sans Serif");
  // Points follow the screen's resolution, while the pixel sizes below stay fixed, as do the
  // window layouts that rely on them.
  f.setPointSize(8);
  return f;
}

QFont SecondaryWindowFont() {
  QFont f = Named("MS Sans Serif");
  f.setPixelSize(11);
  return f;
}

QFont ValueLabelFont() {
  QFont f = Named("MS Sans Serif");
  f.setPixelSize(32);
  f.setBold(true);
  f.setItalic(true);
  return f;
}

QFont ReportViewFont() {
  QFont f = Named("Courier New");
  f.setPixelSize(13);
  f.setFixedPitch(true);
  return f;
}

QFont ReportPrintFont() {
  QFont f = Named("Arial");
  f.setPointSize(10);
  return f;
}

}  // namespace kvarol
