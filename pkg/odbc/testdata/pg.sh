#!/bin/sh
# A throwaway PostgreSQL server for the ODBC tests: no TCP at all, its socket
# in the given folder, which it lives in.
#
#   pg.sh start DIR PID   make a cluster in DIR and start it; it stops by
#                         itself once process PID is gone
#   pg.sh stop DIR        stop it
#
# Exit status 77: the server's programs are not installed.
set -eu
cmd=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL's server programs are not installed (package postgresql)" >&2
  exit 77
fi
# The server refuses to run as root; it then runs as the postgres account.
as_server() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=postgres --regid=postgres --clear-groups -- "$@"
  else
    "$@"
  fi
}
case $cmd in
  start)
    pid=$3
    [ "$(id -u)" = 0 ] && chown postgres "$dir"
    as_server "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=5432 -c fsync=off" \
      start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    # Stops the server when the test ends without stopping it (a crash, a kill).
    stopper="'$bin/pg_ctl' -D '$dir/data' -m immediate stop"
    [ "$(id -u)" = 0 ] && stopper="setpriv --reuid=postgres --regid=postgres --clear-groups -- $stopper"
    nohup sh -c "while kill -0 $pid 2>/dev/null && [ -e '$dir/data/postmaster.pid' ]; do sleep 1; done
                 [ -e '$dir/data/postmaster.pid' ] && $stopper" >/dev/null 2>&1 &
    ;;
  stop)
    as_server "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    ;;
esac
