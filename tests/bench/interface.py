#!/usr/bin/env python3
"""The interface server beside its floor: start-up, /api/state latency and resident memory of zarn
and of a minimal C server answering the same bytes, measured in the same run.

    tests/bench/interface.py build-rel/zarn [--runs 5] [--requests 10000] [--realtime] [--python-client] [--one-cpu]
    tests/bench/interface.py --wine build-win/zarn.exe [same options]

Build zarn with the loopback addresses of scripts/test-settings.sh: its start-up sync then talks to
the stand-in backend this script runs on 127.0.0.1:48714, as a new, signed-out user's would.
Everything runs in a private network namespace (the script enters one with `unshare -n`), so
48713 and 48714 are free whatever else runs on the machine.

Start-up: each run starts the floor server and then zarn, with the files already in place (a first,
untimed start lays them out), and times each from its start to its first answered /api/state; it
also sums the CPU time the process has used by then, which other load on the machine disturbs
less. zarn's resident memory is read once its start-up sync is done and two idle seconds have
passed. --realtime runs these starts under SCHED_FIFO, out of the way of other processes' load.

Memory: beside zarn's figure, that of a program which loads the same shared libraries and does
nothing else, which is the part of zarn's resident memory that its libraries take.

Latency: one zarn and one floor server stay up while each run times /api/state over one keep-alive
connection and then over 8 at once, zarn and floor in turn; zarn's memory is read before and after.
The client is a small C program (state_client.c); --python-client uses a Python one instead, whose
own cost per request is larger than either server's. Figures printed are medians over the runs.
With one connection, how long a request waits depends on whether the server's CPU has gone idle
in between, which varies from run to run for both programs alike; --one-cpu keeps everything on
one CPU, so that each answer is a direct switch between client and server.

With --wine both programs are Windows builds under Wine, in a prefix of the script's own that a
third floor server keeps warm, and so is the C client (zarn.exe serves only Windows processes);
the floor server and the client are cross-compiled with mingw-w64.
"""
import argparse
import glob
import http.client
import http.server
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

from loopback import in_own_network

HERE = os.path.dirname(os.path.abspath(__file__))
ZARN_PORT = 48713
BACKEND_PORT = 48714
FLOOR_PORT = 48720
KEEPER_PORT = 48721
START_CALL = "/derozediz/api/v1/start"


class backend(http.server.BaseHTTPRequestHandler):
    """The account backend as a new user's device meets it: no subscription yet."""
    calls = {}
    answers = {
        START_CALL: b'{"status":"wait","subscription_url":""}',
        "/derozediz/api/v1/routing": b'{"version":1,"settings":{},"ru_direct":[],"common":[]}',
    }

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        body = self.answers.get(self.path)
        backend.calls[self.path] = backend.calls.get(self.path, 0) + 1
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")

    do_GET = do_POST = answer

    def log_message(self, *args):
        pass


def syncs():
    return backend.calls.get(START_CALL, 0)


def answer_of(port, path="/api/state", timeout=1.0):
    """The whole raw answer to one request on a fresh connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{ZARN_PORT}\r\n\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("closed")
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("closed")
            body += chunk
        return head + b"\r\n\r\n" + body


# Under Wine, zarn.exe serves only Windows processes and answers a Linux one with 403: what must
# be zarn's own answer (the state document the floor server repeats, the way out) is asked for by
# the Windows build of the C client. Any answer, 403 included, still marks the end of a start.
WINDOWS_CLIENT = None


def asked(port, path):
    """The raw answer to one request from a process that zarn serves."""
    if not WINDOWS_CLIENT:
        return answer_of(port, path, timeout=5)
    out = subprocess.run(["wine", WINDOWS_CLIENT, str(port), "raw", path], capture_output=True, timeout=60)
    if out.returncode != 0:
        raise OSError(f"no answer to {path}")
    return out.stdout


def cpu_ms(pid):
    """CPU time used so far by the process's live threads."""
    total = 0
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(stat) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class program:
    """A server started by the script; times its start to the first answered /api/state."""

    def __init__(self, command, port, env, limit=60.0):
        self.port = port
        started = time.perf_counter()
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        while True:
            try:
                answer_of(port, timeout=0.5)
                self.start_ms = (time.perf_counter() - started) * 1000
                self.start_cpu_ms = cpu_ms(self.process.pid)
                return
            except OSError:
                if self.process.poll() is not None:
                    raise SystemExit(f"{command[-1]} ended before answering")
                if time.perf_counter() - started > limit:
                    self.stop()
                    raise SystemExit(f"{command[-1]} did not answer within {limit} s")
                time.sleep(0.0002)

    def rss(self):
        return rss_mib(self.process.pid)

    def quit(self):
        """zarn's own way out, then waits for the process to end."""
        try:
            asked(self.port, "/api/quit")
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass  # under Wine a thread can linger after zarn.exe's orderly end: it is killed below
        finally:
            self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wait_for(predicate, limit=30.0):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit("timed out waiting")
        time.sleep(0.01)


