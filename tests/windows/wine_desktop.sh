#!/usr/bin/env bash
# zarn.exe's desktop side under Wine, on a virtual display: its icon and version, the tray's
# hidden window and its commands, its icon added again for a new notification area (and kept
# when the broadcast comes while it is still there), a second
# start that opens the running instance's window, taskkill without /f, the end of a Windows
# session while connected, the fatal error box, and a data folder whose path has a space and
# Cyrillic letters. The core opens its ports even though its server does not answer, so a
# connection switches the system proxy on; Wine 8.0 lacks a library that Go's Windows runtime
# needs, so each prefix gets our stand-in. Each case has a Wine prefix of its own; they run one
# after another, as each binds 127.0.0.1:48713.
#   xvfb-run -a tests/windows/wine_desktop.sh path/to/zarn.exe path/to/zarn_wine_helper.exe
set -euo pipefail

exe=$(realpath "$1")
helper=$(realpath "$2")
version=$("$(dirname "$0")/../../scripts/version.sh")
work=$(mktemp -d)
. "$(dirname "$0")/process_prng.sh"
export WINEDEBUG=-all LANG=C.UTF-8
# No browser windows: Wine's URL handler is switched off; Edge is our stand-in.
export WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml="
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for prefix in "$work"/*/; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

case_name=""
fail() { echo "wine desktop: $case_name: $*" >&2; exit 1; }
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
registry_value() { wine reg query "$settings" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name {print $3}'; }
help_with() { wine "$helper" "$@" 2>/dev/null | tr -d '\r'; }
wait_until() {  # wait_until SECONDS COMMAND...: polls the command until it succeeds
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 4))); do "$@" && return 0; sleep 0.25; done
  return 1
}
logged() { cut -d' ' -f3- "$log_file" 2>/dev/null | grep -qxF -- "$1"; }
# zarn.exe serves only processes of its own user; under Wine that is a Windows process, as the
# browser window is, so the interface is asked from inside Wine.
x86_64-w64-mingw32-gcc -O2 -o "$work/http_get.exe" "$(dirname "$0")/http_get.c" -lws2_32
api() { wine "$work/http_get.exe" "$1" 2>/dev/null | tr -d '\r'; }
answers() { api /api/state | grep -qF "\"version\":\"$version\""; }
tray_window() { help_with windows zarnTrayWindow >/dev/null; }
edge_calls() { cat "$edge_dir/calls.txt" 2>/dev/null | wc -l; }
has_calls() { [ "$(edge_calls)" -ge "$1" ]; }
ended() { local p=${1:-$zarn}; ! kill -0 "$p" 2>/dev/null || [ "$(ps -o stat= -p "$p" | cut -c1)" = Z ]; }
lingering() { [ "$(ls "/proc/${1:-$zarn}/task" 2>/dev/null | wc -l)" -gt 1 ]; }
tray_icon() { help_with tray zarnTrayWindow 1; }

# A fresh prefix for the case; zarn.exe is copied to C:\<folder>, where it lays out its core, and
# Edge's stand-in is registered under App Paths.
begin() {
  case_name=$1 folder=$2
  export WINEPREFIX=$work/$case_name
  wineboot --init >/dev/null 2>&1 || true
  process_prng "$WINEPREFIX"
  local appdata_dir
  appdata_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Roaming' ! -path '*/Public/*')
  [ -d "$appdata_dir" ] || fail "no AppData folder in the prefix"
  data_dir=$appdata_dir/zarn
  log_file=$data_dir/zarn.log
  mkdir -p "$WINEPREFIX/drive_c/$folder" "$WINEPREFIX/drive_c/edge"
  cp "$exe" "$WINEPREFIX/drive_c/$folder/zarn.exe"
  edge_dir=$WINEPREFIX/drive_c/edge
  cp "$helper" "$edge_dir/msedge.exe"
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /d 'C:\edge\msedge.exe' /f \
    >/dev/null 2>&1
}

# One server for the core to reach; nothing listens there, and the core opens its ports all the same.
store_server() {
  mkdir -p "$data_dir"
  cp "$(dirname "$0")/one_server_state.json" "$data_dir/state.json"
}

start_zarn() {
  wine "C:\\$folder\\zarn.exe" >"$work/$case_name.out" 2>&1 &
  zarn=$!
  pids+=("$zarn")
}

finish_zarn() {  # finish_zarn EXPECTED_STATUS
  local status=0
  wait_until 30 ended || fail "zarn.exe did not end"
  # Under Wine a thread of an ended process can linger, leaving a zombie that wait would never
  # reap: then the log's last line tells how it ended, and the lingering thread is killed.
  for _ in $(seq 1 50); do lingering || break; sleep 0.1; done
  if lingering; then
    echo "wine desktop: $case_name: a thread of the ended zarn.exe lingered under Wine"
    local last
    last=$(tail -n 1 "$log_file" | cut -d' ' -f3-)
    kill -KILL "$zarn" 2>/dev/null
    wait "$zarn" 2>/dev/null || true
    case "$1:$last" in 0:выход | 1:остановка:*) return 0 ;; esac
    fail "zarn.exe ended with the log line: $last"
  fi
  wait "$zarn" || status=$?
  [ "$status" -eq "$1" ] || fail "zarn.exe exited with status $status, not $1"
}

tray_up() {
  wait_until 60 logged "значок в трее заведён" || fail "no tray icon: $(cat "$log_file" 2>/dev/null)"
  wait_until 10 tray_window || fail "no window of class zarnTrayWindow"
}

connect() {
  [ "$(api /api/connect)" = '{"ok":true}' ] ||
    fail "connect failed: $(tail -n 3 "$log_file")"
  [ "$(registry_value ProxyEnable)" = "0x1" ] || fail "ProxyEnable is $(registry_value ProxyEnable) while connected"
  [ "$(registry_value ProxyServer)" = "127.0.0.1:10832" ] || fail "ProxyServer is $(registry_value ProxyServer)"
}

# Every Edge start carries the interface address and the profile in the data folder.
check_edge_calls() {  # check_edge_calls PROFILE_ARGUMENT
  while IFS= read -r line; do
    for argument in '--app=http://127.0.0.1:48713/' '--window-size=1060,720' "$1" \
      '--no-first-run' '--no-default-browser-check'; do
      grep -qF -- " $argument" <<<"$line" || fail "Edge's command line lacks $argument: $line"
    done
  done <"$edge_dir/calls.txt"
}

# --- The program's face: one icon group of six 32-bit images, the first icon, and the project's version.
case_name=resources
wrestool -x --type=14 "$exe" >"$work/zarn.ico" || fail "no icon group in zarn.exe"
[ "$(wrestool -l --type=14 "$exe" | wc -l)" -eq 1 ] || fail "more than one icon group"
sizes=$(icotool -l "$work/zarn.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 --bit-depth=32 .*/\1/p' | tr '\n' ' ')
[ "$sizes" = "16 32 48 64 128 256 " ] || fail "icon images: $(icotool -l "$work/zarn.ico")"
wrestool -x --raw --type=16 "$exe" | python3 -c '
import struct, sys
version = sys.argv[1]
major, minor, patch = map(int, version.split("."))
data = sys.stdin.buffer.read()
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
numbers = (major << 16 | minor, patch << 16)
assert fixed > 0 and (file_ms, file_ls) == (product_ms, product_ls) == numbers, "fixed version"
for name in ("FileVersion", "ProductVersion"):
    assert (name + "\0").encode("utf-16-le") in data and (version + "\0").encode("utf-16-le") in data, name
