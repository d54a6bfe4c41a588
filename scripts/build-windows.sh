#!/usr/bin/env bash
# Cross-compiles zarn.exe with mingw-w64. The cross compiler must not see /usr/include, so it
# gets an include folder of its own holding only header-only libraries: nlohmann-json from its
# Debian package and cpp-httplib's single upstream header from the Debian source package.
#   scripts/build-windows.sh [build-folder]   (default: build-win)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-win}
deps=$out/deps
inc=$deps/include
mkdir -p "$inc"

ln -sfn /usr/include/nlohmann "$inc/nlohmann"

if [ ! -f "$inc/httplib.h" ]; then
  src=$deps/source
  rm -rf "$src" && mkdir -p "$src/lists/partial"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src/src.sources"
  apt=(apt-get -q -o Dir::Etc::SourceList="$src/src.sources" -o Dir::Etc::SourceParts=/dev/null
       -o Dir::State::Lists="$src/lists")
  "${apt[@]}" update >/dev/null
  # The mirror may lack the Debian diff while the upstream tarball arrives: check for the tarball.
  (cd "$src" && "${apt[@]}" source --download-only cpp-httplib >/dev/null 2>&1) || true
  tarball=$(ls "$src"/cpp-httplib_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$tarball" ] || { echo "cpp-httplib source not found" >&2; exit 1; }
  tar -xf "$tarball" -C "$src"
  header=$(find "$src" -maxdepth 2 -name httplib.h | head -n 1)
  cp "$header" "$inc/httplib.h"
fi

cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZARN_WIN_INCLUDE="$inc" -DZARN_WERROR=ON ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" --target zarn -j"$(nproc)"
echo "built $out/zarn.exe"
