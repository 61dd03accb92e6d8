#!/usr/bin/env bash
# Runs the operators' benchmarks of BUILD_DIR (import and backup of 200,000 records, rounds
# taking turns) and prints each side's median with min..max, and the ratios of the medians.
# Usage: bench/operators.sh BUILD_DIR   (SDOC_BENCH_ROUNDS=3 for a quicker run)
set -euo pipefail
build="${1:?usage: bench/operators.sh BUILD_DIR}"
prog="$build/bench/operators_bench"
[ -x "$prog" ] || { echo "operators.sh: $prog not built (is Google Benchmark installed?)" >&2; exit 2; }
work="${SDOC_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/sdoc-bench.XXXXXX")}"
keep="${SDOC_BENCH_DIR:-}"
cleanup() { [ -n "$keep" ] || rm -rf "$work"; }
trap cleanup EXIT
out="$work/operators.json"
echo "operators.sh: import and backup of 200,000 records, ${SDOC_BENCH_ROUNDS:-5} rounds (about a minute)" >&2
SDOC_BENCH_DIR="$work" "$prog" --benchmark_out="$out" --benchmark_out_format=json >&2
"$(dirname "$0")/summarize.py" "$out" --unit s --precision 3 --title case \
  --ratio "Import/PerRecord|Import/Batch|import, per-record commits / one transaction (goal 4.0 or more)" \
  --ratio "Backup/Online|Backup/Copy|backup, online snapshot / plain copy of the closed file"
