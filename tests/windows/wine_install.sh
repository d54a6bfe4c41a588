#!/usr/bin/env bash
# The release's installer under Wine, silent, as a user would meet it: an install, an upgrade over
# a running zarn, an uninstall of a running, connected zarn, and an installer that finds a zarn
# that does not end; the start at logon on by default, left off by /NOAUTOSTART and kept as it was
# by an upgrade; an uninstall after zarn crashed while connected, which gives the user's proxy
# back (or switches it off); an uninstall that finds a zarn without its tray window; a folder that
# holds another program's files. After each it checks what a user would: the program's folder,
# the Start menu entry, the entries in the list of programs and the Run key, the system proxy, the
# data folder, and how the running zarn ended.
#   xvfb-run -a tests/windows/wine_install.sh DIST TEST_ZARN zarn_wine_helper.exe [CA_CERT]
# The zarn that runs is TEST_ZARN, a build whose service is on loopback (the release's would reach
# out to the real one), copied over the installed zarn.exe as an older version would be there.
# With CA_CERT (the certificate that signed the release) the installed zarn.exe and uninstaller
# must carry valid signatures of it.
set -euo pipefail

dist=$(realpath "$1")
test_zarn=$(realpath "$2")
helper=$(realpath "$3")
ca=${4:+$(realpath "$4")}
setup=$(ls "$dist"/zarn-*-setup.exe)
version=$(basename "$setup" | sed 's/^zarn-\(.*\)-setup\.exe$/\1/')
work=$(mktemp -d)
. "$(dirname "$0")/loopback.sh"
. "$(dirname "$0")/process_prng.sh"
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml="
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

step=""
fail() { echo "wine install: $step: $*" >&2; exit 1; }
took() { echo "wine install: $step: $(($(date +%s%N) / 1000000 - started)) ms"; }
begin() { step=$1; started=$(($(date +%s%N) / 1000000)); }
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; }
logged_exit() { [ "$(grep -c ' выход$' "$data/zarn.log" 2>/dev/null)" -ge "$1" ]; }

# The prefix's server runs until the end: a new one would start wineboot, which starts what the
# Run key names.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init >/dev/null 2>&1 || true
process_prng "$WINEPREFIX"  # zarn's core connects in the steps below
x86_64-w64-mingw32-gcc -O2 -o "$work/http_get.exe" "$(dirname "$0")/http_get.c" -lws2_32
api() { wine "$work/http_get.exe" "$1" 2>/dev/null | tr -d '\r'; }
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
program=$user_dir/AppData/Local/Programs/zarn
data=$user_dir/AppData/Roaming/zarn
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/zarn.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zarn'
value() {  # value KEY NAME: "TYPE DATA"
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name {$1 = ""; sub(/^ +/, ""); print}'
}
entry() { value "$key" "$1"; }
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
logon_start() { value "$run_key" zarn; }
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
proxy() { value "$settings" "$1" | cut -d' ' -f2-; }
set_proxy() {  # set_proxy ENABLE SERVER OVERRIDE: the user's own settings, or what a crash leaves
  wine reg add "$settings" /v ProxyEnable /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine reg add "$settings" /v ProxyServer /t REG_SZ /d "$2" /f >/dev/null 2>&1
  wine reg add "$settings" /v ProxyOverride /t REG_SZ /d "$3" /f >/dev/null 2>&1
}
users_proxy=(0x1 corp.example:3128 '<local>;*.corp.example')
check_proxy() {  # check_proxy ENABLE SERVER OVERRIDE
  [ "$(proxy ProxyEnable)" = "$1" ] && [ "$(proxy ProxyServer)" = "$2" ] && [ "$(proxy ProxyOverride)" = "$3" ] ||
    fail "the system proxy is $(proxy ProxyEnable) $(proxy ProxyServer) $(proxy ProxyOverride), not $*"
}
connect() {
  [ "$(api /api/connect)" = '{"ok":true}' ] || fail "connect failed: $(tail -n 3 "$data/zarn.log")"
  [ "$(proxy ProxyServer)" = 127.0.0.1:10832 ] || fail "ProxyServer is $(proxy ProxyServer) while connected"
}
uninstall() {  # the uninstaller copies itself to the temporary folder, returns at once, and works from there
  wine "$program/uninstall.exe" /S || fail "the uninstaller failed with status $?"
  wait_for 60 test ! -e "$program" || fail "the program folder is still there: $(ls "$program")"
}

