#!/usr/bin/env bash
# Configures and builds the Linux program and its tests in build/ (or the folder given).
# The tests' build talks to nothing beyond loopback: its backend and resolver addresses are
# loopback ones, where whole-program tests run their stand-ins (nothing listens otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
cmake -S "$root" -B "$out" -DZARN_WERROR=ON $("$root/scripts/test-settings.sh") ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" -j"$(nproc)"
