#!/usr/bin/env bash
# Packs a vendored Xray-core tree into the deterministic archive that third_party/xray-core holds:
# one top folder (the tree's own name), names sorted, every entry dated TIME (the tag's commit
# time, `git log -1 --format=%ct TAG`), owner and group 0 with no names, GNU tar format,
# directories 0755 and files 0644, compressed with `gzip -n -9`. The same tree and time give the
# same bytes on any machine with GNU tar and gzip. The tree itself is not changed: the modes are
# set on a copy.
#   scripts/pack-core-source.sh TREE TIME OUT.tar.gz
set -euo pipefail
tree=$(realpath "$1") time=$2 out=$3
[[ $time =~ ^[0-9]+$ ]] || { echo "TIME is seconds since 1970, not $time" >&2; exit 1; }
[ -d "$tree" ] || { echo "no folder $tree" >&2; exit 1; }
if [ -n "$(find "$tree" ! -type f ! -type d -print -quit)" ]; then
  echo "$tree holds something that is neither a file nor a folder; the archive holds only those" >&2; exit 1
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -r --no-preserve=all "$tree" "$stage/"
name=$(basename "$tree")
find "$stage/$name" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
tar -C "$stage" --sort=name --format=gnu --mtime="@$time" --owner=0 --group=0 --numeric-owner \
    -cf - "$name" | gzip -n -9 > "$out.part"
mv "$out.part" "$out"