' "$version" || fail "the version resource does not say $version"
echo "wine desktop: resources passed"

# --- The fatal error box: the interface port is taken (bound, not listening, so the probe fails).
# First of the program's cases: later ones leave their closed connections in TIME_WAIT on the port.
begin fatal zarn
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 48713)); time.sleep(600)' &
holder=$!
pids+=("$holder")
port_taken() { ! python3 -c 'import socket; socket.socket().bind(("127.0.0.1", 48713))' 2>/dev/null; }
wait_until 10 port_taken || fail "the port could not be taken"
start_zarn
box_text=$(help_with box zarn 60) || fail "no error box titled zarn"
[ "$box_text" = "Порт 48713 занят другой программой — окно открыть негде." ] || fail "error box text: $box_text"
finish_zarn 1
logged "остановка: Порт 48713 занят другой программой — окно открыть негде." || fail "the failure was not logged"
kill "$holder"
wait "$holder" 2>/dev/null || true
# A web server that is not zarn: it answers the state request, but with no state document of ours.
# It lets the client close first, so that no closed connection stays in TIME_WAIT on the port.
python3 -c 'import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 48713)); s.listen(8)
body = b"{\"brand\":\"other\"}"
while True:
    c, _ = s.accept(); c.settimeout(10); request = b""
    try:
        while b"\r\n\r\n" not in request:
            part = c.recv(4096)
            if not part: break
            request += part
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        while c.recv(4096): pass
    except OSError: pass
    c.close()' &
holder=$!
pids+=("$holder")
wait_until 10 port_taken || fail "the port could not be taken by a web server"
rm -f "$log_file"
start_zarn
box_text=$(help_with box zarn 60) || fail "no error box titled zarn with a web server on the port"
[ "$box_text" = "Порт 48713 занят другой программой — окно открыть негде." ] || fail "error box text: $box_text"
finish_zarn 1
logged "остановка: Порт 48713 занят другой программой — окно открыть негде." || fail "the failure was not logged"
[ "$(edge_calls)" -eq 0 ] || fail "a window was opened on another program: $(cat "$edge_dir/calls.txt")"
kill "$holder"
wait "$holder" 2>/dev/null || true
echo "wine desktop: fatal error box passed"

