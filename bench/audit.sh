#!/usr/bin/env bash
# The audit writer's cost of a stored record with SDOC_SYNC=full against normal, and a module
# insert's under each mode: ratios over ROUNDS runs (min..max). Usage: bench/audit.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build="$1"; rounds="${2:-3}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
time_of() { sed -n "s/^$1 *\([0-9.]*\) ns.*/\1/p" | head -1; }
audit=() module=()
for _ in $(seq "$rounds"); do
  out="$("$build/bench/audit_bench" --benchmark_min_time=0.5 2>/dev/null)"
  n="$(time_of 'Audit\/Append\/normal' <<<"$out")"; f="$(time_of 'Audit\/Append\/full' <<<"$out")"
  audit+=("$(ratio "$f" "$n")")
  mn="$(SDOC_SYNC=normal "$build/bench/module_bench" --benchmark_filter='Module/Insert' --benchmark_min_time=0.5 2>/dev/null | time_of 'Module\/Insert')"
  mf="$(SDOC_SYNC=full "$build/bench/module_bench" --benchmark_filter='Module/Insert' --benchmark_min_time=0.5 2>/dev/null | time_of 'Module\/Insert')"
  module+=("$(ratio "$mf" "$mn")")
done
range() { printf '%s\n' "$@" | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {print lo ".." hi}'; }
echo "audit record stored, full : normal   $(range "${audit[@]}")"
echo "module insert,       full : normal   $(range "${module[@]}")"
