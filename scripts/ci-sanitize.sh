#!/bin/sh
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (the window tests included, on Qt's offscreen platform), in a build
# directory of its own. Any report of either sanitizer fails the test that
# made it, and so the run.
#
#   scripts/ci-sanitize.sh            build-asan, one job a core
#   ASAN_BUILD=dir JOBS=1 SANITIZE_GUI=OFF scripts/ci-sanitize.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${ASAN_BUILD:-build-asan}
JOBS=${JOBS:-$(nproc)}
GUI=${SANITIZE_GUI:-ON}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVAROL_SANITIZE=ON -DKVAROL_BENCH=OFF -DKVAROL_GUI="$GUI"
fi
start=$(date +%s)
nice cmake --build "$BUILD" -j "$JOBS"
built=$(date +%s)

# Leaks are reported too; a report ends the process with a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The crash runs kill hundreds of processes with SIGKILL, which a sanitizer
# never gets to look at, and take five times as long here; the plain build
# runs them.
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -E '^(CrashConsistency|WindowCrash)\.'
done_at=$(date +%s)
echo "sanitize: build $((built - start)) s, tests $((done_at - built)) s"
