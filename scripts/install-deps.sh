#!/usr/bin/env bash
# Installs the Debian 12 packages that Kestrune needs to build, run and test,
# when any of them is missing. Quick and silent when everything is there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ccache
  # the program
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libmp3lame-dev uuid-dev libglib2.0-dev libtag1-dev libgtk-3-dev
  # the catalogues (msgfmt, xgettext) and wxWidgets' own translations
  gettext wx3.2-i18n
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev
  xvfb xauth ffmpeg lame appstream desktop-file-utils
  # a tagger that rewrites MP3 tags, to check that our own frames survive it
  python3-mutagen
  # a window manager on the virtual display, for the tests that need one
  openbox x11-utils
  # a private D-Bus bus and a real notification daemon for the desktop tests
  dbus-daemon dunst
  # the Debian package (scripts/package.sh, lintian)
  debhelper lintian
  # tests in other languages (de_DE.UTF-8 and the like)
  locales-all
  # formatting (.clang-format)
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
