#!/usr/bin/env bash
# Smoke test of zarn.exe under Wine: it starts, answers the state document, writes its state
# file in the Wine user's AppData, and quits through /api/quit with status 0.
#   tests/windows/wine_smoke.sh path/to/zarn.exe
set -euo pipefail

exe=$(realpath "$1")
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No browser windows from the smoke test: Wine's URL handler is switched off.
export WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml="
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "wine smoke: $*" >&2; exit 1; }
state() { curl -s --max-time 2 http://127.0.0.1:48713/api/state; }

wineboot --init >/dev/null 2>&1 || true

wine "$exe" >"$work/out.txt" 2>&1 &
pid=$!

for _ in $(seq 1 120); do
  answer=$(state || true)
  [ -n "$answer" ] && break
  kill -0 "$pid" 2>/dev/null || fail "zarn.exe ended before answering: $(cat "$work/out.txt")"
  sleep 0.5
done
[ -n "$answer" ] || fail "no answer on 127.0.0.1:48713"
grep -q '"version":"2.3.4"' <<<"$answer" || fail "unexpected state document: $answer"
echo "state document: $answer"

state_file=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/zarn/state.json' | head -n 1)
[ -n "$state_file" ] || fail "no state.json under the Wine user's AppData"
grep -q '"device_id": "[0-9a-f]\{16\}"' "$state_file" || fail "state.json holds no device ID"

[ "$(curl -s --max-time 5 http://127.0.0.1:48713/api/quit)" = '{"ok":true}' ] || fail "quit was not answered"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "zarn.exe exited with status $status"
grep -q ' выход$' "$(dirname "$state_file")/zarn.log" || fail "the log has no exit line"
echo "wine smoke: passed"
