#!/usr/bin/env bash
# Takes the README's screenshots again: the page's whole-program test (tests/ui/program.test.js)
# runs the test build's zarn against the local provider in Debian's chromium, and the pictures of
# the run command's steps are copied into docs/screenshots/. An ordinary test run leaves them in
# the build folder only.
#   scripts/screenshots.sh [BUILD_FOLDER]     a test build (scripts/build.sh), default build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
steps=(sign-in-code provider servers connected reality-refused closed)

if [ ! -f "$build/CMakeCache.txt" ]; then
  "$root/scripts/build.sh" "$build"
fi
# The provider answers on the test builds' backend address only.
if ! grep -q '^ZARN_BACKEND_URL:[A-Z]*=http://127.0.0.1:48714/derozediz$' "$build/CMakeCache.txt"; then
  echo "$build is not a test build (scripts/build.sh): its backend is not the local provider" >&2
  exit 1
fi
cmake --build "$build" --target zarn -j"${ZARN_JOBS:-$(nproc)}"

taken=$(mktemp -d)
trap 'rm -rf "$taken"' EXIT
(cd "$root/tests/ui" &&
  ZARN_BINARY="$build/zarn" ZARN_XRAY="$build/core/xray/xray.exe" ZARN_UI_ARTEFACTS="$taken" sh "$root/tests/support/own_loopback.sh" node --test program.test.js)

mkdir -p "$root/docs/screenshots"
for step in "${steps[@]}"; do
  cp "$taken/$step.png" "$root/docs/screenshots/$step.png"
done
echo "docs/screenshots: ${steps[*]/%/.png}"
