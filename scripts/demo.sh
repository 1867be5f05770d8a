#!/usr/bin/env bash
# The main job, start to end, without a display: builds the loader, starts a
# throwaway PostgreSQL cluster with the standard objects (roles "kvt-role" and
# "kvt-admin", database kvtdb, schema kvt), writes sample report files, runs
# KVTDBConverter offscreen with AutoStart until its inbox is empty, prints the
# rows of every object's tables and stops the cluster (also after a failure).
#   scripts/demo.sh [BUILD_DIR]     OBJECTS, REPORTS, FILES: the sample's size;
#                                   LOADER: a KVTDBConverter to run instead of the built one
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
objects=${OBJECTS:-5}
reports=${REPORTS:-2000}
files=${FILES:-8}
timeout=${DEMO_TIMEOUT:-600}
loader=${LOADER:-$build/loader/KVTDBConverter}
targets=(make_reports)
[ -n "${LOADER:-}" ] || targets+=(KVTDBConverter)

echo "== building into $build"
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

work=$(mktemp -d /tmp/kvt-demo.XXXXXX)
cluster=$work/pg
loader_pid=
cleanup() {
  if [ -n "$loader_pid" ] && kill -0 "$loader_pid" 2>/dev/null; then
    kill -TERM "$loader_pid" 2>/dev/null || true
    wait "$loader_pid" 2>/dev/null || true
  fi
  "$top/scripts/pgcluster.sh" stop "$cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting a throwaway PostgreSQL cluster"
envfile=$("$top/scripts/pgcluster.sh" start "$cluster")
# shellcheck disable=SC1090
source "$envfile"
unset PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PGSERVICE PGPASSFILE
sql() {
  PGPASSWORD=$KVT_TEST_PGPASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$KVT_TEST_PGHOST" -p "$KVT_TEST_PGPORT" \
    -U "$KVT_TEST_PGUSER" "$@"
}

# The standard objects, as the configuration program's wizard makes them;
# the loader logs in as kvt_trusted, a member of "kvt-admin" that the
# cluster trusts over TCP (so no password file is needed here).
sql -d postgres <<'SQL'
CREATE ROLE "kvt-role";
CREATE ROLE "kvt-admin";
CREATE DATABASE kvtdb OWNER "kvt-admin" ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
GRANT CONNECT ON DATABASE kvtdb TO "kvt-role";
GRANT ALL ON DATABASE kvtdb TO "kvt-admin";
CREATE ROLE kvt_trusted LOGIN IN ROLE "kvt-admin";
SQL
sql -d kvtdb <<'SQL'
CREATE SCHEMA kvt AUTHORIZATION "kvt-admin";
GRANT ALL ON SCHEMA kvt TO "kvt-admin";
GRANT USAGE ON SCHEMA kvt TO "kvt-role";
SQL

echo "== writing $objects objects x $reports reports into $files report files"
inbox=$work/inbox
"$build/tools/make_reports" --out "$inbox" --objects "$objects" --reports "$reports" --files "$files" >/dev/null

export XDG_DATA_HOME=$work/xdg
settings=$XDG_DATA_HOME/Velmar/VelmarKartolux2
mkdir -p "$settings"
cat > "$settings/KVTDBConverter.ini" <<INI
[Provider]
Host=$KVT_TEST_PGHOST
Port=$KVT_TEST_PGPORT
Username=kvt_trusted
DBName=kvtdb
[Folder]
RDDir=$inbox/
RDReadTimeOut=1000
[Settings]
TestMode=1
AutoStart=1
INI

echo "== running $loader (offscreen) until the inbox is empty"
QT_QPA_PLATFORM=offscreen "$loader" >"$work/loader.out" 2>&1 &
loader_pid=$!
waited=0
while [ -n "$(find "$inbox" -maxdepth 1 -type f -print -quit)" ]; do
  if ! kill -0 "$loader_pid" 2>/dev/null; then
    echo "KVTDBConverter ended early:" >&2
    cat "$work/loader.out" "$settings/KVTDBConverter.log" >&2 2>/dev/null || true
    exit 1
  fi
  if [ "$waited" -ge "$timeout" ]; then
    echo "the inbox is not empty after $timeout s; the loader's log:" >&2
    tail -n 30 "$settings/KVTDBConverter.log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 1
  waited=$((waited + 1))
done
kill -TERM "$loader_pid"
wait "$loader_pid"
loader_pid=
echo "   the inbox was emptied in about $waited s; the loader's last lines:"
tail -n 4 "$settings/KVTDBConverter.log" | sed 's/^/   /'
if [ -d "$work/inbox.bad" ] && [ -n "$(ls -A "$work/inbox.bad")" ]; then
  echo "files were moved aside as bad:" >&2
  ls -l "$work/inbox.bad" >&2
  exit 1
fi

echo "== rows per object"
printf '%-8s %10s %10s\n' object kvtdata kvtextra
total=0
for table in $(sql -d kvtdb -At -c \
    "SELECT tablename FROM pg_tables WHERE schemaname = 'kvt' AND tablename ~ '^kvtdata[0-9]{4}$' ORDER BY 1"); do
  number=${table#kvtdata}
  data=$(sql -d kvtdb -At -c "SELECT count(*) FROM kvt.kvtdata$number")
  extra=$(sql -d kvtdb -At -c "SELECT count(*) FROM kvt.kvtextra$number")
  printf '%-8s %10s %10s\n' "$number" "$data" "$extra"
  total=$((total + data))
done
echo "total data rows: $total (expected $((objects * reports)))"
[ "$total" -eq $((objects * reports)) ]
