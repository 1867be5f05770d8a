#!/usr/bin/env bash
# Bounded fuzz run of every loader/fuzz/*.cpp target with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails on a crash, a leak,
# a sanitizer report or a hang. FUZZ_SECONDS (default 60) bounds each target.
# Usage: scripts/run-fuzz.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/run-fuzz.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-60}

# fuzzer-no-link instruments the libraries too, so coverage guides the
# fuzzer through the parser and not only through the target's own file.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DKVT_WITH_FUZZ=ON -DKVT_SANITIZE=ON -DKVT_WITH_GUI=OFF -DKVT_WITH_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

targets=()
for src in loader/fuzz/*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "${KVT_JOBS:-$(nproc)}" --target "${targets[@]}" make_reports

for t in "${targets[@]}"; do
  corpus=$build/fuzz/$t/corpus
  artifacts=$build/fuzz/$t/artifacts/
  mkdir -p "$corpus" "$artifacts"
  # A small seed corpus of realistic files.
  "$build/tools/make_reports" --out "$corpus" --objects 2 --reports 3 --files 3 --seed 7 >/dev/null
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts")
  [ -f "loader/fuzz/$t.dict" ] && args+=(-dict="loader/fuzz/$t.dict")
  echo "== fuzzing $t for $seconds s"
  "$build/loader/$t" "${args[@]}" "$corpus"
done
