#!/usr/bin/env python3
"""A long server list beside a short one, in the same run: the state document and "Пинг всех".

    tests/bench/many_servers.py build/zarn [--servers 1000] [--base 10] [--rounds 3] [--requests 2000] [--one-cpu]

zarn runs in a network namespace of its own (the script enters one with `unshare -n`; root), with
a fresh data folder whose state file holds the list; the rounds start it in turn with the short
list and the long one.

State document: /api/state over one keep-alive connection, by the C client (state_client.c):
  steady    the document does not change between requests, as while the page polls a signed-in,
            disconnected program;
  changing  before each timed request an untimed /api/select picks the other of two servers, so
            every answer is a new document (as while connected, when `seconds` moves every
            second); Python client.
  floor     the minimal C server (floor_server.c) answering zarn's own steady answer, byte for
            byte, in the same round: what moving that many bytes over loopback costs at the least.
Figures are the medians over the rounds of each round's p50 and p99, in microseconds. With one
connection, how long a request waits depends on whether the server's CPU has gone idle in between;
--one-cpu keeps everything on one CPU, so that each answer is a direct switch between client and
server (as interface.py's option of that name).

Ping: /api/ping with half of the servers silent. An answering server is 127.0.0.1 (every fourth
"localhost") at one of 10 listeners that take every connection; a silent one points at a
listener whose queue is full, so that the kernel drops the SYN and the probe waits out its whole
4 s limit. Printed: the time to the answer, zarn's thread count before, at its peak during the
ping and once it has settled after, and how many servers got a result other than expected (an
answering one no value of 1 or more, a silent one not -1).
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from interface import FLOOR_PORT, answer_of, build_helpers, c_latency
from loopback import ZARN_PORT, get, in_own_network, wait_port

USER = "b831381d-6324-4d53-ad4f-8cda48b30811"




class listeners:
    """Ten loopback listeners that take and close every connection, and one whose queue is full."""

    def __init__(self):
        self.open = []
        for _ in range(10):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(4096)
            threading.Thread(target=self.take, args=(s,), daemon=True).start()
            self.open.append(s)
        self.full = socket.socket()
        self.full.bind(("127.0.0.1", 0))
        self.full.listen(0)
        self.filler = socket.create_connection(self.full.getsockname())  # the one place in its queue

    @staticmethod
    def take(s):
        while True:
            try:
                s.accept()[0].close()
            except OSError:
                return

    def answering_port(self, i):
        return self.open[i % len(self.open)].getsockname()[1]

    def silent_port(self):
        return self.full.getsockname()[1]


def server_list(count, ports):
    """count servers, every second one silent; each with the fields a VLESS link over TLS gives."""
    servers = []
    for i in range(count):
        silent = i % 2 == 1
        servers.append({
            "tag": f"srv-{i}", "remark": f"Сервер {i} — Нидерланды", "protocol": "vless",
            "address": "127.0.0.1" if silent or i % 8 != 0 else "localhost",
            "port": ports.silent_port() if silent else ports.answering_port(i),
            "id": USER, "network": "ws", "path": "/ws", "host": f"cdn{i}.example.com", "security": "tls",
            "sni": f"cdn{i}.example.com", "flow": "", "insecure": False, "ping": 0})
    return servers


class zarn_with:
    """zarn started on a fresh data folder whose state file holds the servers."""

    def __init__(self, binary, servers):
        self.box = tempfile.mkdtemp(prefix="zarn-many-")
        os.makedirs(os.path.join(self.box, "zarn"))
        with open(os.path.join(self.box, "zarn", "state.json"), "w") as f:
            json.dump({"device_id": "0123456789abcdef", "subscription_url": "http://127.0.0.1:9/sub",
                       "servers": servers, "selected": "srv-0"}, f)
        env = dict(os.environ, AppData=self.box, ZARN_BROWSER="")
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(ZARN_PORT)
        # The start-up sync fails on the refusing subscription address and keeps the list; its
        # threads are gone once a few idle moments have passed.
        time.sleep(1.5)

    def threads(self):
        try:
            return len(os.listdir(f"/proc/{self.process.pid}/task"))
        except OSError:
            return 0

    def stop(self):
        try:
            get("/api/quit", timeout=5)
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.box, ignore_errors=True)


def changing_latency(requests):
    """p50 and p99 of /api/state when each one answers a new document."""
    link = http.client.HTTPConnection("127.0.0.1", ZARN_PORT, timeout=30)
    times = []
    for number in range(requests + 50):
        link.request("GET", f"/api/select?tag=srv-{number % 2}")
        link.getresponse().read()
        began = time.perf_counter()
        link.request("GET", "/api/state")
        answer = link.getresponse()
        answer.read()
        if number >= 50:
            times.append((time.perf_counter() - began) * 1e6)
        if answer.will_close:
            link.close()
            link = http.client.HTTPConnection("127.0.0.1", ZARN_PORT, timeout=30)
    link.close()
    times.sort()
    return {"p50": times[len(times) // 2], "p99": times[int(0.99 * (len(times) - 1))]}


def settled_threads(program, limit=5.0):
    """zarn's thread count once it has not changed for a second (or after the limit)."""
    deadline = time.monotonic() + limit
    last, since = program.threads(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = program.threads()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 1.0:
            break
    return last


def ping(program, servers):
    before = settled_threads(program)
    peak = [before]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], program.threads())
            time.sleep(0.002)

    sampler = threading.Thread(target=sample)
    sampler.start()
    began = time.perf_counter()
    answer = get("/api/ping", timeout=120)
    took = time.perf_counter() - began
    done.set()
    sampler.join()
    after = settled_threads(program)
    assert json.loads(answer) == {"ok": True}, answer
    by_tag = {s["tag"]: s["ping"] for s in json.loads(get("/api/state"))["servers"] or []}
    wrong = 0
    for i, s in enumerate(servers):
        got = by_tag.get(s["tag"])
        wrong += (got != -1) if i % 2 == 1 else not (got is not None and got >= 1)
    return {"seconds": took, "before": before, "peak": peak[0], "after": after, "wrong": wrong}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zarn")
    parser.add_argument("--servers", type=int, default=1000)
    parser.add_argument("--base", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--one-cpu", action="store_true", help="run everything on CPU 0")
    args = parser.parse_args()
    in_own_network(__file__)
    if args.one_cpu:
        os.sched_setaffinity(0, {0})  # zarn and the clients started below inherit it
    binary = os.path.abspath(args.zarn)
    helpers = tempfile.mkdtemp(prefix="zarn-many-helpers-")
    try:
        client, floor = build_helpers(helpers, False)
        ports = listeners()
        sizes = (args.base, args.servers)
        figures = {}

        def note(key, value):
            figures.setdefault(key, []).append(value)

        for round_number in range(args.rounds):
            for size in sizes:
                servers = server_list(size, ports)
                program = zarn_with(binary, servers)
                try:
                    note((size, "bytes"), len(get("/api/state")))
                    steady = c_latency(client, ZARN_PORT, 1, args.requests)
                    changing = changing_latency(args.requests // 4)
                    pinged = ping(program, servers)
                    answer_file = os.path.join(helpers, "answer.bin")
                    with open(answer_file, "wb") as f:
                        f.write(answer_of(ZARN_PORT, "/api/state", timeout=5))
                finally:
                    program.stop()
                floor_server = subprocess.Popen([floor, str(FLOOR_PORT), answer_file])
                try:
                    wait_port(FLOOR_PORT)
                    floored = c_latency(client, FLOOR_PORT, 1, args.requests)
                finally:
                    floor_server.kill()
                    floor_server.wait()
                for q in ("p50", "p99"):
                    note((size, "steady", q), steady[q])
                    note((size, "changing", q), changing[q])
                    note((size, "floor", q), floored[q])
                for key, value in pinged.items():
                    note((size, "ping", key), value)
                print(f"round {round_number + 1}, {size} servers: steady p50 {steady['p50']:.0f} us p99 "
                      f"{steady['p99']:.0f} us; floor p50 {floored['p50']:.0f} us p99 {floored['p99']:.0f} us; "
                      f"changing p50 {changing['p50']:.0f} us p99 {changing['p99']:.0f} us; "
                      f"ping {pinged['seconds']:.2f} s, threads {pinged['before']} -> peak {pinged['peak']} -> "
                      f"{pinged['after']}, wrong results {pinged['wrong']}", flush=True)

        med = {key: statistics.median(values) for key, values in figures.items()}
        small, large = sizes
        print(f"\nmedians over {args.rounds} rounds; {args.requests} steady requests, {args.requests // 4} changing"
              f"{'; all on one CPU' if args.one_cpu else ''}")
        print(f"{'figure':<34}{f'{small} servers':>14}{f'{large} servers':>14}{'ratio':>8}")
        print(f"{'state document bytes':<34}{med[(small, 'bytes')]:>14.0f}{med[(large, 'bytes')]:>14.0f}"
              f"{med[(large, 'bytes')] / med[(small, 'bytes')]:>8.1f}")
        for kind in ("steady", "floor", "changing"):
            for q in ("p50", "p99"):
                a, b = med[(small, kind, q)], med[(large, kind, q)]
                print(f"{f'/api/state {kind} {q} (us)':<34}{a:>14.0f}{b:>14.0f}{b / a:>8.2f}")
        for key, label in (("seconds", "/api/ping (s)"), ("before", "threads before ping"),
                           ("peak", "threads at peak"), ("after", "threads after ping"),
                           ("wrong", "unexpected ping results")):
            a, b = med[(small, "ping", key)], med[(large, "ping", key)]
            print(f"{label:<34}{a:>14.2f}{b:>14.2f}")
    finally:
        shutil.rmtree(helpers, ignore_errors=True)


if __name__ == "__main__":
    main()
