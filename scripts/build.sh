#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/compiler-cache.sh
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DKESTRUNE_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
