#!/usr/bin/env bash
# zarn.exe under Wine connecting through the core it carries (Xray-core built for Windows) to real
# servers on the Linux loopback, one zarn.exe through each of them in turn: VLESS over tcp, ws and
# grpc, each with TLS and without, VLESS over tcp with TLS and the xtls-rprx-vision flow, and
# Trojan over tcp, ws and grpc with TLS, all served by the same core built for Linux. For each:
# traffic through 127.0.0.1:10832 and 10831 reaches a web server by way of the server (its own
# access log names the destination), a datagram through 10831's UDP relay comes back from an echo
# server by way of the server too, the Wine registry holds the system proxy with the bypass
# list, and disconnecting gives it back. A REALITY server is refused before any core starts. Then
# exit gives the proxy back too, and after zarn.exe is killed hard no core process remains and the
# next start heals the proxy. While connected over gRPC, the tray window is told that the computer
# woke from sleep: the core starts afresh once, the connection stays up and carries traffic. The
# first start also has a SOCKS proxy in its environment, which WinHTTP cannot use: start-up says
# so once.
# Wine 8.0 lacks a library that Go's Windows runtime needs and refuses a socket option that Go sets
# on every UDP socket; the prefix gets our stand-in for both (process_prng.c).
# It binds the fixed ports: run it alone or in a network namespace of its own; the tray window
# needs a display.
#   xvfb-run -a tests/windows/wine_connect.sh path/to/zarn.exe path/to/linux/xray path/to/zarn_wine_helper.exe
set -euo pipefail

exe=$(realpath "$1")
xray=$(realpath "$2")
helper=$(realpath "$3")
work=$(mktemp -d)
. "$(dirname "$0")/process_prng.sh"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml="
pids=()
zarn=""
cleanup() {
  [ -n "$zarn" ] && kill "$zarn" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "wine connect: $*" >&2
  for log in "$data/zarn.log" "$data/core.log"; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}
. "$(dirname "$0")/loopback.sh"
core_gone() { ! listening 10832 && [ -z "$(core_processes)" ]; }
# zarn.exe serves only processes of its own user; under Wine that is a Windows process, as the
# browser window is, so the interface is asked from inside Wine.
x86_64-w64-mingw32-gcc -O2 -o "$work/http_get.exe" "$(dirname "$0")/http_get.c" -lws2_32
api() { wine "$work/http_get.exe" "$1" 2>/dev/null | tr -d '\r'; }
millis() { date +%s%3N; }

settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
registry_value() { wine reg query "$settings" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name {print $3}'; }
bypass='<local>;localhost;127.*;10.*;192.168.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*'

# The program runs from a folder of its own, where it lays out its core.
mkdir -p "$work/program" "$work/web"
cp "$exe" "$work/program/zarn.exe"
# A core of this prefix still running: Wine shows a process's Windows path in its command line.
core_processes() {
  local found=""
  for cmdline in /proc/[0-9]*/cmdline; do
    grep -qa 'program\\xray.exe' "$cmdline" 2>/dev/null || continue
    grep -qa "WINEPREFIX=$WINEPREFIX" "${cmdline%cmdline}environ" 2>/dev/null && found+=" ${cmdline//[^0-9]/}"
  done
  echo "$found"
}

wineboot --init >/dev/null 2>&1 || true
process_prng "$WINEPREFIX"
data=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Roaming' | head -n 1)/zarn
mkdir -p "$data"

# The destination, and the servers.
echo "hello through the core" > "$work/web/hello.txt"
web_port=$(free_port)
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory "$work/web" >/dev/null 2>&1 &
pids+=($!)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=localhost -days 2 \
  >/dev/null 2>&1
user=b831381d-6324-4d53-ad4f-8cda48b30811
grpc_service=zarn.Tunnel
# tag, protocol, network, security, flow ("-" for none); the tag names the server's files in $work.
table=(
  "vless-tcp vless tcp none -"
  "vless-tcp-tls vless tcp tls -"
  "vless-vision vless tcp tls xtls-rprx-vision"
  "vless-ws vless ws none -"
  "vless-ws-tls vless ws tls -"
  "vless-grpc vless grpc none -"
  "vless-grpc-tls vless grpc tls -"
  "trojan-tcp trojan tcp tls -"
  "trojan-ws trojan ws tls -"
  "trojan-grpc trojan grpc tls -"
)
declare -A port_of
xray_server() {  # xray_server TAG PROTOCOL NETWORK SECURITY FLOW
  local stream='"network":"'$3'"' settings
  [ "$3" = ws ] && stream+=',"wsSettings":{"path":"/ws"}'
  [ "$3" = grpc ] && stream+=',"grpcSettings":{"serviceName":"'$grpc_service'"}'
  [ "$4" = tls ] && stream+=',"security":"tls","tlsSettings":{"certificates":[{"certificateFile":"'$work/cert.pem'","keyFile":"'$work/key.pem'"}]}'
  if [ "$2" = trojan ]; then
    settings='"clients":[{"password":"'$user'"}]'
  elif [ "$5" = - ]; then
    settings='"clients":[{"id":"'$user'"}],"decryption":"none"'
  else
    settings='"clients":[{"id":"'$user'","flow":"'$5'"}],"decryption":"none"'
  fi
  port_of[$1]=$(free_port)
  cat > "$work/$1.json" <<JSON
{"log":{"loglevel":"warning","access":"$work/$1.log"},
 "inbounds":[{"listen":"127.0.0.1","port":${port_of[$1]},"protocol":"$2","settings":{$settings},"streamSettings":{$stream}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
  "$xray" run -c "$work/$1.json" >"$work/$1.out" 2>&1 &
  pids+=($!)
}
for entry in "${table[@]}"; do xray_server $entry; done
for entry in "${table[@]}"; do
  read -r tag _ <<<"$entry"
  wait_for 20 listening "${port_of[$tag]}" || fail "$tag does not listen: $(cat "$work/$tag.out")"
done
wait_for 20 listening "$web_port" || fail "the web server does not listen"

server() {  # server TAG PROTOCOL PORT NETWORK SECURITY FLOW
  local path=/ws flow=$6
  [ "$4" = grpc ] && path=$grpc_service
  [ "$flow" = - ] && flow=""
  echo '{"tag":"'$1'","remark":"'$1'","protocol":"'$2'","address":"127.0.0.1","port":'$3',"id":"'$user'",
   "network":"'$4'","path":"'$path'","host":"","security":"'$5'","sni":"localhost","flow":"'$flow'","insecure":true,"ping":0}'
}
servers=""
for entry in "${table[@]}"; do
  read -r tag protocol network security flow <<<"$entry"
  servers+="$(server "$tag" "$protocol" "${port_of[$tag]}" "$network" "$security" "$flow"),"
done
# REALITY is refused before a core would start; its port is one that listens.
servers+=$(server reality vless "$web_port" tcp reality xtls-rprx-vision)
cat > "$data/state.json" <<EOF
{"device_id":"0123456789abcdef","subscription_url":"https://sub.invalid/x","selected":"vless-tcp","servers":[$servers]}
EOF

start_zarn() {  # start_zarn [NAME=VALUE...]: environment for this start
  local started
  started=$(millis)
  env "$@" wine "$work/program/zarn.exe" >>"$work/zarn.out" 2>&1 &
  zarn=$!
  wait_for 60 api /api/state >/dev/null || fail "zarn.exe did not answer: $(cat "$work/zarn.out")"
  echo "zarn.exe answered $(($(millis) - started)) ms after its start"
}
# Xray-core 25.12.8 as a VLESS server over WebSocket now and then drops the answer to a plain HTTP
# request or cuts it short, and the core under test answers 503 or ends early (up to one request in
# five, and a few in a row): the server's fault, so curl tries up to ten times.
through() {  # through PROXY-OPTION: the web server's answer by way of the core
  curl -sf --max-time 20 --retry 9 --retry-delay 0 --retry-all-errors --noproxy '' "$@" \
    "http://127.0.0.1:$web_port/hello.txt"
}
# Waits for zarn.exe to end; its exit status is 0 when the end was orderly. Under Wine a thread of
# a process that has ended can linger, leaving a zombie that wait would never reap: then the log's
# last line, "выход", tells the orderly end, and the lingering thread is killed.
finish_zarn() {
  local _
  lingering() { [ "$(ls "/proc/$zarn/task" 2>/dev/null | wc -l)" -gt 1 ]; }
  leader_ended() { ! kill -0 "$zarn" 2>/dev/null || [ "$(ps -o stat= -p "$zarn" | cut -c1)" = Z ]; }
  wait_for 30 leader_ended || return 1
  for _ in $(seq 1 50); do lingering || break; sleep 0.1; done
  if lingering; then
    echo "  (a thread of the ended zarn.exe lingered under Wine)"
    tail -n 1 "$data/zarn.log" | grep -q ' выход$' || return 1
    kill -KILL "$zarn" 2>/dev/null
    wait "$zarn" 2>/dev/null
    return 0
  fi
  wait "$zarn"
}
connect() {
  local started answer
  started=$(millis)
  answer=$(api /api/connect)
  [ "$answer" = '{"ok":true}' ] || fail "connect answered $answer"
  echo "  /api/connect answered in $(($(millis) - started)) ms"
}

# A proxy WinHTTP cannot speak to is noted once and passed by.
start_zarn all_proxy=socks5://127.0.0.1:9
grep -q ' прокси из all_proxy не поддерживается (WinHTTP знает только http:// без пароля): запросы идут напрямую$' \
  "$data/zarn.log" || fail "no log line for the proxy WinHTTP cannot use"
[ -f "$work/program/xray.exe" ] || fail "no core laid out beside zarn.exe"
[ -f "$work/program/xray-licenses.txt" ] || fail "no licence texts beside the core"

for entry in "${table[@]}"; do
  read -r tag _ <<<"$entry"
  echo "$tag:"
  answer=$(api "/api/select?tag=$tag"); [ "$answer" = '{"ok":true}' ] || fail "select $tag: $answer"
  connect
  [ "$(through --proxy http://127.0.0.1:10832)" = "hello through the core" ] || fail "$tag: nothing through 10832"
  [ "$(through --proxy socks5h://127.0.0.1:10831)" = "hello through the core" ] || fail "$tag: nothing through 10831"
  wait_for 10 grep -q "127.0.0.1:$web_port" "$work/$tag.log" || fail "$tag: the server did not carry the traffic"
  udp=$(python3 "$(dirname "$0")/socks_udp.py" 10831) || fail "$tag: no datagram through 10831: $udp"
  [ "$udp" = "echo:datagram through the core" ] || fail "$tag: the datagram came back as $udp"
  grep -q "accepted udp:127.0.0.1:" "$work/$tag.log" || fail "$tag: the server did not carry the datagram"
  [ "$(registry_value ProxyEnable)" = "0x1" ] || fail "$tag: ProxyEnable is $(registry_value ProxyEnable)"
  [ "$(registry_value ProxyServer)" = "127.0.0.1:10832" ] || fail "$tag: ProxyServer is $(registry_value ProxyServer)"
  [ "$(registry_value ProxyOverride)" = "$bypass" ] || fail "$tag: ProxyOverride is $(registry_value ProxyOverride)"
  [ "$(api /api/disconnect)" = '{"ok":true}' ] || fail "$tag: disconnect"
  [ "$(registry_value ProxyEnable)" = "0x0" ] || fail "$tag: ProxyEnable is $(registry_value ProxyEnable) after disconnect"
  core_gone || fail "$tag: the core outlived the disconnect:$(core_processes)"
done

echo "resume after sleep:"
# WM_POWERBROADCAST: PBT_APMSUSPEND, then both messages of one resume, PBT_APMRESUMEAUTOMATIC and
# PBT_APMRESUMESUSPEND.
power() { wine "$helper" post zarnTrayWindow 536 "$1" 0 2>/dev/null; }
restarts() { grep -c ' после сна ядро перезапущено: vless-grpc$' "$data/zarn.log" || true; }
answer=$(api "/api/select?tag=vless-grpc"); [ "$answer" = '{"ok":true}' ] || fail "select vless-grpc: $answer"
connect
[ "$(through --proxy http://127.0.0.1:10832)" = "hello through the core" ] || fail "resume: nothing through 10832"
old_core=$(core_processes)
[ -n "$old_core" ] || fail "resume: no core process"
power 4 || fail "resume: no tray window to post to"
started=$(millis)
power 18 && power 7 || fail "resume: no tray window to post to"
new_core() { local now; now=$(core_processes); [ -n "$now" ] && [ "$now" != "$old_core" ]; }
wait_for 10 new_core || fail "resume: the core was not started afresh:$(core_processes)"
wait_for 10 listening 10832 || fail "resume: the new core does not listen"
echo "  a new core $(($(millis) - started)) ms after the resume"
sleep 2  # time enough for a second restart, which must not come
[ "$(restarts)" -eq 1 ] || fail "resume: $(restarts) restarts for one resume"
api /api/state | grep -q '"connected":true' || fail "resume: the state no longer says connected"
[ "$(registry_value ProxyEnable)" = "0x1" ] || fail "resume: ProxyEnable is $(registry_value ProxyEnable)"
[ "$(registry_value ProxyServer)" = "127.0.0.1:10832" ] || fail "resume: ProxyServer is $(registry_value ProxyServer)"
[ "$(through --proxy http://127.0.0.1:10832)" = "hello through the core" ] || fail "resume: nothing through 10832"
[ "$(api /api/disconnect)" = '{"ok":true}' ] || fail "resume: disconnect"
# Not connected, a resume changes nothing.
power 4 && power 18 || fail "resume: no tray window to post to"
sleep 2
core_gone || fail "resume: a core started while not connected:$(core_processes)"
[ "$(restarts)" -eq 1 ] || fail "resume: a restart while not connected"

echo "reality:"
: > "$data/core.log"
answer=$(api "/api/select?tag=reality"); [ "$answer" = '{"ok":true}' ] || fail "select reality: $answer"
answer=$(api /api/connect)
[ "$answer" = '{"error":"конфигурация не собралась: reality пока не поддерживается","ok":false}' ] ||
  fail "reality: connect answered $answer"
core_gone || fail "reality: a core started:$(core_processes)"
[ ! -s "$data/core.log" ] || fail "reality: the core wrote $(cat "$data/core.log")"
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "reality: ProxyEnable is $(registry_value ProxyEnable)"
answer=$(api "/api/select?tag=vless-tcp"); [ "$answer" = '{"ok":true}' ] || fail "select vless-tcp: $answer"

echo "exit while connected:"
connect
echo "  zarn.exe's peak memory: $(awk '/^VmHWM/ {print $2, $3}' "/proc/$zarn/status")"
[ "$(api /api/quit)" = '{"ok":true}' ] || fail "quit was not answered"
status=0
finish_zarn || status=$?
zarn=""
[ "$status" -eq 0 ] || fail "zarn.exe exited with status $status"
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after exit"
wait_for 10 core_gone || fail "the core outlived the exit:$(core_processes)"

echo "killed hard while connected:"
start_zarn
connect
kill -KILL "$zarn"
wait "$zarn" 2>/dev/null || true
zarn=""
wait_for 10 core_gone || fail "the core outlived zarn.exe killed hard:$(core_processes)"
[ "$(registry_value ProxyEnable)" = "0x1" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after the kill"

start_zarn
grep -q ' снят системный прокси, оставшийся с прошлого запуска$' "$data/zarn.log" || fail "the proxy left behind was not healed"
[ "$(registry_value ProxyEnable)" = "0x0" ] || fail "ProxyEnable is $(registry_value ProxyEnable) after healing"
[ "$(api /api/quit)" = '{"ok":true}' ] || fail "quit was not answered"
finish_zarn || fail "zarn.exe did not end cleanly"
zarn=""
echo "wine connect: passed"
