# Sourced by the build scripts: compiled objects are reused between builds of
# the same sources with the same flags (ccache), also between clones, since
# paths are taken relative to the top of the tree.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
