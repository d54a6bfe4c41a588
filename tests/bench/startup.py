#!/usr/bin/env python3
"""Start-up time to the first answered /api/state, and the memory of an idle zarn.

    tests/bench/startup.py build/zarn [runs]
    tests/bench/startup.py build-win/zarn.exe [runs]     # under Wine, in a prefix of its own

Each run starts zarn with a fresh data folder, polls 127.0.0.1:48713 until the state document
answers, waits two seconds of idleness, reads the resident memory (VmRSS) and its peak (VmHWM),
and quits it through /api/quit. The core is laid out beside the program by the first run; the
later runs find it there, as every start but a user's first does.
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def get(path, timeout=1.0):
    with urllib.request.urlopen(f"http://127.0.0.1:48713{path}", timeout=timeout) as answer:
        return answer.read()


def memory_kib(pid):
    """VmRSS and VmHWM of the process."""
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                found[name] = int(value.split()[0])
    return found.get("VmRSS", 0), found.get("VmHWM", 0)


def one_run(binary, wine_prefix):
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
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while True:
                try:
                    get("/api/state", timeout=0.2)
                    break
                except OSError:
                    if process.poll() is not None:
                        raise SystemExit("zarn ended before answering")
                    time.sleep(0.001)
            first_answer = time.perf_counter() - started
            time.sleep(2)
            rss, peak = memory_kib(process.pid)
            get("/api/quit")
            process.wait(timeout=10)
            return first_answer, rss, peak
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def main():
    binary = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with tempfile.TemporaryDirectory() as wine_prefix:
        if binary.endswith(".exe"):
            subprocess.run(["wineboot", "--init"], env=dict(os.environ, WINEPREFIX=wine_prefix, WINEDEBUG="-all"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The program lays its core out beside itself: a copy in the prefix keeps the build clean.
            program = os.path.join(wine_prefix, "program")
            os.makedirs(program)
            binary = shutil.copy(binary, program)
        else:
            wine_prefix = None
        results = [one_run(binary, wine_prefix) for _ in range(runs)]
        if wine_prefix:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=wine_prefix))
    first, later = results[0], results[1:] or results
    times = sorted(t * 1000 for t, _, _ in later)
    print(f"runs: {runs}; the first laid the core out in {first[0] * 1000:.1f} ms, peak {first[2] / 1024:.1f} MiB")
    print(f"start-up to first /api/state, core already laid out: median {statistics.median(times):.1f} ms, "
          f"min {times[0]:.1f} ms, max {times[-1]:.1f} ms")
    print(f"idle resident memory: median {statistics.median(r for _, r, _ in later) / 1024:.1f} MiB; "
          f"peak: median {statistics.median(p for _, _, p in later) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
