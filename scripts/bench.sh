#!/usr/bin/env bash
# Builds one benchmark and runs it against a throwaway PostgreSQL cluster.
#   scripts/bench.sh NAME [BUILD_DIR] [-- benchmark args]
# KVT_BENCH_FSYNC=1 runs the cluster with fsync on, as a real server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: scripts/bench.sh NAME [BUILD_DIR] [-- args]}
build=${2:-$top/build}
shift $(( $# > 1 ? 2 : 1 ))
[ "${1:-}" = -- ] && shift

cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target "$name" -j "$(nproc)"

cluster=$(mktemp -u /tmp/kvt-bench-cluster.XXXXXX)
trap '"$top/scripts/pgcluster.sh" stop "$cluster"' EXIT
envfile=$("$top/scripts/pgcluster.sh" start "$cluster" ${KVT_BENCH_FSYNC:+--fsync})
# shellcheck disable=SC1090
source "$envfile"
export KVT_TEST_CLUSTER_SCRIPT="$top/scripts/pgcluster.sh"
unset PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PGSERVICE PGPASSFILE
"$build/bench/$name" "$@"
