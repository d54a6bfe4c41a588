#!/usr/bin/env bash
# Sets everything up, builds zarn for Linux and runs it. Its data folder follows the Windows
# rule (AppData, else USERPROFILE); here AppData defaults to the user's XDG data folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-run" -DZARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-run" -j"$(nproc)"
export AppData=${AppData:-${XDG_DATA_HOME:-$HOME/.local/share}}
exec "$root/build-run/zarn"
