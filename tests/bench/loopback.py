"""What the benchmark scripts share: waiting for a loopback port, and asking zarn's interface."""
import socket
import time
import urllib.request

ZARN_PORT = 48713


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
