#!/usr/bin/env bash
# Installs everything zarn needs on a Debian 12 machine: build tools, libraries, the Windows
# cross toolchain, Wine, the real peers the tests talk to, and the browser tests' tools. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # native build
  g++ cmake make pkgconf gzip python3 ccache
  nlohmann-json3-dev libcpp-httplib-dev zlib1g-dev libssl-dev
  libqrcodegencpp-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the tests fetch through the core's SOCKS and HTTP listeners with libcurl
  libcurl4-openssl-dev
  # Windows build and its smoke test
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev patch
  wine wine64 xvfb xauth
  # the program's icon, rendered from its vector mark
  librsvg2-bin icoutils
  # the geo data's source, and the certificates of the tests' TLS servers
  tor-geoipdb openssl
  # tools the tests use; iproute2 brings up the loopback of a test's own network namespace
  curl zbar-tools iproute2
  # the page's tests drive Debian's chromium, and its whole-program test firefox-esr too
  chromium firefox-esr
  # the release: its installer, its signatures
  nsis osslsigncode
  # the clock stepping backwards under a running program (tests/app/faults_e2e_test.cpp)
  faketime
  # scripts/fuzz.sh: libFuzzer from clang 16, with libc++ 16 for std::expected
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
)

# Node.js and npm run the browser tests; a machine that has them already keeps its own.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# The proxy core is built with Go 1.26, which Debian 12 does not have: its toolchain is taken from
# trixie-backports on the same mirror through a private apt folder (the system's sources stay as
# they are, and nothing else comes from trixie) and unpacked into $go_home, where the build looks
# for it. The packages are statically linked and depend only on each other.
go_home=/var/cache/zarn/go-1.26
go_root=$go_home/usr/lib/go-1.26
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mirror=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
if ! "$go_root/bin/go" version 2>/dev/null | grep -q ' go1\.26\.'; then
  apt_dir=$(mktemp -d)
  trap 'rm -rf "$apt_dir"' EXIT
  echo "deb [signed-by=$keyring] $mirror trixie-backports main" > "$apt_dir/sources.list"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
  private=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$apt_dir/lists"
           -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root -q)
  apt-get "${private[@]}" update
  (cd "$apt_dir/debs" && apt-get "${private[@]}" download golang-1.26-go golang-1.26-src)
  $sudo rm -rf "$go_home.part" && $sudo mkdir -p "$go_home.part"
  for deb in "$apt_dir"/debs/*.deb; do $sudo dpkg-deb -x "$deb" "$go_home.part"; done
  "$go_home.part/usr/lib/go-1.26/bin/go" version >/dev/null
  $sudo rm -rf "$go_home" && $sudo mv "$go_home.part" "$go_home"
fi

# The build used Go 1.23 from bookworm-backports, which an earlier version of this script added to
# apt's sources. That suite is no longer needed: the file goes again if it is still exactly the one
# written here. golang-1.23-go stays installed (nothing here uses it; apt-get remove drops it).
backports=/etc/apt/sources.list.d/bookworm-backports.sources
if [ -f "$backports" ] && [ "$(cat "$backports")" = "$(printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s' "$mirror" "$keyring")" ]; then
  $sudo rm "$backports"
  $sudo apt-get update -q
fi

# playwright-core and puppeteer-core for the browser tests, as locked; they drive /usr/bin/chromium and
# /usr/bin/firefox-esr, and tests/ui/.npmrc runs no install script, so no browser is downloaded.
ui_tests="$root/tests/ui"
if [ ! "$ui_tests/node_modules/.package-lock.json" -nt "$ui_tests/package-lock.json" ]; then
  npm ci --prefix "$ui_tests" --no-audit --no-fund
fi
