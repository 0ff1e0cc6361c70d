#!/usr/bin/env bash
# Installs what is missing, builds and runs the benchmarks; each prints its
# ratio against a reference measured in the same run.
#   bench/run.sh [decode|encoder|convert|check|ui-stall|add-folder|skip|parallel|tags|batch ...]
#   (default: all but parallel, tags and batch)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(decode encoder convert check ui-stall add-folder skip)
for name in "${names[@]}"; do
  echo "== $name"
  cmake --build build --target "run-$name-bench"
done
