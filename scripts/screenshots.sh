#!/bin/sh
# Takes pictures of the window program under a virtual X server (Xvfb):
# the main window, the text window with a report, the bar charts and a
# portable flowmeter series, into OUT_DIR (default docs/window).
#
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]
set -eu
BUILD=${1:-build}
OUT=${2:-docs/window}
cmake --build "$BUILD" -j2 --target kvarol232-screenshots
if [ -n "${DISPLAY:-}" ]; then
  "$BUILD/tools/screenshots/kvarol232-screenshots" "$OUT"
elif command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1024x768x24" "$BUILD/tools/screenshots/kvarol232-screenshots" "$OUT"
else
  echo "screenshots: no display and no xvfb-run; using Qt's offscreen platform" >&2
  QT_QPA_PLATFORM=offscreen "$BUILD/tools/screenshots/kvarol232-screenshots" "$OUT"
fi
