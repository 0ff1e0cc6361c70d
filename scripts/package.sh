#!/usr/bin/env bash
# Builds the Debian package from the normal build tree, build/ (brought up to
# date by scripts/build.sh first: nothing is compiled when it is), into
# build/deb/, and prints the package's path on its last line.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh build

# The package's version is the project's.
version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
if [ "$version" != "$project_version" ]; then
  echo "scripts/package.sh: debian/changelog says $version, CMakeLists.txt $project_version;" >&2
  echo "add a debian/changelog entry for $project_version." >&2
  exit 1
fi

# As debian/control says (Rules-Requires-Root: no): the files are owned by
# root in the package without building as root.
export DEB_RULES_REQUIRES_ROOT=no
debian/rules clean
debian/rules binary
debian/rules clean
echo "$PWD/build/deb/kestrune_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
