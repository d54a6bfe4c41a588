#!/usr/bin/env bash
# The core's build refuses a source archive whose bytes differ from the pinned checksum, before it
# unpacks anything: a copy of the build script beside a copy of the archive with one byte changed.
#   tests/core/archive_checksum_test.sh SOURCE_ROOT
set -euo pipefail
root=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts" "$work/third_party/xray-core"
cp "$root/scripts/build-core.sh" "$root/scripts/core_licenses.py" "$work/scripts/"
cp "$root"/third_party/xray-core/{SHA256SUMS,*-vendored.tar.gz,*-modules.tsv} "$work/third_party/xray-core/"
archive=$(echo "$work"/third_party/xray-core/*-vendored.tar.gz)
printf '\x00' | dd of="$archive" bs=1 seek=4096 conv=notrunc status=none

# A Go that is never reached: the check comes first.
printf '#!/bin/sh\necho "go ran" >&2\nexit 1\n' > "$work/go" && chmod +x "$work/go"
if output=$("$work/scripts/build-core.sh" linux "$work/out/xray.exe" "$work/out/licences.txt" "$work/build" \
            "$work/cache" "$work/go" 2>&1); then
  echo "FAILED: a changed archive was built from: $output"; exit 1
fi
grep -q "does not match its checksum" <<<"$output" || { echo "FAILED: no checksum message: $output"; exit 1; }
[ ! -e "$work/build/source" ] || { echo "FAILED: the changed archive was unpacked"; exit 1; }
[ ! -e "$work/out/xray.exe" ] || { echo "FAILED: a core was written"; exit 1; }
echo "a changed archive is refused before it is unpacked"
