#!/usr/bin/env bash
# Runs the transaction benchmark of BUILD_DIR (10 inserts in one transaction against 10 single
# inserts, on one file and across two; another process's reads and writes of the same file
# while a transaction is open there and while none is; rounds taking turns) and prints each
# side's median with min..max and the ratios of the medians.
# Usage: bench/transaction.sh BUILD_DIR   (SDOC_ROOT=... for a server root; SDOC_SYNC=...;
# SDOC_BENCH_ROUNDS=5)
set -euo pipefail
build="${1:?usage: bench/transaction.sh BUILD_DIR}"
prog="$build/bench/transaction_bench"
[ -x "$prog" ] || { echo "transaction.sh: $prog not built (is Google Benchmark installed?)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/sdoc-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
[ -n "${SDOC_ROOT:-}" ] || export SDOC_ROOT="$work"
out="$work/transaction.json"
echo "transaction.sh: SDOC_SYNC=${SDOC_SYNC:-normal}, ${SDOC_BENCH_ROUNDS:-5} rounds" >&2
"$prog" --benchmark_out="$out" --benchmark_out_format=json --benchmark_min_time=0.2 >&2
"$(dirname "$0")/summarize.py" "$out" --unit us --precision 1 --title case \
  --ratio "Insert/Single10|Insert/Txn10|10 single inserts / 10 inserts in one transaction" \
  --ratio "Insert/Single10|Insert/Txn10x2|10 single inserts / one transaction of 5 + 5 in two files" \
  --ratio "Others/ReadDuringTxn|Others/ReadPlain|another's read while a transaction is open / with none" \
  --ratio "Others/WriteDuringTxn|Others/WritePlain|another's update while a transaction is open / with none"
