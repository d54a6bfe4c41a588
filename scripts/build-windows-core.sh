#!/usr/bin/env bash
# Builds the Windows core, xray.exe, from Debian's Go sources with nothing fetched: v2ray's own
# main package, copied from /usr/share/gocode at build time, with core/windows_core/ beside it,
# cross-compiled in GOPATH mode. Also writes the licence texts of everything linked into it.
#   scripts/build-windows-core.sh OUT_EXE OUT_LICENSES WORK_FOLDER X_SYS_SOURCE
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$1 licenses=$2 work=$3 xsys=$4
gocode=/usr/share/gocode
v2ray_main=$gocode/src/v2ray.com/core/main
[ -f "$v2ray_main/main.go" ] || { echo "no v2ray source in $gocode: run scripts/setup.sh" >&2; exit 1; }
[ -f "$xsys/windows/syscall_windows.go" ] || { echo "no golang.org/x/sys source at $xsys" >&2; exit 1; }

# Debian leaves golang.org/x/sys/windows out of its binary package: the whole tree from the
# source package comes first on GOPATH.
gopath=$work/gopath
package=zarncore
rm -rf "$gopath" && mkdir -p "$gopath/src/$package" "$gopath/src/golang.org/x"
ln -s "$(realpath "$xsys")" "$gopath/src/golang.org/x/sys"
cp "$v2ray_main/main.go" "$v2ray_main/errors.generated.go" "$root"/core/windows_core/*.go "$gopath/src/$package/"

export GO111MODULE=off GOPROXY=off GOPATH="$gopath:$gocode" GOCACHE="$work/gocache" \
       GOOS=windows GOARCH=amd64 CGO_ENABLED=0
go build -trimpath -ldflags "-s -w -buildid=" -o "$out.part" "$package"
go list -deps -f '{{.ImportPath}}|{{.Standard}}|{{.Dir}}|{{join .GoFiles ","}}' "$package" |
  python3 "$root/scripts/core_licenses.py" --x-sys "$xsys" > "$licenses.part"
mv "$licenses.part" "$licenses"
mv "$out.part" "$out"
