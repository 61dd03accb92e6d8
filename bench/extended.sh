#!/usr/bin/env bash
# Runs the scan benchmark of BUILD_DIR (1,000 records along a key: one get next extended
# against get first and 999 get next calls, rounds taking turns) and prints each side's
# median with min..max and the ratio of the medians.
# Usage: bench/extended.sh BUILD_DIR   (SDOC_ROOT=... for a server root; SDOC_BENCH_ROUNDS=3)
set -euo pipefail
build="${1:?usage: bench/extended.sh BUILD_DIR}"
prog="$build/bench/extended_bench"
[ -x "$prog" ] || { echo "extended.sh: $prog not built (is Google Benchmark installed?)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/sdoc-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
[ -n "${SDOC_ROOT:-}" ] || export SDOC_ROOT="$work"
out="$work/extended.json"
echo "extended.sh: a scan of 1,000 records of 10,000, ${SDOC_BENCH_ROUNDS:-5} rounds" >&2
"$prog" --benchmark_out="$out" --benchmark_out_format=json --benchmark_min_time=0.2 >&2
"$(dirname "$0")/summarize.py" "$out" --unit us --precision 0 --title "scan of 1,000" \
  --ratio "Scan/GetNext|Scan/Extended|1,000 get next calls / one get next extended of 1,000"
