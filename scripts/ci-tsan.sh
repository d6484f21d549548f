#!/bin/sh
# The threaded tests under ThreadSanitizer (CTest label "threaded": the
# line worker and its jobs, the controller and its dispatchers, the ports,
# the network servers, the readout history, the command-line tool and the
# simulator end to end, and every window test on Qt's offscreen platform),
# in a build directory of their own. The
# first report of a race or a lock-order inversion fails the test that
# made it, and so the run.
#
#   scripts/ci-tsan.sh            build-tsan, one job a core
#   TSAN_BUILD=dir JOBS=1 scripts/ci-tsan.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${TSAN_BUILD:-build-tsan}
JOBS=${JOBS:-$(nproc)}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVAROL_TSAN=ON -DKVAROL_BENCH=OFF -DKVAROL_GUI=ON
fi
start=$(date +%s)
nice cmake --build "$BUILD" -j "$JOBS"
built=$(date +%s)

# The tests labelled "threaded" (tests/CMakeLists.txt: every test file but
# the single-threaded decoding, report, settings and file tests, and every
# window test); the crash runs are left to the plain build (a killed
# process shows a sanitizer nothing).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan.supp"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L threaded -E '^(CrashConsistency|WindowCrash)\.'
done_at=$(date +%s)
echo "tsan: build $((built - start)) s, tests $((done_at - built)) s"
