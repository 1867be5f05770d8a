#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for tests and the demo.
#   pgcluster.sh start DIR [--fsync] [--messages LOCALE]
#                            create and start a cluster in DIR (DIR must not exist);
#                            writes DIR/env with the KVT_TEST_* variables.
#                            Durability is off unless --fsync (for benchmarks
#                            that are to write as a real server does). The
#                            server speaks English unless --messages names
#                            another locale (ru_RU.UTF-8, as our users' servers).
#   pgcluster.sh stop DIR    stop it and remove DIR
#   pgcluster.sh pgctl DIR ARGS...   run pg_ctl on it (as the right user)
# Listens on 127.0.0.1 only; scram-sha-256 over TCP, except the role
# kvt_trusted, which TCP trusts (for tests of password-less logins).
set -euo pipefail

PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
cmd=${1:?usage: pgcluster.sh start|stop|pgctl DIR}
dir=${2:?usage: pgcluster.sh start|stop|pgctl DIR}

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

case "$cmd" in
start)
  durable=
  messages=C
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
    --fsync) durable=1 ;;
    --messages) messages=${2:?--messages needs a locale}; shift ;;
    *) echo "usage: pgcluster.sh start DIR [--fsync] [--messages LOCALE]" >&2; exit 2 ;;
    esac
    shift
  done
  [ ! -e "$dir" ] || { echo "pgcluster: $dir exists" >&2; exit 1; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" = 0 ]; then
    id postgres >/dev/null 2>&1 || useradd --system --home-dir /var/lib/postgresql --shell /bin/bash postgres
    chown postgres "$dir"
    chmod 0711 "$dir"
    parent=$dir
    while parent=$(dirname "$parent"); [ "$parent" != / ]; do chmod o+x "$parent" 2>/dev/null || true; done
  fi
  user=kvt_admin
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  pwfile="$dir/pwfile"
  printf '%s\n' "$password" > "$pwfile"
  [ "$(id -u)" = 0 ] && chown postgres "$pwfile"
  as_owner "$PGBIN/initdb" -D "$dir/data" -U "$user" --pwfile="$pwfile" --auth-local=trust \
    --auth-host=scram-sha-256 --locale=C -E UTF8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$pwfile"
  {
    echo "local all all trust"
    echo "host all kvt_trusted 127.0.0.1/32 trust"
    echo "host all all 127.0.0.1/32 scram-sha-256"
    echo "host all all ::1/128 scram-sha-256"
  } | as_owner tee "$dir/data/pg_hba.conf" >/dev/null
  started=
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_free "$port" || continue
    {
      echo "listen_addresses = '127.0.0.1'"
      echo "port = $port"
      echo "unix_socket_directories = '$dir'"
      echo "lc_messages = '$messages'"
      if [ -n "$durable" ]; then
        echo "fsync = on"
        echo "synchronous_commit = on"
        echo "full_page_writes = on"
      else
        echo "fsync = off"
        echo "synchronous_commit = off"
        echo "full_page_writes = off"
      fi
      # Each line names its SQLSTATE and role: tests count what the server
      # refused, session by session.
      echo "log_line_prefix = '%m [%p] %e %u '"
      echo "password_encryption = 'scram-sha-256'"
      echo "max_connections = 200"
    } | as_owner tee "$dir/data/postgresql.auto.conf" >/dev/null
    if as_owner "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  [ -n "$started" ] || { cat "$dir/server.log" >&2 || true; exit 1; }
  cat > "$dir/env" <<ENV
export KVT_TEST_PGHOST=127.0.0.1
export KVT_TEST_PGPORT=$port
export KVT_TEST_PGUSER=$user
export KVT_TEST_PGPASSWORD=$password
export KVT_TEST_PGDATA=$dir/data
export KVT_TEST_PGSOCKET=$dir
export KVT_TEST_PGLOG=$dir/server.log
export KVT_TEST_PGBIN=$PGBIN
ENV
  chmod 0600 "$dir/env"
  echo "$dir/env"
  ;;
stop)
  [ -d "$dir" ] || exit 0
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$PGBIN/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
pgctl)
  shift 2
  as_owner "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" "$@"
  ;;
*)
  echo "usage: pgcluster.sh start|stop|pgctl DIR" >&2
  exit 2
  ;;
esac
