#!/usr/bin/env bash
# Fuzzes with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, each target for a
# bounded time: share-link and subscription parsing (link), the backend's answer decoders
# (answers), the state file read and written back (state), routing answers taken through the
# core's configuration document (routing), and raw bytes sent to the loopback interface with the
# program's parts wired as start-up wires them (server). Needs clang 16 and libc++ 16
# (scripts/setup.sh installs them).
#   scripts/fuzz.sh [seconds-per-target] [target…]   (default 60, all targets)
# Findings are written to build-fuzz/findings/; a finding worth keeping goes into
# tests/fuzz/corpus/<target>/, where CTest replays it on every run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(link answers state routing server)
out=$root/build-fuzz
mkdir -p "$out/findings" "$out/objects"

# libc++ for std::expected, which clang 16 cannot use from libstdc++ 12; libFuzzer itself is
# built against libstdc++, so that library is linked as well. Debian's cpp-httplib is built for
# libstdc++: the server target compiles the library's single upstream header instead.
. "$root/scripts/upstream.sh"
upstream_httplib "$out/include" "$out/source"
flags=(-std=c++2b -stdlib=libc++ -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I"$root" -isystem "$out/include" -DCPPHTTPLIB_OPENSSL_SUPPORT -DZARN_BACKEND_URL='"https://backend.invalid/derozediz"'
       -DZARN_RESOLVER_URL='"https://resolver.invalid"' -DZARN_PLACEHOLDER_CORE=0)

base=(base/base64.cpp base/format.cpp base/gunzip.cpp base/json_span.cpp base/json_text.cpp base/unicode_space.cpp
      base/url.cpp)
parsing=(account/answers.cpp account/share_link.cpp account/subscription.cpp state/server.cpp)
state=(state/store.cpp platform/files_posix.cpp platform/random_source_posix.cpp)
config=(core/config.cpp core/document_text.cpp core/outbound.cpp)
# Everything the interface reaches, less the QR image, the page files and the core's files built
# into the program, which the server target does without; probing stands in (its probes would wait
# out their limits).
program=(platform/command_line.cpp platform/connection_socket.cpp platform/http_client.cpp platform/proxy_environment.cpp
         platform/child_process_posix.cpp platform/environment_posix.cpp platform/http_client_posix.cpp
         platform/connection_socket_posix.cpp platform/peer_user_posix.cpp platform/registry_posix.cpp
         platform/tcp_probe.cpp platform/tcp_probe_posix.cpp
         state/applog.cpp state/data_dir.cpp state/interface_state.cpp
         account/backend.cpp tests/fuzz/ping_stand_in.cpp account/refresh.cpp account/server_order.cpp account/sign_in.cpp
         core/process.cpp core/supervisor.cpp core/watchdog.cpp desktop/system_proxy.cpp
         api/answers.cpp api/connection.cpp api/connection_slots.cpp api/guard.cpp api/handle_account.cpp api/handle_app.cpp api/handle_connection.cpp
         api/handle_servers.cpp api/handle_state.cpp api/http_server.cpp api/routes.cpp api/state_document.cpp
         app/lifecycle.cpp app/program_parts.cpp)

sources_of() {
  case $1 in
    link|answers) echo "${base[@]}" "${parsing[@]}" ;;
    state) echo "${base[@]}" "${parsing[@]}" "${state[@]}" ;;
    routing) echo "${base[@]}" "${parsing[@]}" "${config[@]}" ;;
    server) echo "${base[@]}" "${parsing[@]}" "${state[@]}" "${config[@]}" "${program[@]}" ;;
  esac
}
libraries_of() { echo -lz; [ "$1" != server ] || echo "-lssl -lcrypto -lpthread"; }

# Each source is compiled once for all targets.
object_of() { echo "$out/objects/${1//\//_}.o"; }
compile() {
  local source=$1 object
  object=$(object_of "$source")
  if [ ! -f "$object" ] || [ "$root/$source" -nt "$object" ] || [ -n "$(find "$root" -name '*.h' -newer "$object" -not -path "$out/*" -print -quit)" ]; then
    clang++-16 "${flags[@]}" -c "$root/$source" -o "$object"
  fi
}

for target in "${targets[@]}"; do
  binary=$out/${target}_fuzz
  objects=()
  for source in $(sources_of "$target") "tests/fuzz/${target}_fuzz.cpp"; do
    compile "$source"
    objects+=("$(object_of "$source")")
  done
  # shellcheck disable=SC2046
  clang++-16 "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" $(libraries_of "$target") \
    -l:libstdc++.so.6 -o "$binary"
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  "$binary" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$target-" "$corpus" "$root/tests/fuzz/corpus/$target"
done
