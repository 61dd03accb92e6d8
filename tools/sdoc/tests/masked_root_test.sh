#!/usr/bin/env bash
# A data root that is a connection string with a password in it: whatever sdoc says about it,
# in every command, shows the password masked. The server it names is never there (port 1),
# so every command has something to say. Usage: masked_root_test.sh SDOC
set -uo pipefail
sdoc="$1"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
secret="Pw-$$-secret"
for root in "host=127.0.0.1 port=1 dbname=shop user=app password=$secret connect_timeout=2" \
            "postgresql://app:$secret@127.0.0.1:1/shop?connect_timeout=2" \
            "postgres://127.0.0.1:1/shop?user=app&password=$secret&connect_timeout=2"; do
  for cmd in "list SDOCA01" "stat SDOCA01" "audit" "catalog list" "call SDOCA01 get-first" \
             "export SDOCA01 $work/out.txt" "demo"; do
    # shellcheck disable=SC2086
    out="$("$sdoc" --root "$root" $cmd 2>&1)"
    if grep -q -- "$secret" <<<"$out"; then
      echo "masked_root_test: 'sdoc $cmd' showed the password: $out"; exit 1
    fi
  done
  out="$("$sdoc" copy --from "$root" --to "$work/copy" 2>&1; "$sdoc" copy --from "$work" --to "$root" 2>&1)"
  if grep -q -- "$secret" <<<"$out"; then echo "masked_root_test: copy showed the password: $out"; exit 1; fi
  grep -q '\*\*\*' <<<"$out" || { echo "masked_root_test: copy did not name the root: $out"; exit 1; }
done
echo "masked_root_test: ok"
