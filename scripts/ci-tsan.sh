#!/bin/sh
# The tests of the line under ThreadSanitizer: the line worker and its
# jobs, the controller and its dispatchers, the serial port, the
# command-line tool and the simulator end to end, and every window test
# (on Qt's offscreen platform), in a build directory of their own. The
# first report of a race or a lock-order inversion fails the test that
# made it, and so the run.
#
#   scripts/ci-tsan.sh            build-tsan, 2 jobs
#   TSAN_BUILD=dir JOBS=1 scripts/ci-tsan.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${TSAN_BUILD:-build-tsan}
JOBS=${JOBS:-2}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVAROL_TSAN=ON -DKVAROL_BENCH=OFF -DKVAROL_GUI=ON
fi
start=$(date +%s)
nice cmake --build "$BUILD" -j "$JOBS"
built=$(date +%s)

# Only the suites that run a line worker, a port, the simulator or a
# window: the archive, report and file tests have no second thread.
LINE_TESTS='(LineWorker|Exchange|ValuesTest|FaultMatrix|Modem|SerialPort|SteadyLineClock|DrainReplies|ReadModemReply|SendModemString|ToolEndToEnd|ShellTest)'
GUI_TESTS='(ProgramTest|SequenceTest|LineGapTest|PhoneLineDialogTest|FileDialogs|MessageBoxes|GraphWindowTest|TextWindowTest|ReportLines)'

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan.supp"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -R "^(Kinds/)?($LINE_TESTS|$GUI_TESTS)[A-Za-z]*\\."
done_at=$(date +%s)
echo "tsan: build $((built - start)) s, tests $((done_at - built)) s"
