#!/usr/bin/env bash
# Installs everything zarn needs on a Debian 12 machine: build tools, libraries, the Windows
# cross toolchain, Wine, and the real peers the tests talk to. Safe to run again.
set -euo pipefail

packages=(
  # native build
  g++ cmake make pkgconf gzip python3
  nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev zlib1g-dev libssl-dev
  libqrcodegencpp-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Windows build and its smoke test
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  # the Windows core: Go and the Go sources of v2ray and what it links (x/sys/windows comes from
  # its source package, fetched by scripts/build-windows.sh)
  golang-go golang-v2ray-core-dev golang-github-gorilla-websocket-dev golang-github-lucas-clemente-quic-go-dev
  golang-github-miekg-dns-dev golang-github-pires-go-proxyproto-dev golang-github-seiflotfy-cuckoofilter-dev
  golang-refraction-networking-utls-dev golang-google-grpc-dev golang-h12-socks-dev golang-starlark-dev
  wine wine64 xvfb xauth
  # the real core (its Linux stand-in runs v2ray), the geo data's source, and the peers the tests talk to
  v2ray tor-geoipdb trojan openssl
  # tools the tests use
  curl zbar-tools
  # scripts/fuzz.sh: libFuzzer from clang 16, with libc++ 16 for std::expected
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
)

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
