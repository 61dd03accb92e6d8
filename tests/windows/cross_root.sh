#!/usr/bin/env bash
# A data root moves between systems and widths: the one that the Windows tool of BUILD
# (its sdoc.exe demo: data files of both forms, the catalogue, the audit trail) writes is
# sound to the Linux tool, which reads its files and trail as the Windows tool does; and the
# one that the Linux tool writes is sound to the Windows tool, which reads it the same.
# Usage: tests/windows/cross_root.sh LINUX_SDOC BUILD_WINDOWS
# Prints a closing "N passed, N failed" line; exits 1 on any failure.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
linux="$1"
build="$(cd "$2" && pwd)"
wine_run="$here/../../cmake/wine-run"
windows() { "$wine_run" "$build/bin/sdoc.exe" "$@" | tr -d '\r'; }
# Wine's own name of a folder of this machine (drive Z: is the root of the file system), with
# separators as the Windows tool prints them.
win_path() { printf 'Z:%s' "${1//\//\\}"; }
slashes() { tr '\\' '/'; }

work="$(mktemp -d "${TMPDIR:-/tmp}/sdoc-cross-root.XXXXXX")"
"$wine_run" --start "$build"
trap '"$wine_run" --stop "$build" 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check WHAT COMMAND...
  local what="$1"; shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/  /' "$work/out"
  fi
}

width="$(basename "$build")"
windows demo --root "$(win_path "$work/from-windows")" >"$work/demo-windows.txt"
check "$width: sdoc.exe demo wrote its root" test -f "$work/from-windows/_sdoc/audit.log"
"$linux" --root "$work/from-windows" verify >"$work/verify-linux.txt" 2>&1
check "$width: the Linux sdoc verify finds its root sound" \
  grep -qx "ok     audit     _sdoc/audit.log: [0-9]* records, no sequence number missing" \
  "$work/verify-linux.txt"
check "$width: ... every file of it ok, none wrong" \
  bash -c "! grep -qv '^ok ' '$work/verify-linux.txt' && [ \$(wc -l <'$work/verify-linux.txt') -ge 5 ]"
windows --root "$(win_path "$work/from-windows")" verify | slashes >"$work/verify-windows.txt"
check "$width: the Linux and the Windows verify say the same of it" \
  diff "$work/verify-linux.txt" "$work/verify-windows.txt"
"$linux" --root "$work/from-windows" audit >"$work/audit-linux.txt"
windows --root "$(win_path "$work/from-windows")" audit | slashes >"$work/audit-windows.txt"
check "$width: sdoc audit reads its trail alike on both systems" \
  diff "$work/audit-linux.txt" "$work/audit-windows.txt"

"$linux" demo --root "$work/from-linux" >"$work/demo-linux.txt"
windows --root "$(win_path "$work/from-linux")" verify | slashes >"$work/verify-windows.txt"
"$linux" --root "$work/from-linux" verify >"$work/verify-linux.txt" 2>&1
check "$width: a root that Linux wrote is sound to sdoc.exe verify" \
  bash -c "! grep -qv '^ok ' '$work/verify-windows.txt' && [ \$(wc -l <'$work/verify-windows.txt') -ge 5 ]"
check "$width: ... which says of it what the Linux verify says" \
  diff "$work/verify-linux.txt" "$work/verify-windows.txt"
# A request of the Windows DLL goes on in the root that Linux wrote: the trail goes on with
# the next number, and the Linux tool reads both systems' records as one trail.
windows --root "$(win_path "$work/from-linux")" call SDOCA01 get-equal --record MOD001 \
  >"$work/call.txt"
check "$width: sdoc.exe reads a record that Linux wrote" grep -q "0000000" "$work/call.txt"
"$linux" --root "$work/from-linux" verify >"$work/verify-linux.txt" 2>&1
check "$width: ... and the trail of both stays sound to Linux" \
  grep -qx "ok     audit     _sdoc/audit.log: [0-9]* records, no sequence number missing" \
  "$work/verify-linux.txt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
