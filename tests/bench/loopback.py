"""What the benchmark scripts share: a network namespace of their own, a free loopback port,
waiting for one, and asking zarn's interface."""
import os
import socket
import subprocess
import sys
import time
import urllib.request

ZARN_PORT = 48713


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def wait_port(port, limit=20):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {port}")


def get(path, timeout=30):
    with urllib.request.urlopen(f"http://127.0.0.1:{ZARN_PORT}{path}", timeout=timeout) as answer:
        return answer.read()


def in_own_network(script):
    """Runs the script again inside `unshare -n` with the loopback up, unless already there: the
    fixed ports it binds then meet no other program's."""
    if os.environ.get("ZARN_BENCH_NETNS") == "1":
        return
    if os.geteuid() != 0:
        raise SystemExit("needs root for a network namespace of its own (unshare -n)")
    env = dict(os.environ, ZARN_BENCH_NETNS="1")
    sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                              sys.executable, os.path.abspath(script), *sys.argv[1:]], env=env))
