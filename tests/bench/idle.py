#!/usr/bin/env python3
"""What an idle zarn costs: CPU time and wake-ups (context switches of all its threads) over a
minute, with no window polling it.

    tests/bench/idle.py build/zarn [seconds]
    tests/bench/idle.py build-win/zarn.exe [seconds]     # under Wine, in a prefix of its own

zarn starts with a fresh data folder and no browser; once its interface serves, it is left alone
for five seconds, then measured for the given seconds (default 60), and quit.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from startup import quit_zarn, start_serving, windows_client


def thread_switches(pid):
    """Context switches of each of the process's threads, by thread id."""
    found = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                found[task] = sum(int(line.split()[1]) for line in status
                                  if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return found


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure(pid, seconds):
    """Wake-ups over the period, read every 100 ms so that threads which come and go are counted;
    and the CPU time."""
    ticks = cpu_ticks(pid)
    last = thread_switches(pid)
    wakeups = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.1)
        now = thread_switches(pid)
        wakeups += sum(count - last.get(task, 0) for task, count in now.items())
        last = now
    return wakeups, cpu_ticks(pid) - ticks


def main():
    binary = os.path.realpath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    with tempfile.TemporaryDirectory() as folder:
        http_get = None
        if binary.endswith(".exe"):
            env = dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml=")
            subprocess.run(["wineboot", "--init"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            http_get = windows_client(folder)
            program = os.path.join(folder, "program")
            os.makedirs(program)
            command = ["wine", shutil.copy(binary, program)]
        else:
            env = dict(os.environ, AppData=folder, ZARN_BROWSER="")
            command = [binary]
        process = start_serving(command, env, 0.01)
        try:
            time.sleep(5)
            wakeups, ticks = measure(process.pid, seconds)
            threads = len(os.listdir(f"/proc/{process.pid}/task"))
            quit_zarn(env, http_get)
            process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if http_get:
                subprocess.run(["wineserver", "-k"], env=env)
    tick = os.sysconf("SC_CLK_TCK")
    print(f"idle for {seconds} s, {threads} threads: {wakeups / seconds:.2f} wake-ups/s, CPU {ticks * 1000 / tick:.0f} ms")


if __name__ == "__main__":
    main()
