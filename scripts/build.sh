#!/usr/bin/env bash
# Configures and builds the Linux program and its tests in build/ (or the folder given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
cmake -S "$root" -B "$out" -DZARN_WERROR=ON ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" -j"$(nproc)"
