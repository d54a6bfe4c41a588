#!/usr/bin/env python3
"""Start-up time to the first answered /api/state, and the resident memory of an idle zarn.

    tests/bench/startup.py build/zarn [runs]

Each run starts zarn with a fresh data folder, polls 127.0.0.1:48713 until the state document
answers, waits two seconds of idleness, reads VmRSS, and quits it through /api/quit.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request


def get(path, timeout=1.0):
    with urllib.request.urlopen(f"http://127.0.0.1:48713{path}", timeout=timeout) as answer:
        return answer.read()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(binary):
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, AppData=data, ZARN_BROWSER="")
        started = time.perf_counter()
        process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
            rss = rss_kib(process.pid)
            get("/api/quit")
            process.wait(timeout=10)
            return first_answer, rss
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    results = [one_run(binary) for _ in range(runs)]
    times = sorted(t * 1000 for t, _ in results)
    rss = [r for _, r in results]
    print(f"runs: {runs}")
    print(f"start-up to first /api/state: median {statistics.median(times):.1f} ms, "
          f"min {times[0]:.1f} ms, max {times[-1]:.1f} ms")
    print(f"idle resident memory: median {statistics.median(rss) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
