#!/usr/bin/env bash
# The file handler's tests: COBOL programs built with cobc -fcallfh=SDOCFH and run against the
# record manager, on a folder root or on a private PostgreSQL server.
#   fh_test.sh cases|writers SOURCES WORK LIBDIRS [PG_STATE]
# SOURCES: this folder; WORK: a folder of its own; LIBDIRS: the folders of libsdocfh and of the
# library, ':'-separated; PG_STATE: the folder of a server that tests/support/pg_server.sh
# started (its conninfo is the data root), for the same test on a server root.
set -euo pipefail
scenario="$1" sources="$2" work="$3" libdirs="$4" pg_state="${5:-}"
cobc="${COBC:-cobc}"

rm -rf "$work"
mkdir -p "$work/root"
export LD_LIBRARY_PATH="$libdirs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
libargs=()
IFS=: read -ra dirs <<<"$libdirs"
for d in "${dirs[@]}"; do libargs+=(-L "$d"); done

if [ -n "$pg_state" ]; then
  if [ ! -f "$pg_state/conninfo" ]; then
    echo "skipped: no PostgreSQL server ($(cat "$pg_state/unavailable" 2>/dev/null || echo 'not started'))"
    exit 0
  fi
  export SDOC_ROOT="$(cat "$pg_state/conninfo")"
  # Every run's files in a folder of their own: the server's database is shared by the tests.
  export COB_FILE_PATH="fh-$scenario-$$-$RANDOM"
else
  export SDOC_ROOT="$work/root"
  export COB_FILE_PATH="data"
fi
cd "$work"
mkdir -p "$COB_FILE_PATH"  # for the files that libcob keeps itself

build() {  # build NAME: NAME.cob into an executable NAME
  "$cobc" -x -fcallfh=SDOCFH -o "$work/$1" "$sources/$1.cob" "${libargs[@]}" -lsdocfh
}

fail() { echo "FAIL: $*" >&2; exit 1; }
# whole FILE: FILE's lines up to its last newline. A writer killed with kill -9 may leave a
# line half written; glued to the next log it would read as another key.
whole() { if [ -n "$(tail -c 1 "$1")" ]; then sed '$d' "$1"; else cat "$1"; fi; }

case "$scenario" in
  cases)
    build FHCASES
    if [ -n "$pg_state" ]; then abs_want=31; else abs_want=00; fi
    DD_MAPPED="$COB_FILE_PATH/mapped.dat" SDOCFH_LOCK_WAIT=0.05 \
      FHABS="$(cd "$work/root" && pwd -P)/$COB_FILE_PATH" FHABS_WANT="$abs_want" ./FHCASES || fail "cases failed"
    grep -qx "written by libcob" "$COB_FILE_PATH/cases.log" || fail "libcob's own file was not written"
    # The example of the guide, as a shop builds it.
    "$cobc" -x -fcallfh=SDOCFH -o "$work/ORDERS" "$sources/../../../../examples/cobol/ORDERS.cob" \
      "${libargs[@]}" -lsdocfh
    ./ORDERS | grep -qx "orders OK" || fail "ORDERS.cob"
    if [ -z "$pg_state" ]; then
      [ -f "root/data/mapped.dat" ] || fail "DD_MAPPED did not name the file"
      [ -f "root/data/abs.dat" ] || fail "an absolute name inside the root did not land there"
      [ ! -e "$work/outside.dat" ] || fail "a name outside the root made a file"
    fi
    ;;
  writers)
    build FHWRITER
    pids=()
    trap 'kill -9 "${pids[@]}" 2>/dev/null || true' EXIT
    ./FHWRITER setup || fail "setup"
    # A runs until it is killed; B writes its rounds meanwhile, waiting for A's locks.
    ./FHWRITER A 0 2>a.log & a=$!
    SDOCFH_LOCK_WAIT=2 ./FHWRITER B 300 2>b.log & b=$!
    pids+=("$a" "$b")
    for _ in $(seq 600); do
      [ "$(grep -c '^C' a.log || true)" -ge 100 ] && break
      sleep 0.05
    done
    kill -9 "$a"; wait "$a" 2>/dev/null || true
    # H dies holding the counter's lock; B must get it afterwards.
    ./FHWRITER hold 2>h.log & h=$!
    pids+=("$h")
    for _ in $(seq 600); do grep -q HELD h.log && break; sleep 0.05; done
    grep -q "HELD 00" h.log || fail "the holder did not get its lock: $(cat h.log)"
    kill -9 "$h"; wait "$h" 2>/dev/null || true
    wait "$b" || fail "B failed: $(grep -v '^[WC] ' b.log | head -5)"
    ./FHWRITER verify >records.txt || fail "verify: $(grep -v '^R ' records.txt | head -5)"
    # Every acknowledged record is there.
    acked=$({ whole a.log; whole b.log; } | grep -c '^W ' || true)
    missing=$({ whole a.log; whole b.log; } | sed -n 's/^W //p' | while read -r key; do
                grep -q "^R $key " records.txt || echo "$key"
              done | head -5)
    [ -z "$missing" ] || fail "acknowledged writes lost: $missing"
    # No two acknowledged increments saw the same value (no lost update), and the counter
    # holds at least the highest one; at most one unacknowledged increment per killed writer.
    dupes=$({ whole a.log; whole b.log; } | sed -n 's/^C //p' | sort | uniq -d | head -3)
    [ -z "$dupes" ] || fail "two increments of the counter saw the same value: $dupes"
    counted=$({ whole a.log; whole b.log; } | grep -c '^C ' || true)
    final=$(sed -n 's/^R #00000000 //p' records.txt)
    [ -n "$final" ] || fail "the counter record is gone"
    final=$((10#$final))
    [ "$final" -ge "$counted" ] && [ "$final" -le $((counted + 1)) ] ||
      fail "the counter is $final after $counted acknowledged increments"
    [ "$(grep -c '^W B' b.log)" -eq 300 ] || fail "B did not write its 300 records"
    echo "writers: $acked records acknowledged, counter $final, none lost"
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "1 passed, 0 failed"
