#!/usr/bin/env python3
"""Start-up time to the first answered /api/state, and the memory of an idle zarn.

    tests/bench/startup.py build/zarn [runs]
    tests/bench/startup.py build-win/zarn.exe [runs]     # under Wine, in a prefix of its own

Each run starts zarn with a fresh data folder, polls 127.0.0.1:48713 until the interface serves
(the state document answers; under Wine, where only Windows processes are served, until the
connection of this Linux process is taken and closed), waits two seconds of idleness, reads the
resident memory (VmRSS), its peak (VmHWM) and the threads (under Wine each Windows thread is a
Linux one, beside Wine's own), and quits it through /api/quit (under Wine asked
by a Windows client, tests/windows/http_get.c). The core is laid out beside the program by the
first run; the later runs find it there, as every start but a user's first does.
"""
import glob
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def serving():
    """The interface takes a request: it answers it, or closes the connection of a process that
    it does not serve."""
    try:
        with socket.create_connection(("127.0.0.1", 48713), timeout=0.2) as connection:
            connection.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:48713\r\n\r\n")
            connection.recv(1)
            return True
    except OSError:
        return False


def windows_client(folder):
    """tests/windows/http_get.c built into folder: a Windows process that zarn.exe serves."""
    client = os.path.join(folder, "http_get.exe")
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-o", client,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows", "http_get.c"),
                    "-lws2_32"], check=True)
    return client


def start_serving(command, env, pause):
    """zarn started, once its interface serves; polled every `pause` seconds."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not serving():
        if process.poll() is not None:
            raise SystemExit("zarn ended before it served")
        time.sleep(pause)
    return process


def quit_zarn(env, http_get):
    if http_get:
        subprocess.run(["wine", http_get, "/api/quit"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)
    else:
        urllib.request.urlopen("http://127.0.0.1:48713/api/quit", timeout=1.0).read()


def process_figures(pid):
    """VmRSS and VmHWM of the process in KiB, and its threads."""
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM", "Threads"):
                found[name] = int(value.split()[0])
    return found.get("VmRSS", 0), found.get("VmHWM", 0), found.get("Threads", 0)


def one_run(binary, wine_prefix, http_get):
    with tempfile.TemporaryDirectory() as data:
        if wine_prefix:
            # Wine gives the program its own AppData inside the prefix: emptied for each run.
            for folder in glob.glob(os.path.join(wine_prefix, "drive_c/users/*/AppData/Roaming/zarn")):
                shutil.rmtree(folder)
            env = dict(os.environ, WINEPREFIX=wine_prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml=")
            command = ["wine", binary]
        else:
            env = dict(os.environ, AppData=data, ZARN_BROWSER="")
            command = [binary]
        started = time.perf_counter()
        process = start_serving(command, env, 0.001)
        try:
            first_answer = time.perf_counter() - started
            time.sleep(2)
            rss, peak, threads = process_figures(process.pid)
            quit_zarn(env, http_get)
            process.wait(timeout=10)
            return first_answer, rss, peak, threads
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def main():
    binary = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    http_get = None
    with tempfile.TemporaryDirectory() as wine_prefix:
        if binary.endswith(".exe"):
            http_get = windows_client(wine_prefix)
            subprocess.run(["wineboot", "--init"], env=dict(os.environ, WINEPREFIX=wine_prefix, WINEDEBUG="-all"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The program lays its core out beside itself: a copy in the prefix keeps the build clean.
            program = os.path.join(wine_prefix, "program")
            os.makedirs(program)
            binary = shutil.copy(binary, program)
        else:
            wine_prefix = None
        results = [one_run(binary, wine_prefix, http_get) for _ in range(runs)]
        if wine_prefix:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=wine_prefix))
    first, later = results[0], results[1:] or results
    times = sorted(t * 1000 for t, _, _, _ in later)
    print(f"runs: {runs}; the first laid the core out in {first[0] * 1000:.1f} ms, peak {first[2] / 1024:.1f} MiB")
    print(f"start-up to first /api/state, core already laid out: median {statistics.median(times):.1f} ms, "
          f"min {times[0]:.1f} ms, max {times[-1]:.1f} ms")
    print(f"idle resident memory: median {statistics.median(r for _, r, _, _ in later) / 1024:.1f} MiB; "
          f"peak: median {statistics.median(p for _, _, p, _ in later) / 1024:.1f} MiB; "
          f"threads: median {statistics.median(n for _, _, _, n in later)}")


if __name__ == "__main__":
    main()
