#!/usr/bin/env bash
# A Windows shop's first use of the zip of one width: unpacked into a new, empty Wine prefix
# (nothing of the build there), a C program compiled against the zip's own header and import
# library (MinGW-w64 of that width) runs beside the DLL and makes its requests, and the zip's
# sdoc.exe runs its demo in a data root of that prefix; the demo's root is sound to it.
# Usage: tests/windows/package_test.sh ZIP 64|32
# Prints a closing "N passed, N failed" line; exits 1 on any failure.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
width="$2"
triplet=x86_64-w64-mingw32
[ "$width" = 32 ] && triplet=i686-w64-mingw32
work="$(mktemp -d "${TMPDIR:-/tmp}/sdoc-package-test.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
server="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
trap '"$server" -k 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check WHAT COMMAND...
  local what="$1"; shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $width-bit package: $what"
    sed 's/^/  /' "$work/out"
  fi
}

"$wine" wineboot --init >/dev/null 2>&1
app="$WINEPREFIX/drive_c/sdoc"
mkdir -p "$app"
check "unpacks" unzip -q "$zip" -d "$app"
for f in Documentacion-Qorn.dll Documentacion-Qorn.lib Documentacion-Qorn.def sdoc.exe \
  include/sdoc/sdoc.h cobol/SDOCA01.cpy README-Windows.txt LICENCE.txt; do
  check "holds $f" test -s "$app/$f"
done
check "the caller compiles against the zip's header and import library" \
  "$triplet-gcc-posix" -std=c11 -Wall -Werror -O2 -I "$app/include" \
  -o "$app/caller.exe" "$here/dll_linked_caller.c" "$app/Documentacion-Qorn.lib"
(cd "$app" && "$wine" caller.exe) | tr -d '\r' >"$work/caller.txt" 2>&1
check "the caller's requests answer as they should, the DLL found beside it" \
  grep -qx "[0-9]* passed, 0 failed" "$work/caller.txt"
(cd "$app" && "$wine" sdoc.exe demo --root 'C:\demo-data') | tr -d '\r' >"$work/demo.txt" 2>&1
check "sdoc.exe runs its demo there" test -f "$WINEPREFIX/drive_c/demo-data/_sdoc/audit.log"
(cd "$app" && "$wine" sdoc.exe --root 'C:\demo-data' verify) | tr -d '\r' >"$work/verify.txt"
check "... whose root is sound" bash -c "! grep -qv '^ok ' '$work/verify.txt' && test -s '$work/verify.txt'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