# --- The tray: one hidden window; the menu commands and a left click open the window; Выйти ends.
# A second start opens the window of the running instance and ends; a new notification area gets
# the icon again.
begin tray zarn
[ "$(help_with icon 'C:\zarn\zarn.exe')" = "32x32" ] || fail "ExtractIconW finds no icon in zarn.exe"
start_zarn
tray_up
[ "$(help_with windows zarnTrayWindow)" = "hidden zarn" ] || fail "tray windows: $(help_with windows zarnTrayWindow)"
wait_until 20 has_calls 1 || fail "the window was not opened at start"
help_with post zarnTrayWindow 273 1001 0 || fail "no tray window to post to"
wait_until 20 has_calls 2 || fail "Открыть окно did not open the window"
help_with post zarnTrayWindow 1025 1 514 || fail "no tray window to post to"
wait_until 20 has_calls 3 || fail "a left click did not open the window"

log_lines=$(wc -l <"$log_file")
wine "C:\\$folder\\zarn.exe" >"$work/$case_name.second.out" 2>&1 &
second=$!
pids+=("$second")
wait_until 10 ended "$second" || fail "a second start did not end within 10 s: $(tail -n 2 "$log_file")"
for _ in $(seq 1 50); do lingering "$second" || break; sleep 0.1; done
if lingering "$second"; then  # see finish_zarn; its log then tells that it did not fail
  echo "wine desktop: $case_name: a thread of the second zarn.exe lingered under Wine"
  kill -KILL "$second" 2>/dev/null
  wait "$second" 2>/dev/null || true
else
  second_status=0
  wait "$second" || second_status=$?
  [ "$second_status" -eq 0 ] || fail "a second start exited with status $second_status"
fi
wait_until 20 has_calls 4 || fail "a second start did not open the window"
[ "$(wc -l <"$log_file")" -eq "$log_lines" ] || fail "a second start wrote to the log: $(tail -n 2 "$log_file")"
answers || fail "the first instance no longer answers after a second start"

[ "$(tray_icon)" = present ] || fail "the notification area holds no icon of zarn"
# Another program's broadcast while the icon is still there: the icon that is there is fine.
help_with broadcast TaskbarCreated || fail "TaskbarCreated could not be broadcast"
sleep 2
! logged "значок не добавился в трей" || fail "an icon still there was taken for one that failed"
[ "$(tray_icon)" = present ] || fail "the icon is gone after a broadcast while it was there"
help_with untray zarnTrayWindow 1 || fail "the icon could not be removed"
[ "$(tray_icon)" = absent ] || fail "the icon is still there after its removal"
help_with broadcast TaskbarCreated || fail "TaskbarCreated could not be broadcast"
tray_back() { [ "$(tray_icon)" = present ]; }
wait_until 10 tray_back || fail "the icon was not added again for the new notification area"
check_edge_calls '--user-data-dir=C:\users\'
help_with post zarnTrayWindow 273 1002 0 || fail "no tray window to post to"
finish_zarn 0
logged "выход" || fail "the log has no exit line"
echo "wine desktop: tray passed"

# --- taskkill without /f closes the program's windows: an orderly end.
begin taskkill zarn
start_zarn
tray_up
windows_pid=$(help_with pid zarnTrayWindow)
wine taskkill /pid "$windows_pid" >/dev/null 2>&1 || fail "taskkill /pid $windows_pid failed"
finish_zarn 0
logged "выход" || fail "the log has no exit line"
echo "wine desktop: taskkill passed"

# --- The session ends while connected: the proxy is given back before the process goes.
begin session zarn
store_server
start_zarn
tray_up
connect
[ "$(help_with send zarnTrayWindow 17 0 0)" = "answer 1" ] || fail "WM_QUERYENDSESSION was not answered TRUE"
help_with send zarnTrayWindow 22 1 0 >/dev/null || true
finish_zarn 0
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after the session ended"
logged "выход" || fail "the log has no exit line"
echo "wine desktop: session end passed"

# --- A user whose folders have a space and Cyrillic letters, the program in such a folder too.
export USER="Тест Пользователь"  # Wine names the profile folder after it
begin cyrillic "Программы zarn"
[[ "$data_dir" == */"users/Тест Пользователь/AppData/Roaming/zarn" ]] || fail "unexpected data folder $data_dir"
store_server
start_zarn
wait_until 60 answers || fail "no answer on 127.0.0.1:48713: $(cat "$work/$case_name.out")"
logged 'ядро и справочники: C:\Программы zarn' || fail "core folder: $(grep 'ядро' "$log_file")"
grep -q '"remark":"Тест"' <(api /api/state) || fail "the stored server was not read"
wait_until 20 has_calls 1 || fail "the window was not opened at start"
check_edge_calls '"--user-data-dir=C:\users\Тест Пользователь\AppData\Roaming\zarn\window"'
connect
[ -s "$data_dir/config.json" ] || fail "no config.json in the data folder"
[ "$(api /api/quit)" = '{"ok":true}' ] || fail "quit was not answered"
finish_zarn 0
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after exit"
logged "выход" || fail "the log has no exit line"
echo "wine desktop: Cyrillic data folder passed"
