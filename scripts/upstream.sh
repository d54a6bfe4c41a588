# Sourced by the build scripts: upstream sources of Debian packages, for builds that cannot use
# the packages' own files (the mingw cross build, the libc++ fuzz build).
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
  # The mirror may lack the Debian diff while the upstream tarball arrives: check for the tarball.
  (cd "$src" && "${apt[@]}" source --download-only "$package" >/dev/null 2>&1) || true
  tarball=$(ls "$src/$package"_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$tarball" ] || { echo "$package source not found" >&2; return 1; }
  mkdir -p "$src/$package"
  tar -xf "$tarball" -C "$src/$package"
}

# upstream_httplib INCLUDE-FOLDER SOURCE-FOLDER: cpp-httplib's single upstream header in INCLUDE-FOLDER.
upstream_httplib() {
  local inc=$1 src=$2
  [ -f "$inc/httplib.h" ] && return 0
  unpack_upstream cpp-httplib "$src" || return 1
  mkdir -p "$inc"
  cp "$(find "$src/cpp-httplib" -maxdepth 2 -name httplib.h | head -n 1)" "$inc/httplib.h"
}
