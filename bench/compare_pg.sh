#!/usr/bin/env bash
# The record manager on a PostgreSQL root against direct libpq with prepared statements on
# the same private server (started here, stopped at the end), then the aggregate throughput
# of 1, 2, 4 and 8 processes on one file, on a folder root (SQLite) and on the server.
# Rounds are rotated (random interleaving of repetitions; throughput rounds in turn), and
# every figure is the median with min..max beside it.
# Usage: bench/compare_pg.sh BUILD_DIR   (SDOC_BENCH_REPS, SDOC_BENCH_SECONDS to change)
set -euo pipefail
build="${1:?usage: bench/compare_pg.sh BUILD_DIR}"
prog="$build/bench/recman_pg_bench"
[ -x "$prog" ] || { echo "compare_pg.sh: $prog not built (libpq and Google Benchmark?)" >&2; exit 2; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/sdoc-pgbench.XXXXXX")"
chmod 755 "$work"
cleanup() { "$here/tests/support/pg_server.sh" stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
"$here/tests/support/pg_server.sh" start "$work/server"
[ -f "$work/server/conninfo" ] || { cat "$work/server/unavailable" >&2; exit 1; }
conn="$(cat "$work/server/conninfo")"
reps="${SDOC_BENCH_REPS:-5}"
SDOC_BENCH_PG="$conn options='-csearch_path=ops'" "$prog" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5 \
  --benchmark_out="$work/ops.json" --benchmark_out_format=json >/dev/null
secs="${SDOC_BENCH_SECONDS:-3}"
: >"$work/tp.txt"
for round in 1 2 3; do
  # Each round in another order of process counts and backends.
  for p in $( [ $((round % 2)) -eq 1 ] && echo "1 2 4 8" || echo "8 4 2 1"); do
    for backend in sqlite postgresql; do
      for mix in writes reads; do
        if [ "$backend" = sqlite ]; then root="$work/folder-$p-$round-$mix"; mkdir -p "$root"
        else root="$conn options='-csearch_path=tp_${p}_${round}_$mix'"; fi
        echo "$backend $mix $p $("$prog" --throughput "$root" "$p" "$secs" "$mix")" >>"$work/tp.txt"
      done
    done
  done
done
python3 - "$work/ops.json" "$work/tp.txt" <<'PY'
import json, sys, statistics
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        print("error in", b["name"], b.get("error_message", ""))
        continue
    if b.get("run_type") != "iteration":
        continue
    unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    runs.setdefault(b["run_name"], []).append(b["real_time"] * unit)
goal = {"Insert": 1.5, "GetEqual": 1.5, "GetNext": 2.0, "UpdateByKey": 1.5}
print(f"{'operation':<12} {'sdoc_btrv us (min..max)':>26} {'libpq us (min..max)':>24} {'ratio':>6} {'goal':>5}")
for op in goal:
    a, b = runs.get(f"Btrv/{op}"), runs.get(f"Libpq/{op}")
    if not a or not b:
        continue
    ma, mb = statistics.median(a) / 1e3, statistics.median(b) / 1e3
    r = ma / mb
    fa = f"{ma:.0f} ({min(a)/1e3:.0f}..{max(a)/1e3:.0f})"
    fb = f"{mb:.0f} ({min(b)/1e3:.0f}..{max(b)/1e3:.0f})"
    print(f"{op:<12} {fa:>26} {fb:>24} {r:>6.2f} {goal[op]:>5.1f} {'ok' if r <= goal[op] else 'OVER'}")
tp = {}
for line in open(sys.argv[2]):
    backend, mix, p, rate = line.split()
    tp.setdefault((backend, mix, int(p)), []).append(float(rate))
for mix, what in (("writes", "get-equal + update cycles"), ("reads", "get-equals")):
    print(f"\n{what} per second, all processes on one file (median, min..max):")
    print(f"{'processes':>9} {'sqlite':>24} {'postgresql':>24}")
    for p in (1, 2, 4, 8):
        cells = []
        for backend in ("sqlite", "postgresql"):
            v = tp.get((backend, mix, p), [])
            cells.append(f"{statistics.median(v):.0f} ({min(v):.0f}..{max(v):.0f})" if v else "-")
        print(f"{p:>9} {cells[0]:>24} {cells[1]:>24}")
    for backend in ("sqlite", "postgresql"):
        one, eight = tp.get((backend, mix, 1)), tp.get((backend, mix, 8))
        if one and eight:
            r = statistics.median(eight) / statistics.median(one)
            print(f"{backend} {mix}: 8 processes / 1 = {r:.2f} (goal 4.0)")
PY
