#!/usr/bin/env python3
"""Time from /api/connect to its answer with the real core, over several connect/disconnect runs.

    tests/bench/connect.py build/zarn [runs]

A VLESS server (the build's own core, build/core/xray/xray.exe, as a server) listens on a free
loopback port; zarn runs with a fresh data folder whose state holds that server.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from loopback import free_port, get, wait_port

USER = "b831381d-6324-4d53-ad4f-8cda48b30811"


def main():
    binary = sys.argv[1]
    xray = os.path.join(os.path.dirname(os.path.abspath(binary)), "core", "xray", "xray.exe")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with tempfile.TemporaryDirectory() as box:
        port = free_port()
        peer_config = os.path.join(box, "peer.json")
        with open(peer_config, "w") as f:
            json.dump({"inbounds": [{"listen": "127.0.0.1", "port": port, "protocol": "vless",
                                     "settings": {"clients": [{"id": USER}], "decryption": "none"}}],
                       "outbounds": [{"protocol": "freedom"}]}, f)
        os.makedirs(os.path.join(box, "zarn"))
        server = {"tag": "srv-0", "remark": "loopback", "protocol": "vless", "address": "127.0.0.1", "port": port,
                  "id": USER, "network": "tcp", "path": "", "host": "", "security": "none", "sni": "",
                  "flow": "", "insecure": False, "ping": 0}
        with open(os.path.join(box, "zarn", "state.json"), "w") as f:
            json.dump({"device_id": "0123456789abcdef", "subscription_url": "https://sub.invalid/",
                       "servers": [server]}, f)
        peer = subprocess.Popen([xray, "run", "-c", peer_config], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        zarn = subprocess.Popen([binary], env=dict(os.environ, AppData=box, ZARN_BROWSER=""),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_port(port)
            wait_port(48713)
            times = []
            for _ in range(runs):
                started = time.perf_counter()
                answer = get("/api/connect")
                times.append((time.perf_counter() - started) * 1000)
                if answer != b'{"ok":true}\n':
                    raise SystemExit(f"connect failed: {answer!r}")
                get("/api/disconnect")
            get("/api/quit")
            zarn.wait(timeout=10)
        finally:
            for process in (zarn, peer):
                if process.poll() is None:
                    process.kill()
                    process.wait()
    times.sort()
    print(f"runs: {runs}")
    print(f"/api/connect to its answer: median {statistics.median(times):.0f} ms, "
          f"min {times[0]:.0f} ms, max {times[-1]:.0f} ms")


if __name__ == "__main__":
    main()
