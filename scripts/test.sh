#!/usr/bin/env bash
# Sets everything up, then runs every test: the Linux suite, the Windows build, its smoke test
# under Wine and its desktop tests under Wine on a virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest -j"$(nproc)" --output-on-failure)
ZARN_CMAKE_ARGS="$("$root/scripts/test-settings.sh")" "$root/scripts/build-windows.sh" "$root/build-win"
cmake --build "$root/build-win" --target zarn_wine_helper -j"$(nproc)"
"$root/tests/windows/wine_smoke.sh" "$root/build-win/zarn.exe"
xvfb-run -a "$root/tests/windows/wine_desktop.sh" "$root/build-win/zarn.exe" \
  "$root/build-win/tests/windows/zarn_wine_helper.exe"
