#!/usr/bin/env python3
"""The page's polls and second starts while local programs load the interface.

    tests/bench/local_load.py ZARN-BINARY [seconds per phase]   (default 20)

zarn runs in a network namespace of its own with a fresh data folder. A page-like client polls
/api/state once a second on a kept-alive connection and once on a fresh one (a kept-alive
connection that the server has closed is opened again and the request sent again, as a browser
does; the time counts from the first try). Every 4 s a second start of zarn runs, which must open
the window (the window command notes it) and end with 0. The phases, one after another:

  floor      nothing else
  own        bursts of 500 connections at once from our own user, held 0.5 s, one burst a second
  other      the same from another user ("nobody"), whose connections the server closes at once
  deaf       70 clients of our own user that pipeline requests and never read their answers

With ZARN_BENCH_WHY=1 each failed try is told on standard error. Prints one JSON line per phase: polls of each kind, the slowest and the median in ms, those not
answered within 1.5 s, failures, and the second starts that opened the window out of those run.
"""
import http.client
import json
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from loopback import ZARN_PORT, in_own_network, wait_port

HOST = {"Host": f"127.0.0.1:{ZARN_PORT}"}
NOBODY = 65534


def timed_get(connection_holder, fresh):
    """One GET /api/state: (milliseconds, ok)."""
    started = time.monotonic()
    for attempt in range(2):
        try:
            if fresh or connection_holder[0] is None:
                connection_holder[0] = http.client.HTTPConnection("127.0.0.1", ZARN_PORT, timeout=10)
            connection = connection_holder[0]
            connection.request("GET", "/api/state", headers=HOST)
            answer = connection.getresponse()
            answer.read()
            if fresh:
                connection.close()
                connection_holder[0] = None
            return (time.monotonic() - started) * 1000, answer.status == 200
        except (OSError, http.client.HTTPException) as problem:
            if os.environ.get("ZARN_BENCH_WHY"):
                print(f"{'fresh' if fresh else 'kept'} try {attempt}: {problem!r}", file=sys.stderr, flush=True)
            if connection_holder[0] is not None:
                connection_holder[0].close()
            connection_holder[0] = None
            if fresh or attempt == 1 or time.monotonic() - started > 10:
                break
    return (time.monotonic() - started) * 1000, False


def poller(stop, polls):
    kept = [None]
    while not stop.is_set():
        tick = time.monotonic()
        polls["kept"].append(timed_get(kept, fresh=False))
        polls["fresh"].append(timed_get([None], fresh=True))
        stop.wait(max(0.0, 1.0 - (time.monotonic() - tick)))


def second_starts(stop, binary, env, box, starts):
    note = os.path.join(box, "opened")
    while not stop.wait(4):
        if os.path.exists(note):
            os.remove(note)
        started = time.monotonic()
        try:
            code = subprocess.run([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=30).returncode
        except subprocess.TimeoutExpired:
            code = "timeout"
        # The window command is started, not awaited: its note may come a moment after.
        deadline = time.monotonic() + 3
        while code == 0 and not os.path.exists(note) and time.monotonic() < deadline:
            time.sleep(0.05)
        opened = code == 0 and os.path.exists(note)
        starts.append({"ok": opened, "code": code, "s": round(time.monotonic() - started, 2)})


def bursts(stop, size=500, hold=0.5):
    """Opens `size` connections at once, holds them, closes them; once a second until stopped."""
    while not stop.is_set():
        tick = time.monotonic()
        held = []
        for _ in range(size):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", ZARN_PORT))
            held.append(s)
        time.sleep(hold)
        for s in held:
            s.close()
        stop.wait(max(0.0, 1.0 - (time.monotonic() - tick)))


def bursts_as_nobody(stop):
    """bursts() in a child process of the user nobody; ends with the phase."""
    pid = os.fork()
    if pid == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
        never = threading.Event()
        try:
            bursts(never)
        finally:
            os._exit(0)
    stop.wait()
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)


def deaf_clients(stop, count=70):
    """Clients that pipeline requests for the page and never read what comes back."""
    request = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{ZARN_PORT}\r\n\r\n".encode()
    held = []
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", ZARN_PORT))
        s.setblocking(False)
        try:
            s.send(request * 900)
        except BlockingIOError:
            pass
        held.append(s)
    while not stop.wait(0.5):
        # One that the server ended is replaced, so that 70 stay.
        for i, s in enumerate(held):
            try:
                if s.recv(1, socket.MSG_PEEK) == b"":
                    raise ConnectionResetError
            except BlockingIOError:
                continue
            except OSError:
                pass
            s.close()
            fresh = socket.socket()
            fresh.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                fresh.connect(("127.0.0.1", ZARN_PORT))
                fresh.setblocking(False)
                fresh.send(request * 900)
            except OSError:
                pass
            held[i] = fresh
    for s in held:
        s.close()


PHASES = {
    "floor": None,
    "own": bursts,
    "other": bursts_as_nobody,
    "deaf": deaf_clients,
}


def summary(name, polls, starts):
    line = {"phase": name}
    for kind, taken in polls.items():
        times = [ms for ms, ok in taken]
        line[kind] = {"polls": len(taken), "failed": sum(not ok for _, ok in taken),
                      "over_1500ms": sum(ms > 1500 or not ok for ms, ok in taken),
                      "median_ms": round(statistics.median(times), 1) if times else None,
                      "max_ms": round(max(times), 1) if times else None}
    line["second_starts"] = f"{sum(s['ok'] for s in starts)}/{len(starts)}"
    line["second_start_max_s"] = max((s["s"] for s in starts), default=None)
    if any(not s["ok"] for s in starts):
        line["second_start_failures"] = [s for s in starts if not s["ok"]]
    return line


def main():
    in_own_network(__file__)
    binary = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    box = tempfile.mkdtemp()
    browser = os.path.join(box, "browser.sh")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\necho "$1" >> "$(dirname "$0")/opened"\n')
    os.chmod(browser, 0o755)
    first_env = dict(os.environ, AppData=box, ZARN_BROWSER="")
    second_env = dict(os.environ, AppData=box, ZARN_BROWSER=browser)
    zarn = subprocess.Popen([binary], env=first_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        wait_port(ZARN_PORT)
        time.sleep(1)
        for name, load in PHASES.items():
            stop = threading.Event()
            polls = {"kept": [], "fresh": []}
            starts = []
            workers = [threading.Thread(target=poller, args=(stop, polls)),
                       threading.Thread(target=second_starts, args=(stop, binary, second_env, box, starts))]
            if load:
                workers.append(threading.Thread(target=load, args=(stop,)))
            for w in reversed(workers):
                w.start()
            time.sleep(seconds)
            stop.set()
            for w in workers:
                w.join()
            print(json.dumps(summary(name, polls, starts)), flush=True)
            time.sleep(1)
    finally:
        zarn.terminate()
        zarn.wait(timeout=20)


if __name__ == "__main__":
    main()
