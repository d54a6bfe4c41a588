#!/usr/bin/env bash
# Fuzzes with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, each target for a
# bounded time: share-link and subscription parsing (link), the backend's answer decoders
# (answers), the state file read and written back (state), routing answers taken through the
# core's configuration document (routing), and raw bytes sent to the loopback interface with the
# program's parts wired as start-up wires them (server). The targets are built by CMake
# (ZARN_FUZZ) in build-fuzz/, from the same sources as the program, with clang 16 and libc++ 16
# (scripts/setup.sh installs them), the core's placeholder and the tests' loopback addresses.
#   scripts/fuzz.sh [seconds-per-target] [target…]   (default 60, all targets)
# Findings are written to build-fuzz/findings/; a finding worth keeping goes into
# tests/fuzz/corpus/<target>/, where CTest replays it on every run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(link answers state routing server)
out=$root/build-fuzz
mkdir -p "$out/findings"

# Debian's cpp-httplib and QR generator are built for libstdc++: their upstream sources instead.
. "$root/scripts/upstream.sh"
upstream_libraries "$out/deps"

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# shellcheck disable=SC2046
cmake -S "$root" -B "$out" "${launcher[@]}" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=Debug -DZARN_FUZZ=ON -DZARN_CORE_PLACEHOLDER=ON \
  -DZARN_UPSTREAM_INCLUDE="$out/deps/include" -DZARN_UPSTREAM_QRCODEGEN="$out/deps/qrcodegen" \
  $("$root/scripts/test-settings.sh") >/dev/null
cmake --build "$out" -j"${ZARN_JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzz}"

for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  "$out/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$target-" "$corpus" "$root/tests/fuzz/corpus/$target"
done
