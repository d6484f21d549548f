#!/usr/bin/env bash
# Runs the report benchmarks and times `kvarol232-cli report` as a whole
# process.   Usage: bench/run.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [RUNS]}
runs=${2:-200}
cli="$build/tools/kvarol232-cli"
bench="$build/bench/kvarol_bench"
[ -x "$bench" ] || { echo "нет $bench: соберите цель kvarol_bench" >&2; exit 1; }
[ -x "$cli" ] || { echo "нет $cli: соберите цель kvarol232-cli" >&2; exit 1; }

"$bench" --benchmark_filter="${BENCH_FILTER:-ReportOfKind|FlowPage}" --benchmark_min_time=0.2
"$bench" --benchmark_filter='^Soak$'  # 500 readouts and 20,000 value polls: descriptors, threads, memory
# The records: a durable store in SQLite and in a local PostgreSQL, the
# tool's import of a site-year and its series as whole processes, one
# site-month out of 1,000 site-years (RECORDS=0 leaves them out).
if [ "${RECORDS:-1}" = "1" ]; then
  "$bench" --benchmark_filter='StoreOneReadout|CliSiteYear|SiteMonthOfThousandSites'
fi
# The poller as whole processes against the simulator's sites, paced: a
# round of 200 sites on 8 lines and three pollers on PostgreSQL with one
# killed (POLL=0 leaves them out; about four minutes).
if [ "${POLL:-1}" = "1" ]; then
  "$bench" --benchmark_filter='PollRound200Sites|ThreePollersPostgres'
fi
# The fleet: `sites status` over 10,000 sites with 90 days of attempts
# (SQLite and PostgreSQL, under a minute), the round of the 1,000-odd due
# among them on 64 lines with that history and without (about 3 minutes),
# and the round of all 10,000 on 64 lines (about 12 minutes). FLEET=1 runs
# them.
if [ "${FLEET:-0}" = "1" ]; then
  KVAROL_FLEET=1 "$bench" --benchmark_filter='StatusWithHistory|RoundWithHistory|PollRound10000Sites'
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Realistic data files of every kind come from the archive builder of the
# simulator's kit; a small generator is compiled once against it.
gen="$build/bench/make_archive"
if [ ! -x "$gen" ]; then
  src=$(cd "$(dirname "$0")/.." && pwd)
  cat > "$work/gen.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>
#include "simkit/archive_builder.h"
int main(int argc, char** argv) {
  const auto f = kvarol::MakeRealisticArchive(std::atoi(argv[1]), 2, true).DirectFile();
  std::FILE* o = std::fopen(argv[2], "wb");
  std::fwrite(f.data(), 1, f.size(), o);
  return std::fclose(o);
}
CPP
  libs=""
  for lib in tools/simkit/libkvarol_simkit src/app/libkvarol_app src/modem/libkvarol_modem \
    src/exchange/libkvarol_exchange src/views/libkvarol_views src/serial/libkvarol_serial \
    src/archive/libkvarol_archive src/files/libkvarol_files; do
    libs="$libs $build/$lib.a"
  done
  # shellcheck disable=SC2086
  ${CXX:-c++} -std=c++20 -O2 -I"$src/src" -I"$src/tools" "$work/gen.cpp" $libs -o "$gen"
fi

echo
echo "kvarol232-cli report, whole process, mean of $runs runs:"
start=$(date +%s%N)
for ((i = 0; i < runs; i++)); do /bin/true; done
end=$(date +%s%N)
awk -v t=$((end - start)) -v n="$runs" 'BEGIN { printf "  /bin/true (cost of starting a process here): %.2f ms\n", t / n / 1e6 }'
for kind in 1 3 5 4; do
  "$gen" "$kind" "$work/k$kind.dat"
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do
    "$cli" report --kind "$kind" "$work/k$kind.dat" > /dev/null
  done
  mid=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do
    "$cli" report --kind "$kind" "$work/k$kind.dat" -o "$work/out.txt"
  done
  end=$(date +%s%N)
  awk -v k="$kind" -v a=$((mid - start)) -v b=$((end - mid)) -v n="$runs" \
    'BEGIN { printf "  kind %s: %.2f ms to standard output, %.2f ms with -o (synced file, rename)\n", k, a / n / 1e6, b / n / 1e6 }'
done

# READOUT=1: the readouts against the paced simulator, over the
# pseudo-terminal and through ser2net over RFC 2217 with the trace on and
# off (about 3 min): wall time over wire time.
if [ "${READOUT:-0}" = "1" ]; then
  echo "Readouts, wall over wire time:"
  "$bench" --benchmark_filter='DirectReadout|NetworkReadout' --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    name = b["name"].split("/iterations")[0]
    extra = " (%+.0f ms over the wire time)" % b["over_wire_ms"] if "over_wire_ms" in b else ""
    print("  %-45s %.4f%s" % (name, b.get("wall_over_wire", float("nan")), extra))
'
fi
