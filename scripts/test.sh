#!/usr/bin/env bash
# Sets everything up, then runs every test: the Linux suite, then the Windows build and its tests
# under Wine: its test program, the smoke test, connections through the core it carries, and the
# desktop tests on a virtual display; last the release, checked and installed under Wine. The
# whole-program Wine tests bind the fixed ports, so each runs in a network namespace of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest -j"${ZARN_JOBS:-$(nproc)}" --output-on-failure)
ZARN_CMAKE_ARGS="$("$root/scripts/test-settings.sh")" "$root/scripts/build-windows.sh" "$root/build-win"
cmake --build "$root/build-win" --target zarn_wine_helper -j"${ZARN_JOBS:-$(nproc)}"
"$root/tests/windows/wine_unit.sh" "$root/build-win/tests/zarn_wine_tests.exe"
# A network namespace needs root; without it the tests run one after another on the machine's loopback.
isolated() {
  if [ "$(id -u)" -eq 0 ]; then unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"; else "$@"; fi
}
isolated "$root/tests/windows/wine_smoke.sh" "$root/build-win/zarn.exe"
isolated xvfb-run -a "$root/tests/windows/wine_connect.sh" "$root/build-win/zarn.exe" "$root/build/core/xray/xray.exe" \
  "$root/build-win/tests/windows/zarn_wine_helper.exe"
isolated xvfb-run -a "$root/tests/windows/wine_desktop.sh" "$root/build-win/zarn.exe" \
  "$root/build-win/tests/windows/zarn_wine_helper.exe"
# The release as scripts/release.sh makes it, twice and with a key; then its installer under Wine.
release_work=$(mktemp -d)
"$root/tests/release/release_check.sh" "$release_work"
isolated xvfb-run -a "$root/tests/windows/wine_install.sh" "$release_work/signed" "$root/build-win/zarn.exe" \
  "$root/build-win/tests/windows/zarn_wine_helper.exe" "$release_work/ca.pem"
rm -rf "$release_work"
