#!/usr/bin/env bash
# Builds the proxy core, Xray-core, from the pinned source archive in third_party/xray-core with
# nothing fetched: the archive carries every Go module the core links, and Go 1.26 comes from
# Debian's golang-1.26-go, which scripts/setup.sh unpacks into /var/cache/zarn. The archive is
# checked against its checksum before it is unpacked, and the unpacked tree stays in WORK and Go's
# build cache in CACHE, so a second build is quick. Also writes the licence texts of everything
# built into the core.
#   scripts/build-core.sh GOOS OUT_EXE OUT_LICENSES WORK CACHE [GO]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
goos=$1 out=$2 licenses=$3 work=$4 cache=$5 go=${6:-/var/cache/zarn/go-1.26/usr/lib/go-1.26/bin/go}
vendor=$root/third_party/xray-core
# The pinned core. Not later than v25.12.x: from v26.2.6 the core refuses "allowInsecure": true
# (a "removed feature" once past 2026-06-01), which the document writes from a server's insecure
# field, so a later core breaks every such server; v26.1.x also needs a quic-go commit of which no
# public source exists here. third_party/xray-core/UPDATING.md tells how to move the pin.
name=xray-core-25.12.8-vendored.tar.gz
archive=$vendor/$name
[ -x "$go" ] || { echo "no Go toolchain at $go: run scripts/setup.sh" >&2; exit 1; }

# The archive's own sum, checked each time; a tree unpacked from other bytes is replaced.
sum=$(awk -v name="$name" '$2 == name || $2 == "*" name { print $1 }' "$vendor/SHA256SUMS")
[ "${#sum}" -eq 64 ] || { echo "$vendor/SHA256SUMS holds no single sum for $name" >&2; exit 1; }
sha256sum --check --quiet --strict <<<"$sum  $archive" || { echo "$archive does not match its checksum" >&2; exit 1; }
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
python3 "$root/scripts/core_licenses.py" "$source" "$("$go" env GOROOT)" "$name" \
  "$vendor/${name%-vendored.tar.gz}-modules.tsv" > "$licenses.part"
mv "$licenses.part" "$licenses"
mv "$out.part" "$out"
