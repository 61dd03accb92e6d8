#!/usr/bin/env bash
# A private primary with a synchronous streaming standby, for the failover tests:
#   pg_cluster.sh start STATE_DIR [EXTRA_ADDRESS]   both servers, on loopback ports of their own
#   pg_cluster.sh stop STATE_DIR                    both, and their folders removed
#   pg_cluster.sh restart STATE_DIR fast|immediate  the primary stopped that way and started again
#   pg_cluster.sh pause-standby STATE_DIR           the primary's log stops reaching the standby
#   pg_cluster.sh resume-standby STATE_DIR
#   pg_cluster.sh crash STATE_DIR                   the primary killed as a crash (kill -9); restart
#                                                   starts it again
#   pg_cluster.sh failover STATE_DIR                the primary killed so, the standby promoted
#                                                   (what it had not received is lost)
#
# The primary asks for a synchronous standby (synchronous_standby_names='*', synchronous_commit
# 'on', both given on its command line so that the standby, a copy of its folder, does not
# inherit them: once promoted it has no standby to wait for). EXTRA_ADDRESS, when given, is one
# more address the primary listens on (the partition test's veth address), trusted for the
# user sdoc from its /30 only.
#
# Writes STATE_DIR/primary and STATE_DIR/standby (key/value connection strings over loopback
# TCP), STATE_DIR/multi (both hosts, target_session_attrs=read-write: the string a shop gives
# its programs), STATE_DIR/primary_port, STATE_DIR/standby_port and STATE_DIR/data. When no
# cluster can be made, writes STATE_DIR/unavailable with the reason and still exits 0.
# As root, the servers run as the unprivileged user "nobody" (initdb refuses root).
set -uo pipefail
action="${1:?usage: pg_cluster.sh start|stop|restart|pause-standby|resume-standby|crash|failover STATE_DIR}"
state="${2:?usage: pg_cluster.sh ACTION STATE_DIR}"
mkdir -p "$state"

find_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/pg_basebackup" ] && { echo "$d"; return 0; }
  done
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
  rm -f "$state/primary" "$state/standby" "$state/multi"
  echo "$*" >"$state/unavailable"
  echo "pg_cluster: $*" >&2
  exit 0
}

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# Settings both servers share; the primary's own come on top.
common_opts() {  # common_opts PORT SOCKET_DIR LISTEN
  echo "-c listen_addresses=$3 -p $1 -c unix_socket_directories=$2 -c max_connections=100" \
    "-c fsync=on -c shared_buffers=32MB -c wal_level=replica -c max_wal_senders=5" \
    "-c wal_keep_size=256MB -c hot_standby=on -c wal_receiver_status_interval=1s"
}

start_primary() {
  local data bin port listen
  data="$(cat "$state/data")"; bin="$(find_bin)"; port="$(cat "$state/primary_port")"
  listen="127.0.0.1"
  [ -f "$state/extra_address" ] && listen="127.0.0.1,$(cat "$state/extra_address")"
  as_server "$bin/pg_ctl" -D "$data/primary" -l "$data/primary.log" -w -t 60 \
    -o "$(common_opts "$port" "$data" "$listen") -c synchronous_standby_names=* -c synchronous_commit=on" \
    start >/dev/null 2>&1
}

start_standby() {
  local data bin port
  data="$(cat "$state/data")"; bin="$(find_bin)"; port="$(cat "$state/standby_port")"
  as_server "$bin/pg_ctl" -D "$data/standby" -l "$data/standby.log" -w -t 60 \
    -o "$(common_opts "$port" "$data/s" 127.0.0.1)" start >/dev/null 2>&1
}

walsender_pids() {  # the primary's processes that send its log to the standby
  local data pm
  data="$(cat "$state/data")"
  pm="$(head -n 1 "$data/primary/postmaster.pid" 2>/dev/null)" || return 0
  [ -n "$pm" ] || return 0
  pgrep -P "$pm" -f walsender || true
}

stop() {
  [ -f "$state/data" ] || return 0
  local data bin
  data="$(cat "$state/data")"
  bin="$(find_bin)" || return 0
  for pid in $(walsender_pids); do kill -CONT "$pid" 2>/dev/null; done
  for db in primary standby; do
    [ -d "$data/$db" ] && as_server "$bin/pg_ctl" -D "$data/$db" -m immediate -w stop >/dev/null 2>&1
  done
  rm -rf "$data"
  rm -f "$state/data" "$state/primary" "$state/standby" "$state/multi" "$state/primary_port" \
    "$state/standby_port" "$state/extra_address"
}

