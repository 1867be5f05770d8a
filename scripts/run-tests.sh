#!/usr/bin/env bash
# Builds and runs every test against a throwaway PostgreSQL cluster that it
# starts and removes itself.
#   scripts/run-tests.sh [BUILD_DIR] [-- extra cmake args] ; CTEST_ARGS for ctest
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift $(( $# > 0 ? 1 : 0 ))
[ "${1:-}" = -- ] && shift
jobs=${KVT_JOBS:-$(nproc)}

cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$jobs"

cluster=$(mktemp -u /tmp/kvt-test-cluster.XXXXXX)
trap '"$top/scripts/pgcluster.sh" stop "$cluster"' EXIT
envfile=$("$top/scripts/pgcluster.sh" start "$cluster")
# shellcheck disable=SC1090
source "$envfile"
export KVT_TEST_CLUSTER_SCRIPT="$top/scripts/pgcluster.sh"
unset PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PGSERVICE PGPASSFILE

cd "$build"
# shellcheck disable=SC2086
ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
