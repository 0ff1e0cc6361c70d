#!/usr/bin/env bash
# Installs a built package, tries the installed programs, and purges it again,
# checking that nothing of it is left. Needs root (or sudo); the package must
# not be installed already.
#   scripts/check-package.sh DEB
set -euo pipefail
deb=$(realpath "$1")
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "scripts/check-package.sh: $*" >&2
  exit 1
}

package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
"${apt[@]}" install "$deb" >/dev/null

# The programs run from /usr/bin, linked against what the package depends on.
for file in /usr/bin/vornal /usr/bin/vornal-convert /usr/lib/kestrune/liblame_enc.so; do
  ! ldd "$file" | grep "not found" || fail "$file misses a library"
done
[ "$(/usr/bin/vornal-convert --version)" = "vornal-convert $version" ] || fail "vornal-convert --version is wrong"
if out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/vornal 2>&1); then
  fail "vornal started without a display"
fi
[[ $out == *"cannot open a display"* ]] || fail "vornal without a display: $out"

# One conversion by the installed converter: it finds the encoder library in
# /usr/lib/kestrune from /usr/bin. Settings and temporary files of its own.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1" -c:a wmav2 "$work/tone.wma"
mkdir "$work/out" "$work/config"
XDG_CONFIG_HOME="$work/config" TMPDIR="$work" /usr/bin/vornal-convert --folder "$work/out" "$work/tone.wma" >/dev/null
codec=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/out/tone.mp3")
[ "$codec" = "mp3" ] || fail "the installed vornal-convert wrote no MP3 file"

# Purged, it leaves no file, and no folder that another package does not own
# or that is not still in use.
dpkg-deb -c "$deb" | awk '{ print substr($0, index($0, "./") + 1) }' | sed 's|/$||; / -> /s| -> .*||' >"$work/files"
"${apt[@]}" purge "$package" >/dev/null
! dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qv '^not-installed$' ||
  fail "$package is still known to dpkg after purge"
while read -r path; do
  [ -n "$path" ] && [ "$path" != / ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
      fail "left behind: $path"
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "left behind: $path"
  fi
done <"$work/files"
[ ! -e /usr/lib/kestrune ] && [ ! -e /usr/share/kestrune ] || fail "the package's own folders are left"
echo "$package $version: installed, converted a file, purged without a trace"
