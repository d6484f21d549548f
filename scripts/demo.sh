#!/bin/sh
# Starts the window program in a fresh start directory whose "ports" file
# points COM2 at a running instrument simulator, so that "Прием" / "Архив"
# reads an archive at once. The simulator stops when the program ends.
#
#   scripts/demo.sh [BUILD_DIR]        (make demo)
#
# KVAROL_DEMO_KIND picks the simulated instrument (1, 3, 4 or 5; default 3,
# the kind a fresh start directory selects). KVAROL_DEMO_SECONDS, when set,
# ends the program after that many seconds (for unattended checks).
set -eu

BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$(pwd)/$BUILD" ;; esac
PROGRAM="$BUILD/src/ui/kvarol232"
SIM="$BUILD/tools/kvarol-sim"
KIND=${KVAROL_DEMO_KIND:-3}

if [ ! -x "$PROGRAM" ]; then
  echo "demo: $PROGRAM is not built (make build)" >&2
  exit 1
fi

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/kvarol-demo-XXXXXX")
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

if [ -x "$SIM" ]; then
  "$SIM" --kind "$KIND" --link "$DEMO/com2" --paced >"$DEMO/sim.out" 2>"$DEMO/sim.err" &
  SIM_PID=$!
  i=0
  while [ ! -e "$DEMO/com2" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  if [ -e "$DEMO/com2" ]; then
    echo "COM2=$DEMO/com2" >"$DEMO/ports"
    if [ "$KIND" != 3 ]; then
      # The settings record: kind, port 2, direct dialling.
      printf "\\$(printf %03o "$KIND")\\002\\000\\000\\000\\000\\000\\000\\012" >"$DEMO/prm"
      head -c 39 /dev/zero >>"$DEMO/prm"
    fi
    echo "demo: simulated instrument (kind $KIND) on COM2 -> $(head -n 1 "$DEMO/sim.out")"
  else
    echo "demo: the simulator did not start; the window starts without it" >&2
    cat "$DEMO/sim.err" >&2 || true
  fi
else
  echo "demo: $SIM is not built; the window starts without an instrument" >&2
fi
echo "demo: start directory $DEMO"

RUN="$PROGRAM"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    echo "demo: no display: running under xvfb-run (a virtual X server; nothing is seen)"
    RUN="xvfb-run -a $PROGRAM"
  else
    echo "demo: no display and no xvfb-run: running on Qt's offscreen platform"
    export QT_QPA_PLATFORM=offscreen
  fi
fi

cd "$DEMO"
if [ -n "${KVAROL_DEMO_SECONDS:-}" ]; then
  status=0
  timeout "$KVAROL_DEMO_SECONDS" $RUN || status=$?
  # A timeout ends the demo as planned.
  [ "$status" = 124 ] && status=0
  exit "$status"
fi
$RUN
