#!/usr/bin/env bash
# Builds the benchmarks in an optimised tree and runs them.
#   bench/run.sh [encoder]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=build-bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_WERROR=ON >/dev/null
cmake --build "$dir" -j2 --target bench_encoder >/dev/null
case "${1:-encoder}" in
  encoder) "$dir/bin/bench_encoder" ;;
  *) echo "unknown benchmark: $1" >&2; exit 2 ;;
esac
