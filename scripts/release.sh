#!/usr/bin/env bash
# Makes the Windows release from this checkout: the program, its installer, the software bill of
# materials, the core's complete source and the sums of them all, in OUT (default: dist/).
#   scripts/release.sh [OUT]
# The program is built against the real service with the core from its pinned source archive, in
# build-release-win/ (or ZARN_RELEASE_BUILD). Every time stamped into the files is SOURCE_DATE_EPOCH,
# else the commit's, so two releases of one commit are the same bytes wherever and whenever they
# are made.
# With ZARN_SIGN_PFX (a PKCS#12 file) and ZARN_SIGN_PASSWORD set, zarn.exe, the uninstaller and the
# installer are signed, each before it is packed into the next. ZARN_RELEASE_GO_CACHE names a Go
# build cache to share (the tests' Windows build's); by default the build folder has its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
build=$(realpath -m "${ZARN_RELEASE_BUILD:-$root/build-release-win}")

# The password goes to a file of our own and out of the environment before anything else runs:
# setup (apt, npm's install scripts) and the build (CMake, compilers, Go) never see it, and
# osslsigncode reads it from the file, never from its command line.
signing=""
password_file=""
cleanup() { [ -z "$password_file" ] || rm -f "$password_file"; }
trap cleanup EXIT
if [ -n "${ZARN_SIGN_PFX:-}" ] && [ -n "${ZARN_SIGN_PASSWORD:-}" ]; then
  password_file=$(umask 077 && mktemp)
  printf '%s' "$ZARN_SIGN_PASSWORD" >"$password_file"
  signing=yes
fi
unset ZARN_SIGN_PASSWORD

# The time stamped into every file: SOURCE_DATE_EPOCH as given, else the commit's, so a source
# archive (git archive) with SOURCE_DATE_EPOCH set builds as well as a checkout.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=""
  [ -n "$SOURCE_DATE_EPOCH" ] || {
    echo "release: no commit time to stamp (not a git checkout): set SOURCE_DATE_EPOCH" >&2
    exit 1
  }
fi
case $SOURCE_DATE_EPOCH in
  '' | *[!0-9]*) echo "release: SOURCE_DATE_EPOCH must be whole seconds, not '$SOURCE_DATE_EPOCH'" >&2; exit 1 ;;
esac
export SOURCE_DATE_EPOCH

"$root/scripts/setup.sh"

version=$("$root/scripts/version.sh")

# The real service's addresses are the defaults: a cached test setting is dropped, never kept.
go_cache=-UZARN_GO_CACHE
[ -z "${ZARN_RELEASE_GO_CACHE:-}" ] || go_cache=-DZARN_GO_CACHE=$(realpath -m "$ZARN_RELEASE_GO_CACHE")
ZARN_CMAKE_ARGS="-UZARN_BACKEND_URL -UZARN_RESOLVER_URL -DZARN_CORE_EXE= -DZARN_CORE_PLACEHOLDER=OFF
  -DZARN_BUILD_TESTS=OFF -DZARN_SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH $go_cache" \
  "$root/scripts/build-windows.sh" "$build"

# OUT may be any folder the caller names: only the files a release writes are replaced there.
core_source=$(basename "$root/third_party/xray-core/"xray-core-*-vendored.tar.gz)
core_modules=$root/third_party/xray-core/${core_source%-vendored.tar.gz}-modules.tsv
files=(zarn.exe "zarn-$version-setup.exe" "zarn-$version.spdx.json" "$core_source")
stage=$build/release
rm -rf "$stage"
mkdir -p "$stage" "$out"
(cd "$out" && rm -f -- "${files[@]}" SHA256SUMS)

[ -z "$signing" ] || export ZARN_SIGN_PFX ZARN_SIGN_PASSWORD_FILE=$password_file
cp "$build/zarn.exe" "$stage/zarn.exe"
[ -z "$signing" ] || "$root/release/sign.sh" "$stage/zarn.exe"
python3 "$root/release/notices.py" "$core_source" "$core_modules" >"$stage/zarn-licenses.txt"

# What zarn lays out beside itself at its first start counts towards the size Windows shows.
laid_out=("$build/core/xray/xray.exe" "$build/core/xray/xray-licenses.txt" "$build/assets/geoip-zarn.dat"
  "$build/assets/geosite-zarn.dat")
laid_out_kb=$(du -c --apparent-size -k "${laid_out[@]}" | tail -n 1 | cut -f 1)

makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUT="$out/zarn-$version-setup.exe" \
  -DLAID_OUT_KB="$laid_out_kb" -DICON="$build/zarn.ico" ${signing:+-DSIGN="$root/release/sign.sh"} "$root/release/zarn.nsi"

cp "$stage/zarn.exe" "$out/zarn.exe"
cp "$root/third_party/xray-core/$core_source" "$out/"
python3 "$root/release/sbom.py" --version "$version" --exe "$out/zarn.exe" --core "$build/core/xray/xray.exe" \
  --go "$(grep '^ZARN_GO:' "$build/CMakeCache.txt" | cut -d= -f2-)" \
  --modules "$core_modules" >"$out/zarn-$version.spdx.json"
(cd "$out" && sha256sum -- "${files[@]}" >SHA256SUMS)

if [ -n "$signing" ]; then
  echo "release: signed; written to $out"
else
  echo "release: UNSIGNED (ZARN_SIGN_PFX and ZARN_SIGN_PASSWORD not set); written to $out"
fi
