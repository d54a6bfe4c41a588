#!/usr/bin/env bash
# Weeks of running in minutes, under Wine: whether a long-running zarn.exe leaves anything behind.
#
#   unshare -n sh -c 'ip link set lo up && exec "$@"' x tests/bench/wine_soak.sh ZARN_EXE LINUX_XRAY [CYCLES]
#
# In a fresh Wine prefix, zarn.exe (a copy, which lays its core out beside itself) gets one server,
# srv-0: a VLESS-over-tcp server on a free loopback port, run by LINUX_XRAY (the core built for
# Linux), written into its state file with a device id so that no backend is needed. Then
# tests/windows/wine_soak.c, a Windows program in the same prefix (zarn.exe serves only Windows
# processes), polls the state ten times a second while it runs CYCLES (default 300) connections and
# disconnections with a ping every ten, and prints zarn.exe's handles, threads, child processes,
# private bytes and working set before (after a warm-up of a tenth) and after. The data folder is
# listed before and after; zarn.exe is then quit through /api/quit. It binds the fixed ports: run it
# alone or in a network namespace of its own, as above.
set -euo pipefail

exe=$(realpath "$1")
xray=$(realpath "$2")
cycles=${3:-300}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
. "$here/../windows/process_prng.sh"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml="
server=""
zarn=""
cleanup() {
  [ -n "$zarn" ] && kill "$zarn" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  # The prefix's own wineserver, which our first Wine command started: it ends what is left in
  # this prefix only.
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "wine soak: $*" >&2
  for log in "$data/zarn.log" "$data/core.log"; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
. "$here/../windows/loopback.sh"
list_data() { (cd "$data" && find . -type f -printf '  %P  %s bytes\n' | sort); }

x86_64-w64-mingw32-gcc -O2 -o "$work/http_get.exe" "$here/../windows/http_get.c" -lws2_32
x86_64-w64-mingw32-gcc -O2 -o "$work/wine_soak.exe" "$here/../windows/wine_soak.c" -lws2_32 -lpsapi
api() { wine "$work/http_get.exe" "$1" 2>/dev/null | tr -d '\r'; }

wineboot --init >/dev/null 2>&1 || true
process_prng "$WINEPREFIX"
data=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Roaming' | head -n 1)/zarn
mkdir -p "$data" "$work/program"
cp "$exe" "$work/program/zarn.exe"

user=b831381d-6324-4d53-ad4f-8cda48b30811
port=$(free_port)
cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$port,"protocol":"vless",
   "settings":{"clients":[{"id":"$user"}],"decryption":"none"},"streamSettings":{"network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
"$xray" run -c "$work/server.json" >"$work/server.out" 2>&1 &
server=$!
wait_for 20 listening "$port" || fail "the server does not listen: $(cat "$work/server.out")"
cat > "$data/state.json" <<EOF
{"device_id":"0123456789abcdef","subscription_url":"https://sub.invalid/x","selected":"srv-0","servers":[
 {"tag":"srv-0","remark":"srv-0","protocol":"vless","address":"127.0.0.1","port":$port,"id":"$user",
  "network":"tcp","path":"","host":"","security":"none","sni":"","flow":"","insecure":false,"ping":0}]}
EOF

wine "$work/program/zarn.exe" >"$work/zarn.out" 2>&1 &
zarn=$!
wait_for 60 api /api/state >/dev/null || fail "zarn.exe did not answer: $(cat "$work/zarn.out")"
echo "data folder before:"
list_data
wine "$work/wine_soak.exe" "$cycles" 2>&1 | sed -u 's/\r$//' || fail "the soak did not run"
echo "data folder after:"
list_data

[ "$(api /api/quit)" = '{"ok":true}' ] || fail "quit was not answered"
# Under Wine a thread of an ended process can linger and leave a zombie that wait never reaps
# (see tests/windows/wine_connect.sh): the log's last line tells an orderly end.
leader_ended() { ! kill -0 "$zarn" 2>/dev/null || [ "$(ps -o stat= -p "$zarn" | cut -c1)" = Z ]; }
wait_for 30 leader_ended || fail "zarn.exe did not end after /api/quit"
tail -n 1 "$data/zarn.log" | grep -q ' выход$' || fail "zarn.exe's log does not end with its exit"
kill -KILL "$zarn" 2>/dev/null || true
wait "$zarn" 2>/dev/null || true
zarn=""
kill "$server"
wait "$server" 2>/dev/null || true
server=""
wineserver -w
echo "zarn.exe quit"
