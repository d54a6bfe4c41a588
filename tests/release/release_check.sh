#!/usr/bin/env bash
# The Windows release, made as scripts/release.sh makes it, and checked as someone who downloads
# it would check it:
# - dist/ holds the program, the installer, the SBOM and the core's source, with their sums;
# - zarn.exe stamps the commit's time, names no build folder and imports statically only DLLs
#   that Windows always takes from its own folder; the installer asks for no administrator;
# - the SBOM lists every component with its version and licence;
# - a second release, from a copy of the checkout in another folder and at another time, is the
#   same bytes;
# - a release made with a key is signed, and the key's password shows nowhere.
# The signed release is left in WORK/signed with the certificate that checks it, WORK/ca.pem, for
# the installer's test under Wine.
#   tests/release/release_check.sh WORK
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")
mkdir -p "$work"
fail() { echo "release check: $*" >&2; exit 1; }
seconds() { echo $(($(date +%s) - $1)); }
# The release shares the Go build cache of the tests' Windows build (scripts/test.sh builds it
# first), so its core is not compiled again; without that build it has one of its own.
go_cache=""
[ ! -d "$root/build-win/core/xray/go/cache" ] || go_cache=$root/build-win/core/xray/go/cache

# A source archive has no commit to take the time from: without SOURCE_DATE_EPOCH the release
# says so before it sets anything up or builds.
archive=$work/archive
rm -rf "$archive" && mkdir -p "$archive/scripts"
cp "$root/scripts/release.sh" "$archive/scripts/"
if (unset SOURCE_DATE_EPOCH && cd "$archive" && GIT_CEILING_DIRECTORIES=$work scripts/release.sh "$work/none") \
  >"$work/archive.log" 2>&1; then
  fail "a release from a source archive without SOURCE_DATE_EPOCH went ahead"
fi
grep -q 'set SOURCE_DATE_EPOCH' "$work/archive.log" || fail "a release without a time to stamp says $(cat "$work/archive.log")"
rm -rf "$archive"

started=$(date +%s)
ZARN_RELEASE_GO_CACHE=$go_cache "$root/scripts/release.sh" "$root/dist" | tee "$work/unsigned.log"
echo "release check: the release took $(seconds "$started") s"
grep -q '^release: UNSIGNED' "$work/unsigned.log" || fail "an unsigned release does not say so"

version=$("$root/scripts/version.sh")
core_source=$(basename "$root/third_party/xray-core/"xray-core-*-vendored.tar.gz)
expected="SHA256SUMS $core_source zarn-$version-setup.exe zarn-$version.spdx.json zarn.exe"
[ "$(ls "$root/dist" | sort | xargs)" = "$(xargs -n 1 <<<"$expected" | sort | xargs)" ] ||
  fail "dist/ holds $(ls "$root/dist" | xargs), not $expected"
(cd "$root/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
[ "$(wc -l <"$root/dist/SHA256SUMS")" -eq 4 ] || fail "SHA256SUMS does not name the four other files"
cmp -s "$root/dist/$core_source" "$root/third_party/xray-core/$core_source" || fail "the core's source is not the archive's"

exe=$root/dist/zarn.exe
commit_time=$(git -C "$root" log -1 --format=%ct)
stamp=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Time\/Date\t*//p')
[ "$(TZ=UTC date -d "$stamp" +%s)" = "$commit_time" ] || fail "zarn.exe's header time $stamp is not the commit's"
# The folder as a path, and as a linker makes a symbol of it.
mangled=$(sed 's/[^A-Za-z0-9]/_/g' <<<"$root")
for file in "$exe" "$root/dist/zarn-$version-setup.exe"; do
  ! grep -qaF -e "$root" -e "$mangled" "$file" || fail "$(basename "$file") names the build folder"
  ! iconv -f UTF-16LE -t UTF-8 -c "$file" 2>/dev/null | grep -qaF "$root" || fail "$(basename "$file") names the build folder"
done
# Known DLLs: Windows loads these from its own folder whatever lies beside the program.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | xargs)
for dll in $imports; do
  case $dll in
    advapi32.dll | comdlg32.dll | gdi32.dll | kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | shell32.dll | \
      shlwapi.dll | user32.dll | ws2_32.dll) ;;
    winhttp.dll | bcrypt.dll | iphlpapi.dll) x86_64-w64-mingw32-objdump -p "$exe" | grep -q "vma:.*$dll" ||
      fail "$dll is imported statically" ;;
    *) fail "zarn.exe imports $dll statically, which a download folder can plant" ;;
  esac
