#!/usr/bin/env bash
# Configures and builds the Linux program and its tests in build/ (or the folder given).
# The tests' build talks to nothing beyond loopback: its backend and resolver addresses are
# loopback ones, where whole-program tests run their stand-ins (nothing listens otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
# ccache, where installed, lets several work trees of the repo share one compiler cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$out" "${launcher[@]}" -DZARN_WERROR=ON $("$root/scripts/test-settings.sh") ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" -j"${ZARN_JOBS:-$(nproc)}"
