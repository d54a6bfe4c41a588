#!/usr/bin/env bash
# The core's build gives the same bytes from another folder: the build's own core beside one built
# again from the same archive in a folder of this test (sharing the build's Go cache, so it takes
# seconds), inside the same source tree, whose commit must not reach the core.
#   tests/core/reproducible_core_test.sh SOURCE_ROOT GOOS BUILT_CORE GO_CACHE WORK
set -euo pipefail
root=$1 goos=$2 built=$3 cache=$4 work=$5
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
"$root/scripts/build-core.sh" "$goos" "$work/xray.exe" "$work/xray-licenses.txt" "$work/go" "$cache"
cmp "$built" "$work/xray.exe" || { echo "FAILED: the core built again differs from $built"; exit 1; }
cmp "$(dirname "$built")/xray-licenses.txt" "$work/xray-licenses.txt" || { echo "FAILED: the licence texts differ"; exit 1; }
! grep -q "vcs.revision=" "$built" || { echo "FAILED: the core carries the commit of the tree it was built in"; exit 1; }
echo "the core built again in another folder is the same bytes"
