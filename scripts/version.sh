#!/usr/bin/env bash
# Prints the project's version, the one CMakeLists.txt gives: the number the program reports and
# the release names its files with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(zarn VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in $root/CMakeLists.txt" >&2; exit 1; }
echo "$version"
