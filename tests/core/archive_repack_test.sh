#!/usr/bin/env bash
# The offline steps of updating the core, on the archive we hold: unpacked and packed again by
# scripts/pack-core-source.sh it is the same bytes, and scripts/core_modules.py reads the same
# module table (licences from the licence files) out of it.
#   tests/core/archive_repack_test.sh SOURCE_ROOT
set -euo pipefail
root=$(realpath "$1")
vendor=$root/third_party/xray-core
archive=$(echo "$vendor"/xray-core-*-vendored.tar.gz)
table=${archive%-vendored.tar.gz}-modules.tsv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -xzf "$archive" -C "$work"
tree=$(echo "$work"/*/)
"$root/scripts/pack-core-source.sh" "$tree" "$(stat -c %Y "$tree")" "$work/again.tar.gz"
cmp "$archive" "$work/again.tar.gz" || { echo "FAILED: the archive packed again differs from $archive"; exit 1; }

"$root/scripts/core_modules.py" "$tree" "$table" > "$work/modules.tsv"
diff "$table" "$work/modules.tsv" || { echo "FAILED: the module table read from the tree differs from $table"; exit 1; }
echo "the archive packed again is the same bytes, and its module table reads the same"
