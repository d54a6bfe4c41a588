# Sourced by the build scripts: upstream sources of Debian packages, for builds that cannot use
# the packages' own compiled files (the mingw cross build, the libc++ fuzz build).
# unpack_upstream PACKAGE FOLDER: the upstream tarball of the Debian source package, unpacked
# into FOLDER/PACKAGE, from a source list of our own that leaves the system's lists alone.
unpack_upstream() {
  local package=$1 src=$2 tarball
  if [ ! -f "$src/src.sources" ]; then
    rm -rf "$src" && mkdir -p "$src/lists/partial"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src/src.sources"
  fi
  local apt=(apt-get -q -o Dir::Etc::SourceList="$src/src.sources" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$src/lists")
  [ -n "$(ls "$src/lists" 2>/dev/null | grep -v partial)" ] || "${apt[@]}" update >/dev/null
  (cd "$src" && "${apt[@]}" source --download-only "$package" >/dev/null 2>&1) || true
  tarball=$(ls "$src/$package"_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$tarball" ] || { echo "$package source not found" >&2; return 1; }
  mkdir -p "$src/$package"
  tar -xf "$tarball" -C "$src/$package"
}

# Debian's own patches (security fixes among them) over the unpacked upstream tree, in the order of
# the package's series; a source without its Debian part is refused rather than built unpatched.
# Call it right after unpack_upstream, whose fresh tree no patch has touched yet.
apply_debian_patches() {
  local src=$1 package=$2 debian tree patch
  debian=$(ls "$src/$package"_*.debian.tar.* 2>/dev/null | head -n 1)
  [ -n "$debian" ] || { echo "$package: Debian's patches not found beside the source" >&2; return 1; }
  rm -rf "$src/$package-debian" && mkdir -p "$src/$package-debian"
  tar -xf "$debian" -C "$src/$package-debian"
  tree=$(find "$src/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -f "$src/$package-debian/debian/patches/series" ] || return 0
  while read -r patch _; do
    case $patch in ''|'#'*) continue ;; esac
    patch -s -p1 -d "$tree" < "$src/$package-debian/debian/patches/$patch" || return 1
  done < "$src/$package-debian/debian/patches/series"
}

# upstream_httplib INCLUDE-FOLDER SOURCE-FOLDER: cpp-httplib's single upstream header with Debian's
# patches in INCLUDE-FOLDER.
upstream_httplib() {
  local inc=$1 src=$2
  [ -f "$inc/httplib.h" ] && [ -f "$inc/httplib.debian-patched" ] && return 0
  unpack_upstream cpp-httplib "$src" || return 1
  apply_debian_patches "$src" cpp-httplib || return 1
  mkdir -p "$inc"
  cp "$(find "$src/cpp-httplib" -maxdepth 2 -name httplib.h | head -n 1)" "$inc/httplib.h"
  touch "$inc/httplib.debian-patched"
}

# upstream_libraries DEPS-FOLDER: what such a build compiles instead of Debian's libraries, laid out
# for CMake (ZARN_UPSTREAM_INCLUDE, ZARN_UPSTREAM_QRCODEGEN): DEPS-FOLDER/include holds the
# header-only libraries (nlohmann-json and stb from their Debian packages, cpp-httplib's single
# upstream header, the QR generator's header) and DEPS-FOLDER/qrcodegen the QR generator's one
# source file; DEPS-FOLDER/source keeps the unpacked source packages.
upstream_libraries() {
  local deps=$1 inc=$1/include qrcodegen=$1/qrcodegen src=$1/source cpp
  mkdir -p "$inc"
  ln -sfn /usr/include/nlohmann "$inc/nlohmann"
  ln -sfn /usr/include/stb "$inc/stb"
  upstream_httplib "$inc" "$src" || return 1
  if [ ! -f "$qrcodegen/qrcodegen.cpp" ] || [ ! -f "$inc/qrcodegen/qrcodegen.hpp" ]; then
    unpack_upstream qr-code-generator "$src" || return 1
    cpp=$(dirname "$(find "$src/qr-code-generator" -path '*/cpp/qrcodegen.cpp' | head -n 1)")
    [ -f "$cpp/qrcodegen.hpp" ] || { echo "qrcodegen.cpp and .hpp not in the qr-code-generator source" >&2; return 1; }
    mkdir -p "$qrcodegen" "$inc/qrcodegen"
    cp "$cpp/qrcodegen.cpp" "$cpp/qrcodegen.hpp" "$qrcodegen/"
    cp "$cpp/qrcodegen.hpp" "$inc/qrcodegen/"
  fi
}
