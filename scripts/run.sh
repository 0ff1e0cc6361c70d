#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
#   scripts/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "scripts/run.sh: no display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Kestrune is a desktop program; run this from a graphical session" >&2
  echo "(or, to try it without one: xvfb-run -a scripts/run.sh)." >&2
  exit 1
fi

dir=${1:-build}
scripts/install-deps.sh
scripts/build.sh "$dir"
exec "$dir/bin/vornal"