# The user's data, which no install or uninstall may touch.
mkdir -p "$data"
cp "$(dirname "$0")/one_server_state.json" "$data/state.json"
# What the user would miss: the device and its servers (zarn itself rewrites the file's form).
servers_of() {
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1]))
print(s["device_id"], [(v["tag"], v["remark"], v["id"]) for v in s["servers"]])' "$data/state.json"
}
saved_servers=$(servers_of)

start_zarn() {
  cp "$test_zarn" "$program/zarn.exe"
  wine "$program/zarn.exe" >>"$work/zarn.out" 2>&1 &
  zarn=$!
  pids+=("$zarn")
  wait_for 60 grep -qs ' значок в трее заведён$' "$data/zarn.log" || fail "zarn did not start: $(cat "$data/zarn.log")"
  wait_for 30 listening 48713 || fail "zarn does not serve"
  [ -f "$program/xray.exe" ] || fail "zarn did not lay its core out beside itself"
}

windows_program='C:\users\'$(basename "$user_dir")'\AppData\Local\Programs\zarn'

begin install
wine "$setup" /S || fail "the installer failed with status $?"
took
cmp -s "$program/zarn.exe" "$dist/zarn.exe" || fail "the installed zarn.exe is not the release's"
[ "$(logon_start)" = "REG_SZ \"$windows_program\\zarn.exe\"" ] || fail "the start at logon is '$(logon_start)'"
grep -q 'GPL-3.0-or-later' "$program/zarn-licenses.txt" || fail "no licence notices beside zarn.exe"
[ -f "$program/uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start menu entry"
# A shell link holds its target's path, in UTF-16 or the ANSI code page.
grep -qa "zarn\\.exe" <(iconv -f UTF-16LE -t UTF-8 -c "$shortcut" 2>/dev/null; cat "$shortcut") || fail "the Start menu entry does not start zarn.exe"
expected=(
  "DisplayName=REG_SZ zarn"
  "DisplayVersion=REG_SZ $version"
  "Publisher=REG_SZ zarn"
  "DisplayIcon=REG_SZ $windows_program\\zarn.exe,0"
  "InstallLocation=REG_SZ $windows_program"
  "UninstallString=REG_SZ \"$windows_program\\uninstall.exe\""
  "QuietUninstallString=REG_SZ \"$windows_program\\uninstall.exe\" /S"
  "NoModify=REG_DWORD 0x1"
  "NoRepair=REG_DWORD 0x1"
)
for pair in "${expected[@]}"; do
  [ "$(entry "${pair%%=*}")" = "${pair#*=}" ] || fail "${pair%%=*} is '$(entry "${pair%%=*}")', not '${pair#*=}'"
done
size=$(entry EstimatedSize | awk '{printf "%d", $2}')
[ "$size" -gt $(($(stat -c %s "$dist/zarn.exe") / 1024)) ] || fail "EstimatedSize $size KB is below zarn.exe's own size"
if [ -n "$ca" ]; then
  for signed in zarn.exe uninstall.exe; do
    osslsigncode verify -CAfile "$ca" -in "$program/$signed" >/dev/null || fail "$signed carries no valid signature"
  done
fi

begin "upgrade over a running zarn"
start_zarn
# As an older version would leave it: another version in the list, other notices.
wine reg add "$key" /v DisplayVersion /t REG_SZ /d 0.0.1 /f >/dev/null 2>&1
echo "older notices" >"$program/zarn-licenses.txt"
wine "$setup" /S || fail "the installer failed with status $?"
took
ended "$zarn" || fail "zarn still runs after the upgrade"
cmp -s "$program/zarn.exe" "$dist/zarn.exe" || fail "zarn.exe was not replaced"
logged_exit 1 || fail "zarn did not end the orderly way: $(tail -n 3 "$data/zarn.log")"
[ "$(entry DisplayVersion)" = "REG_SZ $version" ] || fail "the list of programs still shows $(entry DisplayVersion)"
grep -q 'GPL-3.0-or-later' "$program/zarn-licenses.txt" || fail "the notices were not replaced"
[ -f "$program/xray.exe" ] || fail "the core zarn laid out is gone after an upgrade"
[ "$(logon_start)" = "REG_SZ \"$windows_program\\zarn.exe\"" ] || fail "the upgrade left the start at logon '$(logon_start)'"
[ "$(servers_of)" = "$saved_servers" ] || fail "the data folder changed"

begin "a zarn that does not end"
wine "$helper" stubborn zarnTrayWindow >"$work/stubborn.out" 2>&1 &
stubborn=$!
pids+=("$stubborn")
wait_for 20 grep -q up "$work/stubborn.out" || fail "the stand-in window did not come up"
echo "older notices" >"$program/zarn-licenses.txt"
status=0
wine "$setup" /S || status=$?
took
[ "$status" -eq 2 ] || fail "the installer ended with status $status, not 2"
! ended "$stubborn" || fail "the installer ended the program instead of asking it"
[ "$(cat "$program/zarn-licenses.txt")" = "older notices" ] || fail "the installer changed files all the same"
kill "$stubborn"

begin "uninstall of a running, connected zarn"
set_proxy "${users_proxy[@]}"
start_zarn
connect
uninstall
took
ended "$zarn" || fail "zarn still runs after the uninstall"
logged_exit 2 || fail "zarn did not end the orderly way: $(tail -n 3 "$data/zarn.log")"
check_proxy "${users_proxy[@]}"  # given back by zarn's own shutdown
[ ! -e "$shortcut" ] || fail "the Start menu entry is still there"
! wine reg query "$key" >/dev/null 2>&1 || fail "the entry in the list of programs is still there"
[ -z "$(logon_start)" ] || fail "the start at logon is still there: $(logon_start)"
[ "$(servers_of)" = "$saved_servers" ] || fail "the data folder changed"

begin "install without the start at logon"
wine "$setup" /S /NOAUTOSTART || fail "the installer failed with status $?"
took
[ -f "$program/zarn.exe" ] || fail "zarn.exe was not installed"
[ -z "$(logon_start)" ] || fail "/NOAUTOSTART left the start at logon: $(logon_start)"
begin "upgrade with the start at logon left off"
wine "$setup" /S || fail "the installer failed with status $?"
took
[ -z "$(logon_start)" ] || fail "the upgrade switched the start at logon on: $(logon_start)"

begin "uninstall after a crash while connected"
set_proxy "${users_proxy[@]}"
start_zarn
connect
kill -KILL "$zarn"
wait "$zarn" 2>/dev/null || true
[ "$(proxy ProxyEnable)" = 0x1 ] && [ "$(proxy ProxyServer)" = 127.0.0.1:10832 ] || fail "no proxy left as a crash leaves it"
grep -q '"prev_proxy"' "$data/state.json" || fail "zarn saved no record of the user's proxy"
uninstall
took
check_proxy "${users_proxy[@]}"

begin "uninstall after a crash, the saved record unreadable"
wine "$setup" /S || fail "the installer failed with status $?"
set_proxy 0x1 127.0.0.1:10832 '<local>'
python3 - "$data/state.json" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
state["prev_proxy"] = {"enabled": True, "server": "прокси.example:3128", "override": ""}
open(sys.argv[1], "w").write(json.dumps(state, indent=2, ensure_ascii=False))
PY
uninstall
took
check_proxy 0x0 127.0.0.1:10832 '<local>'

begin "uninstall of a zarn without its tray window"
wine "$setup" /S || fail "the installer failed with status $?"
: >"$data/zarn.log"
cp "$test_zarn" "$program/zarn.exe"
env -u DISPLAY wine "$program/zarn.exe" >>"$work/zarn.out" 2>&1 &
zarn=$!
pids+=("$zarn")
# Without a display Wine makes no window: zarn then ends after its own window instead.
wait_for 60 grep -qs ' закрываюсь вслед за окном$' "$data/zarn.log" || fail "zarn started with its tray: $(cat "$data/zarn.log")"
grep -q ' окно для значка не создалось$' "$data/zarn.log" || fail "zarn has a tray window: $(cat "$data/zarn.log")"
wait_for 30 listening 48713 || fail "zarn does not serve"
uninstall
took
ended "$zarn" || fail "zarn still runs after the uninstall"
logged_exit 1 || fail "zarn did not end the orderly way: $(tail -n 3 "$data/zarn.log")"

begin "a folder of another program"
other=$WINEPREFIX/drive_c/other
mkdir -p "$other"
echo "another program's uninstaller" >"$other/uninstall.exe"
status=0
wine "$setup" /S '/D=C:\other' || status=$?
took
[ "$status" -eq 3 ] || fail "the installer ended with status $status, not 3"
[ "$(cat "$other/uninstall.exe")" = "another program's uninstaller" ] || fail "the other program's file was replaced"
[ ! -e "$other/zarn.exe" ] || fail "zarn was installed all the same"
echo "wine install: passed"
