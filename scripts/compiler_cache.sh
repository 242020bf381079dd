# Sourced by the build scripts: sets `launcher` to the CMake arguments that
# put ccache (kept between runs in ~/.cache/ccache) in front of the compiler
# when it is installed, so a rebuild of an unchanged file, in this checkout
# or any other clone of it, is a cache hit: paths are hashed relative to the
# checkout, so clean clones share the cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
