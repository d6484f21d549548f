#!/bin/sh
# Builds the libFuzzer targets with clang (ASan and UBSan on) in a build
# directory of their own, writes the seed corpora, and runs every target
# for FUZZ_SECONDS (default 60). Any crash, sanitizer report, hang or
# memory blow-up fails the run; the input that did it is kept under
# <build>/fuzz/crashes/ and its path printed.
#
#   scripts/ci-fuzz.sh                          every target, 60 s each
#   FUZZ_SECONDS=3600 scripts/ci-fuzz.sh report one target for an hour
#
# The corpus grows in <build>/fuzz/corpus/<target> and is reused by the
# next run in the same build directory; the committed fuzz/corpus/<target>
# (replayed by `make test` as the FuzzCorpus.* tests) seeds it too.
set -eu
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
TARGETS=${*:-report settings modem_reply exchange network}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVAROL_FUZZ=ON -DKVAROL_TESTS=OFF -DKVAROL_GUI=OFF -DKVAROL_BENCH=OFF
fi
nice cmake --build "$BUILD" -j "$JOBS" --target fuzzers

dir="$BUILD/fuzz"
rm -rf "$dir/seeds"
"$dir/fuzz_seeds" "$dir/seeds"
mkdir -p "$dir/crashes"

# Each target runs on a core of its own when the machine has them: the
# targets run side by side, as many at once as JOBS, each for its full time.
run_one() {
  t=$1
  mkdir -p "$dir/corpus/$t"
  log="$dir/$t.log"
  # An input that runs for 20 s is a hang; 40000 bytes hold the largest
  # archive exchange (32589 bytes and what precedes it).
  if nice "$dir/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 -max_len=40000 \
    -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" "$dir/corpus/$t" "$dir/seeds/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(ls "$dir/corpus/$t" | wc -l)
    echo "fuzz_$t: ${runs:-?} executions in ${SECONDS_EACH} s, corpus $corpus inputs, no crash" >"$dir/$t.result"
  else
    {
      echo "fuzz_$t: FAILED"
      tail -n 60 "$log"
      ls -1 "$dir/crashes/$t-"* 2>/dev/null | sed 's/^/fuzz: input kept: /' || true
    } >"$dir/$t.failed"
  fi
}

running=0
for t in $TARGETS; do
  rm -f "$dir/$t.result" "$dir/$t.failed"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait
    running=0
  fi
done
wait

passed=0
failed=0
for t in $TARGETS; do
  if [ -f "$dir/$t.result" ]; then
    cat "$dir/$t.result"
    passed=$((passed + 1))
  else
    cat "$dir/$t.failed" >&2 2>/dev/null || echo "fuzz_$t: FAILED (no result)" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
