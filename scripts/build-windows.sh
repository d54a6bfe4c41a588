#!/usr/bin/env bash
# Cross-compiles zarn.exe with mingw-w64, and the tests that run under Wine. The cross compiler
# must not see /usr/include, so it gets an include folder of its own holding only header-only
# libraries: nlohmann-json and stb from their Debian packages, cpp-httplib's single upstream header
# from the Debian source package, and the QR generator's upstream header; that generator's one
# source file is compiled with the program, and GoogleTest from its source package with the tests.
# The proxy core is built from Debian's Go sources, with golang.org/x/sys from its source package.
#   scripts/build-windows.sh [build-folder]   (default: build-win)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build-win}")
deps=$out/deps
inc=$deps/include
qrcodegen=$deps/qrcodegen
src=$deps/source
mkdir -p "$inc"

ln -sfn /usr/include/nlohmann "$inc/nlohmann"
ln -sfn /usr/include/stb "$inc/stb"

apt=()
# Unpacks the upstream tarball of a Debian source package into $src/PACKAGE.
unpack_upstream() {
  local package=$1 tarball
  if ((${#apt[@]} == 0)); then
    rm -rf "$src" && mkdir -p "$src/lists/partial"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src/src.sources"
    apt=(apt-get -q -o Dir::Etc::SourceList="$src/src.sources" -o Dir::Etc::SourceParts=/dev/null
         -o Dir::State::Lists="$src/lists")
    "${apt[@]}" update >/dev/null
  fi
  # The mirror may lack the Debian diff while the upstream tarball arrives: check for the tarball.
  (cd "$src" && "${apt[@]}" source --download-only "$package" >/dev/null 2>&1) || true
  tarball=$(ls "$src/$package"_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$tarball" ] || { echo "$package source not found" >&2; exit 1; }
  mkdir -p "$src/$package"
  tar -xf "$tarball" -C "$src/$package"
}

if [ ! -f "$inc/httplib.h" ]; then
  unpack_upstream cpp-httplib
  cp "$(find "$src/cpp-httplib" -maxdepth 2 -name httplib.h | head -n 1)" "$inc/httplib.h"
fi

if [ ! -f "$qrcodegen/qrcodegen.cpp" ] || [ ! -f "$inc/qrcodegen/qrcodegen.hpp" ]; then
  unpack_upstream qr-code-generator
  cpp=$(dirname "$(find "$src/qr-code-generator" -path '*/cpp/qrcodegen.cpp' | head -n 1)")
  [ -f "$cpp/qrcodegen.hpp" ] || { echo "qrcodegen.cpp and .hpp not in the qr-code-generator source" >&2; exit 1; }
  mkdir -p "$qrcodegen" "$inc/qrcodegen"
  cp "$cpp/qrcodegen.cpp" "$cpp/qrcodegen.hpp" "$qrcodegen/"
  cp "$cpp/qrcodegen.hpp" "$inc/qrcodegen/"
fi

# Unpacked trees are moved out of $src, which the next unpack_upstream of a run empties.
if [ ! -f "$deps/golang-x-sys/windows/syscall_windows.go" ]; then
  unpack_upstream golang-golang-x-sys
  rm -rf "$deps/golang-x-sys"
  mv "$(dirname "$(dirname "$(find "$src/golang-golang-x-sys" -path '*/windows/syscall_windows.go' | head -n 1)")")" \
     "$deps/golang-x-sys"
fi

if [ ! -f "$deps/googletest/googletest/src/gtest-all.cc" ]; then
  unpack_upstream googletest
  rm -rf "$deps/googletest"
  mv "$(dirname "$(dirname "$(dirname "$(find "$src/googletest" -path '*/googletest/src/gtest-all.cc' | head -n 1)")")")" \
     "$deps/googletest"
fi

cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZARN_WIN_INCLUDE="$inc" -DZARN_WIN_QRCODEGEN="$qrcodegen" \
  -DZARN_GO_X_SYS="$deps/golang-x-sys" -DZARN_WIN_GTEST="$deps/googletest" -DZARN_WERROR=ON \
  ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" -j"$(nproc)"
echo "built $out/zarn.exe and $out/tests/zarn_wine_tests.exe"
