#!/usr/bin/env bash
# Smoke test of zarn.exe under Wine: it heals a system proxy left pointing at the core, starts,
# answers the state document, writes its state file in the Wine user's AppData, and quits
# through /api/quit with status 0. It runs from a folder where a web page has dropped DLLs named
# like the system libraries it uses (Wine told to prefer such native copies): none is loaded.
#   tests/windows/wine_smoke.sh path/to/zarn.exe
set -euo pipefail

exe=$(realpath "$1")
version=$("$(dirname "$0")/../../scripts/version.sh")
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No browser windows from the smoke test: Wine's URL handler is switched off. A DLL of these names
# in the program's folder would be taken over Wine's own.
export WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml=;winhttp,bcrypt,iphlpapi=n,b"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "wine smoke: $*" >&2; exit 1; }
# zarn.exe serves only processes of its own user; under Wine that is a Windows process, as the
# browser window is. A Linux process has no Windows owner and stands for another user.
x86_64-w64-mingw32-gcc -O2 -o "$work/http_get.exe" "$(dirname "$0")/http_get.c" -lws2_32
get() { wine "$work/http_get.exe" "$1" 2>/dev/null | tr -d '\r'; }
state() { get /api/state; }

wineboot --init >/dev/null 2>&1 || true

# A proxy left switched on by a run that crashed while connected.
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
wine reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add "$settings" /v ProxyServer /t REG_SZ /d 127.0.0.1:10832 /f >/dev/null 2>&1
registry_value() { wine reg query "$settings" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name {print $3}'; }

# The program's folder, as a download folder may be.
mkdir -p "$work/program"
cp "$exe" "$work/program/zarn.exe"
for name in winhttp bcrypt iphlpapi; do
  x86_64-w64-mingw32-gcc -O2 -shared -s -o "$work/program/$name.dll" "$(dirname "$0")/planted_dll.c"
done

wine "$work/program/zarn.exe" >"$work/out.txt" 2>&1 &
pid=$!

for _ in $(seq 1 120); do
  answer=$(state || true)
  [ -n "$answer" ] && break
  kill -0 "$pid" 2>/dev/null || fail "zarn.exe ended before answering: $(cat "$work/out.txt")"
  sleep 0.5
done
[ -n "$answer" ] || fail "no answer on 127.0.0.1:48713"
grep -qF "\"version\":\"$version\"" <<<"$answer" || fail "unexpected state document: $answer"
echo "state document: $answer"

state_file=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/zarn/state.json' | head -n 1)
[ -n "$state_file" ] || fail "no state.json under the Wine user's AppData"
grep -q '"device_id": "[0-9a-f]\{16\}"' "$state_file" || fail "state.json holds no device ID"

log_file="$(dirname "$state_file")/zarn.log"
grep -q ' снят системный прокси, оставшийся с прошлого запуска$' "$log_file" || fail "the stale proxy was not healed"
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after healing"
[ "$(registry_value ProxyServer)" = "127.0.0.1:10832" ] || fail "ProxyServer changed while healing"

# A process without a Windows owner is closed before anything is read: curl's "empty reply".
foreign=0
curl -s --max-time 5 -o /dev/null http://127.0.0.1:48713/api/state || foreign=$?
[ "$foreign" = 52 ] || fail "a process without a Windows owner was not closed at once (curl status $foreign)"

[ "$(get /api/quit)" = '{"ok":true}' ] || fail "quit was not answered"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "zarn.exe exited with status $status"
grep -q ' выход$' "$log_file" || fail "the log has no exit line"
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after exit"
[ ! -e "$work/program/planted.txt" ] || fail "zarn.exe loaded a DLL planted beside it"
echo "wine smoke: passed"
