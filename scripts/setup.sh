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

# The proxy core is built with Go 1.23, which Debian 12 has only in bookworm-backports: that suite is
# added to apt's sources from the same mirror, and only the toolchain is taken from it.
go_root=/usr/lib/go-1.23
if [ ! -x "$go_root/bin/go" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  backports=/etc/apt/sources.list.d/bookworm-backports.sources
  if [ ! -f "$backports" ]; then
    mirror=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
      "${mirror:-http://deb.debian.org/debian}" /usr/share/keyrings/debian-archive-keyring.gpg | $sudo tee "$backports" >/dev/null
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -t bookworm-backports golang-1.23-go
fi

# playwright-core and puppeteer-core for the browser tests, as locked; they drive /usr/bin/chromium and
# /usr/bin/firefox-esr, and tests/ui/.npmrc runs no install script, so no browser is downloaded.
ui_tests="$root/tests/ui"
if [ ! "$ui_tests/node_modules/.package-lock.json" -nt "$ui_tests/package-lock.json" ]; then
  npm ci --prefix "$ui_tests" --no-audit --no-fund
fi
