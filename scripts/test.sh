#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the ThreadSanitizer build, on the tests where threads meet;
#   2. the AddressSanitizer + UndefinedBehaviorSanitizer build, on every test;
#   3. the normal build: the Debian package made from it, checked by lintian,
#      installed, tried and purged (scripts/check-package.sh); then every test
#      (its CTest summary is the last line).
# `scripts/test.sh --quick` runs only the normal build and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
. scripts/compiler-cache.sh

jobs=$(nproc)
ctest_args=(--output-on-failure -j"$jobs")

if [ "${1:-}" != "--quick" ]; then
  echo "== ThreadSanitizer build"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=thread -DKESTRUNE_WERROR=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target tsan_tests
  # TSan needs the lower half of the address space free of ASLR surprises.
  setarch "$(uname -m)" -R ctest --test-dir build-tsan -L tsan "${ctest_args[@]}"

  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=address,undefined
  ctest --test-dir build-asan "${ctest_args[@]}"
fi

echo "== Normal build"
scripts/build.sh build

if [ "${1:-}" != "--quick" ]; then
  echo "== Debian package"
  # Shown as it goes; its last line names the package. (Not through
  # /dev/stderr, which would truncate a log file that standard error is.)
  scripts/package.sh | tee build/package.log >&2
  deb=$(tail -n 1 build/package.log)
  lintian --fail-on error,warning "$deb"
  scripts/check-package.sh "$deb"
fi

ctest --test-dir build "${ctest_args[@]}"
