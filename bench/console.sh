#!/usr/bin/env bash
# Runs the console's benchmark of BUILD_DIR (a page over the last day of a 10,000,000-record
# audit trail against `sdoc audit` of the same day, rounds taking turns) and prints each
# side's median with min..max, and the ratio of the medians.
# Usage: bench/console.sh BUILD_DIR   (SDOC_BENCH_ROUNDS=2, SDOC_BENCH_TRAIL_RECORDS=1000000
# for a quicker run; the trail, 3.5 GB at full size, stays in SDOC_BENCH_DIR for the next run)
set -euo pipefail
build="${1:?usage: bench/console.sh BUILD_DIR}"
prog="$build/bench/console_bench"
[ -x "$prog" ] || { echo "console.sh: $prog not built (is Google Benchmark installed?)" >&2; exit 2; }
work="${SDOC_BENCH_DIR:-$build/console-bench}"
mkdir -p "$work"
out="$work/console.json"
echo "console.sh: ${SDOC_BENCH_TRAIL_RECORDS:-10000000} records, ${SDOC_BENCH_ROUNDS:-3} rounds" >&2
SDOC_BENCH_DIR="$work" "$prog" --benchmark_out="$out" --benchmark_out_format=json >&2
"$(dirname "$0")/summarize.py" "$out" --unit s --precision 3 --title case --column records \
  --ratio "Day/Audit|Day/Console|a day's page: sdoc audit of the day / the console's page (goal: the page under 1 s)"
