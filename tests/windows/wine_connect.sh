#!/usr/bin/env bash
# zarn.exe under Wine connecting through the core it carries (v2ray built for Windows) to real
# servers on the Linux loopback: a vless server over tcp and one over ws with TLS (Debian's v2ray)
# and a trojan server (Debian's trojan). For each: traffic through 127.0.0.1:10832 and 10831
# reaches a web server by way of the server, the Wine registry holds the system proxy with the
# bypass list, and disconnecting gives it back. Then exit gives it back too, and after zarn.exe is
# killed hard no core process remains and the next start heals the proxy. The first start also
# has a SOCKS proxy in its environment, which WinHTTP cannot use: start-up says so once.
# It binds the fixed ports: run it alone or in a network namespace of its own.
#   tests/windows/wine_connect.sh path/to/zarn.exe
set -euo pipefail

exe=$(realpath "$1")
work=$(mktemp -d)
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
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
core_gone() { ! listening 10832 && [ -z "$(core_processes)" ]; }
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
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
data=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Roaming' | head -n 1)/zarn
mkdir -p "$data"

# The destination, and the three servers.
echo "hello through the core" > "$work/web/hello.txt"
web_port=$(free_port)
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory "$work/web" >/dev/null 2>&1 &
pids+=($!)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=localhost -days 2 \
  >/dev/null 2>&1
user=b831381d-6324-4d53-ad4f-8cda48b30811
tls='"security":"tls","tlsSettings":{"certificates":[{"certificateFile":"'$work/cert.pem'","keyFile":"'$work/key.pem'"}]}'
tcp_port=$(free_port) ws_port=$(free_port) trojan_port=$(free_port)
vless_server() {  # vless_server NAME PORT STREAM
  cat > "$work/$1.json" <<EOF
{"log":{"loglevel":"warning","access":"$work/$1.log"},
 "inbounds":[{"listen":"127.0.0.1","port":$2,"protocol":"vless",
   "settings":{"clients":[{"id":"$user"}],"decryption":"none"},"streamSettings":$3}],
 "outbounds":[{"protocol":"freedom"}]}
EOF
  /usr/bin/v2ray -config "$work/$1.json" >/dev/null 2>&1 &
  pids+=($!)
}
vless_server tcp "$tcp_port" '{"network":"tcp"}'
vless_server ws "$ws_port" '{"network":"ws","wsSettings":{"path":"/ws"},'"$tls"'}'
cat > "$work/trojan.json" <<EOF
{"run_type":"server","local_addr":"127.0.0.1","local_port":$trojan_port,"remote_addr":"127.0.0.1",
 "remote_port":$(free_port),"password":["$user"],"log_level":1,
 "ssl":{"cert":"$work/cert.pem","key":"$work/key.pem"}}
EOF
/usr/bin/trojan -c "$work/trojan.json" -l "$work/trojan.log" >/dev/null 2>&1 &
pids+=($!)
for port in "$web_port" "$tcp_port" "$ws_port" "$trojan_port"; do
  wait_for 20 listening "$port" || fail "nothing listens on $port"
done

server() {  # server TAG REMARK PROTOCOL PORT NETWORK SECURITY
  echo '{"tag":"'$1'","remark":"'$2'","protocol":"'$3'","address":"127.0.0.1","port":'$4',"id":"'$user'",
   "network":"'$5'","path":"/ws","host":"","security":"'$6'","sni":"localhost","flow":"","insecure":true,"ping":0}'
}
cat > "$data/state.json" <<EOF
{"device_id":"0123456789abcdef","subscription_url":"https://sub.invalid/x","selected":"srv-0","servers":[
 $(server srv-0 vless-tcp vless "$tcp_port" tcp none),
 $(server srv-1 vless-ws-tls vless "$ws_port" ws tls),
 $(server srv-2 trojan trojan "$trojan_port" tcp tls)]}
EOF

start_zarn() {  # start_zarn [NAME=VALUE...]: environment for this start
  local started
  started=$(millis)
  env "$@" wine "$work/program/zarn.exe" >>"$work/zarn.out" 2>&1 &
  zarn=$!
  wait_for 60 api /api/state >/dev/null || fail "zarn.exe did not answer: $(cat "$work/zarn.out")"
  echo "zarn.exe answered $(($(millis) - started)) ms after its start"
}
through() {  # through PROXY-OPTION: the web server's answer by way of the core
  curl -s --max-time 20 --noproxy '' "$@" "http://127.0.0.1:$web_port/hello.txt"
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

for entry in "srv-0 tcp" "srv-1 ws" "srv-2 trojan"; do
  read -r tag log <<<"$entry"
  echo "$tag:"
  answer=$(api "/api/select?tag=$tag"); [ "$answer" = '{"ok":true}' ] || fail "select $tag: $answer"
  connect
  [ "$(through --proxy http://127.0.0.1:10832)" = "hello through the core" ] || fail "$tag: nothing through 10832"
  [ "$(through --proxy socks5h://127.0.0.1:10831)" = "hello through the core" ] || fail "$tag: nothing through 10831"
  wait_for 10 grep -q "127.0.0.1:$web_port" "$work/$log.log" || fail "$tag: the server did not carry the traffic"
  [ "$(registry_value ProxyEnable)" = "0x1" ] || fail "$tag: ProxyEnable is $(registry_value ProxyEnable)"
  [ "$(registry_value ProxyServer)" = "127.0.0.1:10832" ] || fail "$tag: ProxyServer is $(registry_value ProxyServer)"
  [ "$(registry_value ProxyOverride)" = "$bypass" ] || fail "$tag: ProxyOverride is $(registry_value ProxyOverride)"
  [ "$(api /api/disconnect)" = '{"ok":true}' ] || fail "$tag: disconnect"
  [ "$(registry_value ProxyEnable)" = "0x0" ] || fail "$tag: ProxyEnable is $(registry_value ProxyEnable) after disconnect"
  core_gone || fail "$tag: the core outlived the disconnect:$(core_processes)"
done

echo "exit while connected:"
connect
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
