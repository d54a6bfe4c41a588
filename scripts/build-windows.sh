#!/usr/bin/env bash
# Cross-compiles zarn.exe with mingw-w64, and the tests that run under Wine. The cross compiler
# must not see /usr/include, so it gets an include folder of its own holding only header-only
# libraries: nlohmann-json and stb from their Debian packages, cpp-httplib's single upstream header
# from the Debian source package, and the QR generator's upstream header; that generator's one
# source file is compiled with the program, and GoogleTest from its source package with the tests.
# The proxy core is built from its pinned source archive in third_party/xray-core.
#   scripts/build-windows.sh [build-folder]   (default: build-win)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-win}")
deps=$out/deps
src=$deps/source

. "$root/scripts/upstream.sh"
upstream_libraries "$deps"

# Unpacked trees are moved out of $src into the folders that the build names.
if [ ! -f "$deps/googletest/googletest/src/gtest-all.cc" ]; then
  unpack_upstream googletest "$src"
  rm -rf "$deps/googletest"
  mv "$(dirname "$(dirname "$(dirname "$(find "$src/googletest" -path '*/googletest/src/gtest-all.cc' | head -n 1)")")")" \
     "$deps/googletest"
fi

cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZARN_UPSTREAM_INCLUDE="$deps/include" -DZARN_UPSTREAM_QRCODEGEN="$deps/qrcodegen" \
  -DZARN_WIN_GTEST="$deps/googletest" -DZARN_WERROR=ON \
  ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" -j"${ZARN_JOBS:-$(nproc)}"
echo "built $out/zarn.exe"
