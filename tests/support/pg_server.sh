#!/usr/bin/env bash
# A private PostgreSQL server for the tests: pg_server.sh start|stop|restart STATE_DIR
#
# start: initdb into a fresh temporary folder, then pg_ctl start on a unix socket in that
# folder and a loopback port of its own (no other server is touched, nothing listens beyond
# 127.0.0.1, authentication is "trust" for this server's own superuser only). Writes
# STATE_DIR/conninfo (a key/value connection string for the unix socket), STATE_DIR/tcp (the
# same over loopback TCP) and STATE_DIR/data (where the server lives). When no server can be
# started, writes STATE_DIR/unavailable with the reason instead and still exits 0, so that
# the tests that need a server skip with that reason.
# initdb refuses to run as root: as root, the server runs as the unprivileged user "nobody".
set -uo pipefail
action="${1:?usage: pg_server.sh start|stop|restart STATE_DIR}"
state="${2:?usage: pg_server.sh start|stop|restart STATE_DIR}"
mkdir -p "$state"

find_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && { echo "$d"; return 0; }
  done
  command -v initdb >/dev/null && command -v pg_ctl >/dev/null && { dirname "$(command -v initdb)"; return 0; }
  return 1
}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

unavailable() {
  rm -f "$state/conninfo" "$state/tcp"
  echo "$*" >"$state/unavailable"
  echo "pg_server: $*" >&2
  exit 0
}

stop() {
  [ -f "$state/data" ] || return 0
  local data bin
  data="$(cat "$state/data")"
  bin="$(find_bin)" || return 0
  [ -d "$data/db" ] && as_server "$bin/pg_ctl" -D "$data/db" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$data"
  rm -f "$state/data" "$state/conninfo" "$state/tcp" "$state/port"
}

case "$action" in
  start)
    stop
    rm -f "$state/unavailable"
    bin="$(find_bin)" || unavailable "no PostgreSQL server programs (initdb, pg_ctl) on this machine"
    data="$(mktemp -d /tmp/sdoc-pg.XXXXXX)" || unavailable "no temporary folder"
    chmod 755 "$data"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$data"
    echo "$data" >"$state/data"
    as_server "$bin/initdb" -D "$data/db" -U sdoc -A trust -E UTF8 --no-locale --no-sync \
      >"$data/initdb.log" 2>&1 || unavailable "initdb failed: $(tail -n 3 "$data/initdb.log" | tr '\n' ' ')"
    # A loopback port of its own: the first free one from a random start.
    port=""
    for _ in $(seq 1 50); do
      p=$((20000 + RANDOM % 30000))
      if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port="$p"; break; fi
    done
    [ -n "$port" ] || unavailable "no free loopback port"
    as_server "$bin/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$data -c max_connections=200 -c fsync=on -c shared_buffers=64MB" \
      start >/dev/null 2>&1 || unavailable "the server did not start: $(tail -n 3 "$data/server.log" 2>/dev/null | tr '\n' ' ')"
    echo "host=$data port=$port dbname=postgres user=sdoc" >"$state/conninfo"
    echo "host=127.0.0.1 port=$port dbname=postgres user=sdoc" >"$state/tcp"
    echo "$port" >"$state/port"
    echo "pg_server: started on $data, port $port" >&2
    ;;
  restart)
    # An abrupt stop (as a crash) and a start of the same server: what was acknowledged must
    # come back from the server's own log.
    data="$(cat "$state/data")"; bin="$(find_bin)"; port="$(cat "$state/port")"
    as_server "$bin/pg_ctl" -D "$data/db" -m immediate -w stop >/dev/null 2>&1
    as_server "$bin/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$data -c max_connections=200 -c fsync=on -c shared_buffers=64MB" \
      start >/dev/null 2>&1
    ;;
  stop) stop ;;
  *) echo "usage: pg_server.sh start|stop|restart STATE_DIR" >&2; exit 2 ;;
esac
