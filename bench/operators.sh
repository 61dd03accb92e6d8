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
python3 - "$out" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
t = {}
for b in data["benchmarks"]:
    if b.get("error_occurred"):
        print("error in", b["name"], b.get("error_message", ""))
        continue
    kind, side, _round = b["name"].split("/")[:3]
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[b.get("time_unit", "ns")]
    t.setdefault((kind, side), []).append(b["real_time"] * unit)
print(f"{'case':<18} {'rounds':>6} {'median s':>9} {'min..max s':>14}")
med = {}
for (kind, side), v in sorted(t.items()):
    med[(kind, side)] = statistics.median(v)
    print(f"{kind + '/' + side:<18} {len(v):>6} {med[(kind, side)]:>9.3f} {min(v):>6.3f}..{max(v):<6.3f}")
def ratio(a, b, what):
    if a in med and b in med:
        print(f"{what}: {med[a] / med[b]:.2f}")
ratio(("Import", "PerRecord"), ("Import", "Batch"), "import, per-record commits / one transaction (goal 4.0 or more)")
ratio(("Backup", "Online"), ("Backup", "Copy"), "backup, online snapshot / plain copy of the closed file")
PY
