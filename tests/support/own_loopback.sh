#!/bin/sh
# Runs a test that binds the program's fixed ports (48713, 10831, 10832 and the local
# provider's 48714) in a network namespace of its own, whose loopback no other test shares, so
# that such tests run side by side. Without the rights for that (not root) it waits for a lock
# that every build on the machine takes, and such tests run one at a time.
#   own_loopback.sh PROGRAM [ARGUMENT...]
#   own_loopback.sh --check     exit status 0 when a namespace of its own can be had
canOwnLoopback() { unshare --net sh -c 'ip link set lo up' 2>/dev/null; }

if [ "${1-}" = --check ]; then
  canOwnLoopback
  exit
fi
if canOwnLoopback; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
# Held through the inherited descriptor for as long as the test or anything it started runs.
exec 9>>"${TMPDIR:-/tmp}/zarn-fixed-ports.lock"
flock 9
exec "$@"
