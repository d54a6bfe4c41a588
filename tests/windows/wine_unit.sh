#!/usr/bin/env bash
# Runs the Windows build's test program (the HTTP client, files, the child process, the registry,
# the TCP probes, the state and log files) under Wine, in a prefix of its own. It binds no fixed port.
#   tests/windows/wine_unit.sh path/to/zarn_wine_tests.exe [gtest options]
set -euo pipefail

exe=$(realpath "$1")
shift
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wineboot --init >/dev/null 2>&1 || true
wine "$exe" --gtest_brief=1 "$@"
