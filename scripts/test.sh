#!/usr/bin/env bash
# Sets everything up, then runs every test: the Linux suite, the Windows build and its
# smoke test under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest -j"$(nproc)" --output-on-failure)
ZARN_CMAKE_ARGS="$("$root/scripts/test-settings.sh")" "$root/scripts/build-windows.sh" "$root/build-win"
"$root/tests/windows/wine_smoke.sh" "$root/build-win/zarn.exe"