done
grep -qa 'level="asInvoker"' "$root/dist/zarn-$version-setup.exe" || fail "the installer asks for more than the user's rights"

core_version=$(sed 's/^xray-core-\(.*\)-vendored\.tar\.gz$/\1/' <<<"$core_source")
python3 - "$root/dist/zarn-$version.spdx.json" "$commit_time" "$version" "$core_version" <<'EOF' || fail "the SBOM is incomplete"
import json, re, sys
from datetime import datetime, timezone
document = json.load(open(sys.argv[1]))
created = datetime.fromtimestamp(int(sys.argv[2]), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
assert document["spdxVersion"] == "SPDX-2.3" and document["creationInfo"]["created"] == created, document["creationInfo"]
names = {p["name"]: p for p in document["packages"]}
for name in ["zarn", "Xray-core", "nlohmann/json", "cpp-httplib", "zlib", "QR Code generator library", "stb",
             "mingw-w64 runtime", "GCC runtime library", "Go standard library", "github.com/sagernet/sing"]:
    assert name in names, f"no package {name}"
assert names["zarn"]["versionInfo"] == sys.argv[3]
for p in document["packages"]:
    assert p["versionInfo"] and p["licenseDeclared"], p
assert names["github.com/sagernet/sing"]["licenseDeclared"] == "GPL-3.0-or-later"
assert names["github.com/juju/ratelimit"]["licenseDeclared"] == "LGPL-3.0-only WITH LGPL-3.0-linking-exception"
assert names["Xray-core"]["versionInfo"] == sys.argv[4], names["Xray-core"]
# The core is built with a supported Go: 1.26.
assert re.fullmatch(r"1\.26\.[0-9]+", names["Go standard library"]["versionInfo"]), names["Go standard library"]
purls = [r["referenceLocator"] for p in document["packages"] for r in p.get("externalRefs", [])]
go_modules = [purl for purl in purls if purl.startswith("pkg:golang/") and "/stdlib@" not in purl
              and "/xray-core@" not in purl]
contained = {r["relatedSpdxElement"] for r in document["relationships"] if r["relationshipType"] == "CONTAINS"}
assert all(p["SPDXID"] in contained for p in document["packages"] if p["name"] != "zarn")
print(f"release check: the SBOM lists {len(document['packages'])} packages, {len(go_modules)} of them Go modules")
EOF

# The same release again from a copy of the checkout (its uncommitted changes included) in
# another folder, a while later, with a Go build cache of its own that starts empty: the core built
# from nothing there is the same bytes as the one the shared cache gave.
copy=$work/elsewhere/zarn
rm -rf "$work/elsewhere"
git clone -q "$root" "$copy"
git -C "$root" diff HEAD --binary | git -C "$copy" apply --allow-empty
(cd "$root" && git ls-files -z --others --exclude-standard | xargs -0 -r cp --parents -t "$copy")
sleep 1
started=$(date +%s)
"$copy/scripts/release.sh" >/dev/null
echo "release check: the second release took $(seconds "$started") s"
for file in zarn.exe "zarn-$version-setup.exe" "zarn-$version.spdx.json" SHA256SUMS; do
  cmp "$root/dist/$file" "$copy/dist/$file" || fail "$file differs between two releases of the same sources"
done
rm -rf "$work/elsewhere"

# A release with a key: a self-signed code-signing certificate made for this run.
password="pw-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/ca.pem" -days 2 \
  -subj "/CN=zarn test signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
password=$password openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/ca.pem" -out "$work/key.pfx" \
  -passout env:password
ZARN_SIGN_PFX=$work/key.pfx ZARN_SIGN_PASSWORD=$password ZARN_RELEASE_GO_CACHE=$go_cache \
  "$root/scripts/release.sh" "$work/signed" \
  >"$work/signed.log" 2>&1 || { cat "$work/signed.log"; fail "the signed release failed"; }
grep -q '^release: signed' "$work/signed.log" || fail "a signed release does not say so"
! grep -qF "$password" "$work/signed.log" || fail "the key's password is in the release's output"
for file in zarn.exe "zarn-$version-setup.exe"; do
  osslsigncode verify -CAfile "$work/ca.pem" -in "$work/signed/$file" >/dev/null || fail "$file is not signed"
done
(cd "$work/signed" && sha256sum --quiet -c SHA256SUMS) || fail "the signed release's sums do not match"
echo "release check: passed ($(stat -c %s "$root/dist/zarn-$version-setup.exe") bytes of installer)"
