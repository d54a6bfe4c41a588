#!/usr/bin/env bash
# Builds the proxy core, Xray-core, from the pinned source archive in third_party/xray-core with
# nothing fetched: the archive carries every Go module the core links, and Go comes from Debian's
# golang-1.23-go. The archive is checked against its checksum before it is unpacked, and the
# unpacked tree stays in WORK and Go's build cache in CACHE, so a second build is quick. Also writes
# the licence texts of everything built into the core.
#   scripts/build-core.sh GOOS OUT_EXE OUT_LICENSES WORK CACHE [GO]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
goos=$1 out=$2 licenses=$3 work=$4 cache=$5 go=${6:-/usr/lib/go-1.23/bin/go}
vendor=$root/third_party/xray-core
archive=$vendor/xray-core-25.2.21-vendored.tar.gz
[ -x "$go" ] || { echo "no Go toolchain at $go: run scripts/setup.sh" >&2; exit 1; }

# The archive's own sum, checked each time; a tree unpacked from other bytes is replaced.
(cd "$vendor" && sha256sum --check --quiet --strict SHA256SUMS) || { echo "$archive does not match its checksum" >&2; exit 1; }
sum=$(cut -d' ' -f1 "$vendor/SHA256SUMS")
source=$work/source
if [ "$(cat "$source/.unpacked" 2>/dev/null)" != "$sum" ]; then
  rm -rf "$source" && mkdir -p "$source"
  tar -xzf "$archive" -C "$source" --strip-components=1 --no-same-owner
  echo "$sum" > "$source/.unpacked"
fi

export GOOS=$goos GOARCH=amd64 CGO_ENABLED=0 GOFLAGS=-mod=vendor GOPROXY=off GOTOOLCHAIN=local GOWORK=off \
       GOCACHE=$cache GOPATH=$work/gopath GOENV=off
mkdir -p "$(dirname "$out")" "$(dirname "$licenses")"
# -buildvcs=false: the unpacked tree usually sits inside zarn's own repository, whose commit would
# otherwise be stamped into the core and make its bytes differ from one zarn commit to the next.
(cd "$source" && "$go" build -trimpath -buildvcs=false -ldflags="-s -w -buildid=" -o "$out.part" ./main)
python3 "$root/scripts/core_licenses.py" "$source" "$("$go" env GOROOT)" > "$licenses.part"
mv "$licenses.part" "$licenses"
mv "$out.part" "$out"
