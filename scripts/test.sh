#!/usr/bin/env bash
# Sets everything up, then runs every test: the Linux suite, then the Windows build and its tests
# under Wine: its test program, the smoke test, connections through the core it carries, and the
# desktop tests on a virtual display, beside the release check; last the release's installer under
# Wine. The whole-program Wine tests bind the fixed ports, so each runs in a network namespace of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest -j"${ZARN_JOBS:-$(nproc)}" --output-on-failure)
ZARN_CMAKE_ARGS="$("$root/scripts/test-settings.sh")" "$root/scripts/build-windows.sh" "$root/build-win"
cmake --build "$root/build-win" --target zarn_wine_helper -j"${ZARN_JOBS:-$(nproc)}"
# A network namespace needs root. With it, each whole-program Wine test gets one of its own and they
# run side by side, beside the Wine unit tests and the release check (the release as
# scripts/release.sh makes it, twice and with a key), each into a log of its own that is shown when
# it ends; without it they run one after another on the machine's loopback. Last, the release's
# installer under Wine.
logs=$(mktemp -d)
release_work=$(mktemp -d)
trap 'rm -rf "$logs" "$release_work"' EXIT
if [ "$(id -u)" -eq 0 ]; then
  isolated() { unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"; }
  step() {
    local name=$1; shift
    echo "$name" >>"$logs/steps"
    { "$@" >"$logs/$name.log" 2>&1 && echo 0 >"$logs/$name.status" || echo $? >"$logs/$name.status"; } &
  }
else
  isolated() { "$@"; }
  step() { shift; "$@"; }
fi
step unit "$root/tests/windows/wine_unit.sh" "$root/build-win/tests/zarn_wine_tests.exe"
step smoke isolated "$root/tests/windows/wine_smoke.sh" "$root/build-win/zarn.exe"
# Each virtual display from a number of its own, so that two starting at once never take the same one.
step connect isolated xvfb-run -a -n 200 "$root/tests/windows/wine_connect.sh" "$root/build-win/zarn.exe" \
  "$root/build/core/xray/xray.exe" "$root/build-win/tests/windows/zarn_wine_helper.exe"
step desktop isolated xvfb-run -a -n 300 "$root/tests/windows/wine_desktop.sh" "$root/build-win/zarn.exe" \
  "$root/build-win/tests/windows/zarn_wine_helper.exe"
step release "$root/tests/release/release_check.sh" "$release_work"
wait
failed=0
while read -r name; do
  echo "=== $name"
  cat "$logs/$name.log"
  [ "$(cat "$logs/$name.status" 2>/dev/null)" = 0 ] || { echo "=== $name failed" >&2; failed=1; }
done < <(cat "$logs/steps" 2>/dev/null)
[ "$failed" -eq 0 ] || exit 1
isolated xvfb-run -a -n 400 "$root/tests/windows/wine_install.sh" "$release_work/signed" "$root/build-win/zarn.exe" \
  "$root/build-win/tests/windows/zarn_wine_helper.exe" "$release_work/ca.pem"
