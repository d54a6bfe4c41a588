#!/usr/bin/env python3
"""/api/state under load, beside a minimal C server answering the same document in the same run.

    tests/bench/load.py BUILD-FOLDER [seconds] [rate] [connections]   (default 60 s, 1000/s, 8)

zarn runs in a network namespace of its own (so its fixed ports are free whatever else runs),
with a fresh data folder holding two servers. While bench_load_client sends /api/state from
CONNECTIONS keep-alive connections at RATE requests per second in total, a second client runs
connects, pings, refreshes and disconnects one after another. Then the same load goes to
bench_minimal_server with the document zarn answered. Prints one JSON line per server: requests,
failed ones, p50 and p99 latency in microseconds.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from loopback import get, in_own_network, wait_port

USER = "b831381d-6324-4d53-ad4f-8cda48b30811"
MINIMAL_PORT = 48720


def load(build, port, seconds, rate, connections):
    out = subprocess.run([os.path.join(build, "tests/bench/bench_load_client"), str(port), "/api/state",
                          str(connections), str(rate), str(seconds)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def commands(stop, counts):
    """Connects, pings, refreshes and disconnects, one after another, until stopped."""
    while not stop.is_set():
        for path in ("/api/connect", "/api/ping", "/api/refresh", "/api/disconnect"):
            if stop.is_set():
                break
            try:
                get(path, timeout=60)
                counts[path] = counts.get(path, 0) + 1
            except OSError:
                counts["failed"] = counts.get("failed", 0) + 1


def main():
    in_own_network(__file__)
    build = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    connections = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    box = tempfile.mkdtemp()
    zarn = minimal = None
    try:
        os.makedirs(os.path.join(box, "zarn"))
        servers = [{"tag": f"srv-{i}", "remark": f"loopback {i}", "protocol": "vless", "address": "127.0.0.1",
                    "port": 9, "id": USER, "network": "tcp", "path": "", "host": "", "security": "none",
                    "sni": "", "flow": "", "insecure": False, "ping": 0} for i in range(2)]
        with open(os.path.join(box, "zarn", "state.json"), "w") as f:
            json.dump({"device_id": "0123456789abcdef", "subscription_url": "http://127.0.0.1:9/sub",
                       "servers": servers, "selected": "srv-0"}, f)
        env = dict(os.environ, AppData=box, ZARN_BROWSER="")
        zarn = subprocess.Popen([os.path.join(build, "zarn")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_port(48713)
        document = get("/api/state", timeout=60)
        with open(os.path.join(box, "document.json"), "wb") as f:
            f.write(document)

        stop, counts = threading.Event(), {}
        busy = threading.Thread(target=commands, args=(stop, counts))
        busy.start()
        figures = load(build, 48713, seconds, rate, connections)
        stop.set()
        busy.join()
        print(json.dumps({"server": "zarn", "document_bytes": len(document), **figures, "commands": counts}))

        minimal = subprocess.Popen([os.path.join(build, "tests/bench/bench_minimal_server"), str(MINIMAL_PORT),
                                    os.path.join(box, "document.json")])
        wait_port(MINIMAL_PORT)
        print(json.dumps({"server": "minimal C", "document_bytes": len(document),
                          **load(build, MINIMAL_PORT, seconds, rate, connections)}))
    finally:
        for process in (minimal, zarn):
            if process:
                process.terminate()
                process.wait()
        shutil.rmtree(box, ignore_errors=True)


if __name__ == "__main__":
    main()