case "$action" in
  start)
    stop
    rm -f "$state/unavailable"
    bin="$(find_bin)" || unavailable "no PostgreSQL server programs (initdb, pg_ctl, pg_basebackup) on this machine"
    data="$(mktemp -d /tmp/sdoc-pgc.XXXXXX)" || unavailable "no temporary folder"
    mkdir -p "$data/s"
    chmod 755 "$data" "$data/s"
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$data" "$data/s"
    echo "$data" >"$state/data"
    [ -n "${3:-}" ] && echo "$3" >"$state/extra_address"
    as_server "$bin/initdb" -D "$data/primary" -U sdoc -A trust -E UTF8 --no-locale --no-sync \
      >"$data/initdb.log" 2>&1 || unavailable "initdb failed: $(tail -n 3 "$data/initdb.log" | tr '\n' ' ')"
    if [ -n "${3:-}" ]; then
      net="${3%.*}.$(( ${3##*.} & ~3 ))"
      echo "host all sdoc $net/30 trust" >>"$data/primary/pg_hba.conf"
    fi
    # A port found free may be taken by another server before ours binds it: a few tries.
    for _ in 1 2 3 4 5; do
      p1="$(free_port)" || unavailable "no free loopback port"
      echo "$p1" >"$state/primary_port"
      start_primary && break
      p1=""
    done
    [ -n "$p1" ] || unavailable "the primary did not start: $(tail -n 3 "$data/primary.log" 2>/dev/null | tr '\n' ' ')"
    # The standby: a copy of the primary that follows it (-R writes primary_conninfo), its
    # own slot so that the primary keeps what it has not received.
    as_server "$bin/pg_basebackup" -h 127.0.0.1 -p "$p1" -U sdoc -D "$data/standby" -R -X stream \
      -C -S standby1 >"$data/basebackup.log" 2>&1 ||
      unavailable "pg_basebackup failed: $(tail -n 3 "$data/basebackup.log" | tr '\n' ' ')"
    for _ in 1 2 3 4 5; do
      p2="$(free_port)" || unavailable "no free loopback port"
      [ "$p2" != "$p1" ] || continue
      echo "$p2" >"$state/standby_port"
      start_standby && break
      p2=""
    done
    [ -n "$p2" ] || unavailable "the standby did not start: $(tail -n 3 "$data/standby.log" 2>/dev/null | tr '\n' ' ')"
    # Ready once the primary sees its standby as synchronous.
    for _ in $(seq 1 100); do
      st="$(as_server "$bin/psql" -h 127.0.0.1 -p "$p1" -U sdoc -d postgres -Atc \
        "SELECT sync_state FROM pg_stat_replication" 2>/dev/null)"
      [ "$st" = "sync" ] && break
      sleep 0.1
    done
    [ "$st" = "sync" ] || unavailable "the standby never became synchronous"
    echo "host=127.0.0.1 port=$p1 dbname=postgres user=sdoc" >"$state/primary"
    echo "host=127.0.0.1 port=$p2 dbname=postgres user=sdoc" >"$state/standby"
    echo "host=127.0.0.1,127.0.0.1 port=$p1,$p2 dbname=postgres user=sdoc target_session_attrs=read-write" >"$state/multi"
    echo "pg_cluster: primary on port $p1, standby on port $p2 ($data)" >&2
    ;;
  restart)
    data="$(cat "$state/data")"; bin="$(find_bin)"
    as_server "$bin/pg_ctl" -D "$data/primary" -m "${3:-immediate}" -w stop >/dev/null 2>&1
    start_primary
    ;;
  # The primary's log stops reaching the standby (its senders frozen, so that nothing sits in
  # a socket buffer the standby would still read): the standby lags from now on.
  pause-standby) for pid in $(walsender_pids); do kill -STOP "$pid"; done ;;
  resume-standby) for pid in $(walsender_pids); do kill -CONT "$pid"; done ;;
  crash|failover)
    data="$(cat "$state/data")"; bin="$(find_bin)"
    # As a crash: the postmaster and every child at once (frozen senders included, so that
    # what they still hold never leaves).
    pm="$(head -n 1 "$data/primary/postmaster.pid" 2>/dev/null)"
    if [ -n "$pm" ]; then
      kill -KILL "$pm" $(pgrep -P "$pm") 2>/dev/null
      while kill -0 "$pm" 2>/dev/null; do sleep 0.05; done
    fi
    [ "$action" = crash ] || as_server "$bin/pg_ctl" -D "$data/standby" -w -t 60 promote >/dev/null 2>&1
    ;;
  stop) stop ;;
  *) echo "usage: pg_cluster.sh start|stop|restart|pause-standby|resume-standby|crash|failover STATE_DIR" >&2; exit 2 ;;
esac
