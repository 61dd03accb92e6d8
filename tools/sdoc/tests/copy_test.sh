#!/usr/bin/env bash
# sdoc copy from a folder root to a server root and back: the files' records, the catalogue
# and the audit trail read the same in both folders; a copy refuses while a program has a file
# of the source open. Usage: copy_test.sh SDOC STATE_DIR (77: no test server).
set -euo pipefail
sdoc="$1"; state="$2"
[ -f "$state/tcp" ] || { echo "no PostgreSQL server: $(cat "$state/unavailable" 2>/dev/null)"; exit 77; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
server="$(cat "$state/tcp") options='-csearch_path=copy_$$'"
"$sdoc" demo --root "$work/a" >/dev/null
"$sdoc" copy --from "$work/a" --to "$server" | tee "$work/copied"
# The demo's root holds one catalogue entry, counted as one.
grep -q ", 1 catalogue entry and " "$work/copied" ||
  { echo "copy_test: the count of catalogue entries reads wrong"; exit 1; }
"$sdoc" copy --from "$server" --to "$work/b"
for cmd in "list SDOCA01" "list SDOCA01 --key 1" "list SDOCA17" "stat SDOCA04" "audit" "catalog list"; do
  # shellcheck disable=SC2086
  diff <("$sdoc" --root "$work/a" $cmd | grep -v '^file ') \
       <("$sdoc" --root "$work/b" $cmd | grep -v '^file ') ||
    { echo "copy_test: '$cmd' differs after the round trip"; exit 1; }
done
# Into a root that has the files already: refused.
if "$sdoc" copy --from "$work/a" --to "$server" 2>/dev/null; then
  echo "copy_test: a copy over existing files went through"; exit 1
fi
# While a program holds a file of the source open: refused, and says why.
{ echo "SDOCA01 get-first"; sleep 3; } | "$sdoc" --root "$work/a" session >/dev/null &
holder=$!
sleep 1
if "$sdoc" copy --from "$work/a" --to "$work/c" 2>"$work/why"; then
  echo "copy_test: a copy went through while a file was open"; exit 1
fi
grep -q "is open" "$work/why" || { cat "$work/why"; exit 1; }
wait "$holder"
echo "copy_test: ok"
