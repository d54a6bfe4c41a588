#!/usr/bin/env python3
"""Weeks of running in minutes: whether a long-running zarn leaves anything behind.

    unshare -n sh -c 'ip link set lo up; exec tests/bench/soak.py build [scale]'

Runs the test build's zarn (BUILD/zarn) against the local provider on its backend address, with
the page's polling at 10 requests a second throughout, and, scaled by SCALE (default 1): 2,000
connections and disconnections through the provider's VLESS server, 300 kills of the core (the
exit watcher drops the connection), 300 refreshes with a ping of all servers, and 100 sign-in codes.
Before (after a warm-up of a tenth of each) and after, it reads zarn's open descriptors, threads,
resident memory, child processes and the files in its data folder. It binds the fixed ports: run
it in a network namespace of its own, as above, or alone.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from loopback import get, wait_port

ROOT = Path(__file__).resolve().parents[2]
DEVICE = "0123456789abcdef"


def children(pid):
    found = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            found += (task / "children").read_text().split()
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return found


def vm_rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def snapshot(pid, data):
    return {"descriptors": len(os.listdir(f"/proc/{pid}/fd")), "threads": len(os.listdir(f"/proc/{pid}/task")),
            "children": len(children(pid)), "resident KiB": vm_rss_kib(pid),
            "files": sorted(str(p.relative_to(data)) for p in data.rglob("*"))}


def settle(pid, data, limit=60):
    """The figures once no child remains and the thread count has held still for six seconds: a
    sign-in waiter whose code was replaced ends at its next poll."""
    deadline = time.monotonic() + limit
    seen = []
    while time.monotonic() < deadline:
        now = snapshot(pid, data)
        seen = [s for s in seen if s["threads"] == now["threads"]] + [now]
        if now["children"] == 0 and len(seen) >= 4:
            return now
        time.sleep(2)
    return snapshot(pid, data)


def ok(answer):
    return json.loads(answer).get("ok") is True


class Poller(threading.Thread):
    """The page's polling: the state document ten times a second."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stopping = threading.Event()
        self.polls = 0
        self.failures = 0

    def run(self):
        while not self.stopping.wait(0.1):
            try:
                get("/api/state", timeout=5)
                self.polls += 1
            except OSError:
                self.failures += 1


def workload(zarn, counts, tag):
    """Connections, core kills, refreshes with pings and sign-in codes, interleaved."""
    connects, kills, refreshes, codes = counts
    steps = max(connects, 1)
    done = {"connect": 0, "kill": 0, "refresh": 0, "code": 0, "failed": 0}
    for step in range(steps):
        if not ok(get(f"/api/select?tag={tag}")) or not ok(get("/api/connect")):
            done["failed"] += 1
            continue
        done["connect"] += 1
        if step * kills // steps != (step + 1) * kills // steps:
            core = children(zarn.pid)
            if core:
                os.kill(int(core[0]), signal.SIGKILL)
                deadline = time.monotonic() + 5
                while children(zarn.pid) and time.monotonic() < deadline:
                    time.sleep(0.02)
                done["kill"] += 1
        get("/api/disconnect")
        if step * refreshes // steps != (step + 1) * refreshes // steps:
            get("/api/refresh")
            get("/api/ping")
            done["refresh"] += 1
        if step * codes // steps != (step + 1) * codes // steps:
            get("/api/login")
            done["code"] += 1
    return done


def main():
    build = Path(sys.argv[1]).resolve()
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    full = [round(n * scale) for n in (2000, 300, 300, 100)]
    with tempfile.TemporaryDirectory() as folder:
        box = Path(folder)
        provider_state = box / "provider"
        provider = subprocess.Popen(["/usr/bin/python3", str(ROOT / "provider" / "provider.py"), "serve", "--state",
                                     str(provider_state), "--xray", str(build / "core" / "xray" / "xray.exe")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        zarn = None
        try:
            command = ["/usr/bin/python3", str(ROOT / "provider" / "provider.py")]
            deadline = time.monotonic() + 30
            while subprocess.run(command + ["status", "--state", str(provider_state)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                if provider.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("the provider did not start")
                time.sleep(0.2)
            subprocess.run(command + ["link", DEVICE, "--state", str(provider_state)], check=True,
                           stdout=subprocess.DEVNULL)
            data = box / "zarn"
            data.mkdir()
            (data / "state.json").write_text(json.dumps({"device_id": DEVICE}))
            zarn = subprocess.Popen([str(build / "zarn")], env=dict(os.environ, AppData=str(box), ZARN_BROWSER=""),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_port(48713)
            deadline = time.monotonic() + 30
            while not json.loads(get("/api/state")).get("servers") and time.monotonic() < deadline:
                time.sleep(0.2)
            tag = next(s["tag"] for s in json.loads(get("/api/state"))["servers"] if s["remark"] == "Амстердам")
            poller = Poller()
            poller.start()

            started = time.monotonic()
            warm = workload(zarn, [max(1, n // 10) for n in full], tag)
            before = settle(zarn.pid, data)
            done = workload(zarn, full, tag)
            after = settle(zarn.pid, data)
            poller.stopping.set()
            poller.join()
            minutes = (time.monotonic() - started) / 60
            get("/api/quit")
            zarn.wait(timeout=15)
        finally:
            for process in (zarn, provider):
                if process and process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(timeout=15)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
    print(f"{minutes:.1f} min; warm-up {warm}; run {done}; polls {poller.polls}, failed {poller.failures}")
    for key in ("descriptors", "threads", "children", "resident KiB"):
        print(f"{key}: {before[key]} -> {after[key]}")
    left = sorted(set(after["files"]) - set(before["files"]))
    print(f"files in the data folder: {len(before['files'])} -> {len(after['files'])}" + (f", new: {left}" if left else ""))


if __name__ == "__main__":
    main()
