#!/usr/bin/env bash
# Sets everything up, builds zarn for Linux and runs it: by default against the local provider
# (provider/provider.py), which it starts first and stops with its proxy servers when zarn ends;
# with --real, a release build against the real service.
#   scripts/run.sh [--real] [--build FOLDER]
# Build folders: build-run (local provider) and build-release (--real), never a test build's.
# zarn's data folder follows the Windows rule (AppData, else USERPROFILE); AppData defaults to
# the user's XDG data folder, with zarn-demo in between for the local provider, so that a demo
# sign-in never mixes with a real one. The provider keeps its state in
# $XDG_STATE_HOME/zarn-provider (default ~/.local/state/zarn-provider).
# A zarn that runs already, or a provider that serves already, is left as it is.
# ZARN_CMAKE_ARGS adds build settings, as for scripts/build.sh. ZARN_SETUP_DONE=1 skips the setup, for
# a caller that has run it already (the tests: nothing installs packages while they run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
provider_port=48714

real=0
out=""
while (($#)); do
  case $1 in
    --real) real=1 ;;
    --build) out=$(realpath -m "$2"); shift ;;
    *) echo "usage: scripts/run.sh [--real] [--build FOLDER]" >&2; exit 2 ;;
  esac
  shift
done

[ "${ZARN_SETUP_DONE:-}" = 1 ] || "$root/scripts/setup.sh"

settings=(-DZARN_BUILD_TESTS=OFF -DZARN_WERROR=ON)
if ((real)); then
  out=${out:-$root/build-release}
else
  out=${out:-$root/build-run}
  settings+=(-DZARN_BACKEND_URL="http://127.0.0.1:$provider_port/derozediz")
fi
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  settings+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$out" "${settings[@]}" ${ZARN_CMAKE_ARGS:-} >/dev/null
cmake --build "$out" --target zarn -j"${ZARN_JOBS:-$(nproc)}"

data=${XDG_DATA_HOME:-$HOME/.local/share}
if ((real)); then
  export AppData=${AppData:-$data}
  exec "$out/zarn"
fi

export AppData=${AppData:-$data/zarn-demo}
state=${XDG_STATE_HOME:-$HOME/.local/state}/zarn-provider
provider=("/usr/bin/python3" "$root/provider/provider.py")
# A zarn that runs already keeps its provider: this zarn only opens that one's window and ends.
if (: <>/dev/tcp/127.0.0.1/48713) 2>/dev/null; then
  echo "zarn уже запущен: открываю его окно, провайдер не трогаю" >&2
  exec "$out/zarn"
fi
if "${provider[@]}" status --state "$state" >/dev/null 2>&1; then
  echo "провайдер уже работает (папка $state): zarn идёт к нему" >&2
  exec "$out/zarn"
fi
"${provider[@]}" serve --state "$state" --port "$provider_port" --xray "$out/core/xray/xray.exe" &
provider_pid=$!
trap 'kill "$provider_pid" 2>/dev/null; wait "$provider_pid" 2>/dev/null || true' EXIT
until "${provider[@]}" status --state "$state" >/dev/null 2>&1; do
  kill -0 "$provider_pid" 2>/dev/null || { wait "$provider_pid" || true; exit 1; }
  sleep 0.2
done
"$out/zarn"