def c_latency(client, port, connections, requests):
    out = subprocess.run([*(["wine"] if WINDOWS_CLIENT else []), client, str(port), str(connections), str(requests), "/api/state",
                          str(min(200, requests // 10))], capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        raise SystemExit(f"state_client failed on port {port}: {out.stdout}{out.stderr}")
    return json.loads(out.stdout)


def python_latency(port, connections, requests):
    times, reconnects = [], [0]
    lock = threading.Lock()
    start_line = threading.Barrier(connections)

    def one_connection():
        mine = []
        link = http.client.HTTPConnection("127.0.0.1", port)
        link.connect()
        link.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for number in range(min(200, requests // 10) + requests):
            began = time.perf_counter()
            link.request("GET", "/api/state", headers={"Host": f"127.0.0.1:{ZARN_PORT}"})
            answer = link.getresponse()
            answer.read()
            took = (time.perf_counter() - began) * 1e6
            if number == min(200, requests // 10) - 1:
                start_line.wait()
            if number >= min(200, requests // 10):
                mine.append(took)
            if answer.will_close:
                link.close()
                link = http.client.HTTPConnection("127.0.0.1", port)
                link.connect()
                link.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with lock:
                    reconnects[0] += 1
        link.close()
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=one_connection) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times.sort()
    at = lambda q: times[int(q * (len(times) - 1))]
    return {"requests": len(times), "p50": at(0.5), "p99": at(0.99), "reconnects": reconnects[0]}


def build_helpers(folder, wine):
    def cc(compiler, source, output, *flags):
        subprocess.run([compiler, "-O2", "-Wall", "-o", output, os.path.join(HERE, source), *flags], check=True)

    if wine:
        client = os.path.join(folder, "state_client.exe")
        cc("x86_64-w64-mingw32-gcc", "state_client.c", client, "-static", "-pthread", "-lws2_32")
        floor = os.path.join(folder, "floor_server.exe")
        cc("x86_64-w64-mingw32-gcc", "floor_server.c", floor, "-static", "-lws2_32")
    else:
        client = os.path.join(folder, "state_client")
        cc("cc", "state_client.c", client, "-pthread")
        floor = os.path.join(folder, "floor_server")
        cc("cc", "floor_server.c", floor, "-pthread")
    return client, floor


def library_floor_mib(folder, zarn):
    """Resident memory of a program that only loads the shared libraries zarn loads (running their
    constructors, OpenSSL's set-up among them) and waits: the part of zarn's figure that is theirs."""
    dynamic = subprocess.run(["readelf", "-d", zarn], capture_output=True, text=True, check=True).stdout
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    source, binary = os.path.join(folder, "library_floor.c"), os.path.join(folder, "library_floor")
    with open(source, "w") as f:
        f.write("#include <unistd.h>\nint main(void) { pause(); return 0; }\n")
    subprocess.run(["cc", "-O2", "-o", binary, source, "-Wl,--no-as-needed", *[f"-l:{name}" for name in needed]],
                   check=True)
    process = subprocess.Popen([binary])
    try:
        time.sleep(1)
        return rss_mib(process.pid)
    finally:
        process.kill()
        process.wait()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def set_realtime(on):
    if on:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(20))
    else:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))


def main():
    global WINDOWS_CLIENT
    parser = argparse.ArgumentParser()
    parser.add_argument("zarn")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--requests", type=int, default=10000, help="per connection")
    parser.add_argument("--realtime", action="store_true", help="time the starts under SCHED_FIFO")
    parser.add_argument("--python-client", action="store_true")
    parser.add_argument("--one-cpu", action="store_true",
                        help="run everything on CPU 0: no idle CPU to wake, so one connection's figures settle")
    args = parser.parse_args()
    if args.wine and args.python_client:
        parser.error("under Wine zarn.exe serves only Windows processes: use the C client")
    in_own_network(__file__)
    if args.one_cpu:
        os.sched_setaffinity(0, {0})  # the servers and clients started below inherit it

    zarn = os.path.abspath(args.zarn)
    box = tempfile.mkdtemp(prefix="zarn-bench-")
    keeper = None
    env = dict(os.environ, ZARN_BROWSER="")
    try:
        client, floor = build_helpers(box, args.wine)
        if args.wine:
            WINDOWS_CLIENT = client
        if args.wine:
            env.update(WINEPREFIX=os.path.join(box, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml=")
            subprocess.run(["wineboot", "--init"], env=env, capture_output=True)
            launch = lambda *command: ["wine", *command]
        else:
            env["AppData"] = os.path.join(box, "data")
            launch = lambda *command: list(command)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", BACKEND_PORT), backend)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"load before: {load()}", flush=True)

        # The first start lays out the core's files and the state file; it is not timed. Its
        # state document is what the floor server answers.
        first = program(launch(zarn), ZARN_PORT, env)
        wait_for(lambda: syncs() >= 1)
        answer_file = os.path.join(box, "answer.bin")
        with open(answer_file, "wb") as f:
            f.write(asked(ZARN_PORT, "/api/state"))
        first.quit()
        if args.wine:
            keeper = program(launch(floor, str(KEEPER_PORT), answer_file), KEEPER_PORT, env)

        figures = {}

        def note(key, value):
            figures.setdefault(key, []).append(value)

        def start_both():
            """The floor server, then zarn; back once zarn's start-up sync is done and two idle
            seconds have passed."""
            floor_server = program(launch(floor, str(FLOOR_PORT), answer_file), FLOOR_PORT, env)
            before = syncs()
            zarn_server = program(launch(zarn), ZARN_PORT, env)
            try:
                wait_for(lambda: syncs() > before)
                time.sleep(2)
            except BaseException:
                zarn_server.quit()
                floor_server.stop()
                raise
            return floor_server, zarn_server

        set_realtime(args.realtime)
        for run in range(args.runs):
            floor_server, zarn_server = start_both()
            try:
                note("zarn idle MiB", zarn_server.rss())
                note("floor idle MiB", floor_server.rss())
            finally:
                zarn_server.quit()
                floor_server.stop()
            for name, started in (("zarn", zarn_server), ("floor", floor_server)):
                note(f"{name} start ms", started.start_ms)
                note(f"{name} start cpu ms", started.start_cpu_ms)
            print(f"start {run + 1}: zarn {zarn_server.start_ms:.1f} ms ({zarn_server.start_cpu_ms:.1f} ms CPU), "
                  f"floor {floor_server.start_ms:.1f} ms ({floor_server.start_cpu_ms:.1f} ms CPU), "
                  f"zarn idle {figures['zarn idle MiB'][-1]:.1f} MiB", flush=True)
        set_realtime(False)

        floor_server, zarn_server = start_both()
        try:
            zarn_before = zarn_server.rss()
            for run in range(args.runs):
                line = []
                for connections in (1, 8):
                    for name, port in (("zarn", ZARN_PORT), ("floor", FLOOR_PORT)):
                        if args.python_client:
                            got = python_latency(port, connections, args.requests)
                        else:
                            got = c_latency(client, port, connections, args.requests)
                        for q in ("p50", "p99"):
                            note(f"{name} {connections}c {q}", got[q])
                        note(f"{name} {connections}c reconnects", got["reconnects"])
                        line.append(f"{name} {connections}c p50 {got['p50']:.1f} p99 {got['p99']:.1f}")
                print(f"latency {run + 1} (us): " + ", ".join(line), flush=True)
            zarn_after = zarn_server.rss()
        finally:
            zarn_server.quit()
            floor_server.stop()

        med = {key: statistics.median(values) for key, values in figures.items()}
        total = args.requests * 9 * args.runs
        print(f"load after: {load()}")
        print(f"\n{'zarn.exe and floor_server.exe under Wine' if args.wine else 'zarn and floor_server'}, "
              f"medians over {args.runs} runs, {args.requests} requests per connection, "
              f"{'Python' if args.python_client else 'C'} client{', starts under SCHED_FIFO' if args.realtime else ''}"
              f"{', all on one CPU' if args.one_cpu else ''}")
        print(f"{'figure':<44}{'zarn':>12}{'floor':>12}{'ratio':>8}")

        def row(label, key, unit):
            z, f = med[f"zarn {key}"], med.get(f"floor {key}")
            ratio = f"{z / f:.2f}" if f else ""
            print(f"{label:<44}{z:>9.1f} {unit:<2}{f:>9.1f} {unit:<2}{ratio:>8}")

        row("start-up to first answered /api/state", "start ms", "ms")
        row("CPU time used by then", "start cpu ms", "ms")
        for connections in (1, 8):
            for q in ("p50", "p99"):
                row(f"/api/state {q}, {connections} connection{'s' if connections > 1 else ''}",
                    f"{connections}c {q}", "us")
        row("resident memory 2 s after the start-up sync", "idle MiB", "Mi")
        if not args.wine:
            print(f"{'the same libraries in a program doing nothing':<44}{library_floor_mib(box, zarn):>9.1f} Mi")
        print(f"{'zarn resident memory before the latency runs':<44}{zarn_before:>9.1f} Mi")
        print(f"{f'zarn resident memory after {total} more':<44}{zarn_after:>9.1f} Mi")
        print(f"zarn asked for a new connection {med['zarn 1c reconnects']:.0f} times per {args.requests} requests "
              f"(its keep-alive limit)")
    finally:
        if keeper:
            keeper.stop()
        if args.wine:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(box, ignore_errors=True)


if __name__ == "__main__":
    main()
