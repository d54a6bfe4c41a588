#!/usr/bin/env python3
"""The core on its own, several builds of it side by side in one run: the time from its start to
its HTTP port accepting, and its resident memory idle while connected.

    tests/bench/core_start.py SERVER_CORE CORE... [--wine] [--runs N]

SERVER_CORE (a Linux core) serves VLESS over TCP on a free loopback port; each CORE runs a client
document in the shape zarn writes (SOCKS with UDP on 10831, HTTP on 10832, sniffing, rules) to it,
in turn, N times each, interleaved. After the port accepts, one request goes through 10832 to a
local web server; two seconds later VmRSS of the core's process is read. With --wine each CORE is
a Windows xray.exe run under Wine in a prefix of its own with the test stand-in
bcryptprimitives.dll (tests/windows/process_prng.c). It binds 10831 and 10832, so it runs
itself again in a network namespace of its own.
"""
import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request

from loopback import accepts, free_port, in_own_network

USER = "b831381d-6324-4d53-ad4f-8cda48b30811"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def client_document(server_port):
    sniffing = {"enabled": True, "destOverride": ["http", "tls"]}
    return {
        "log": {"loglevel": "warning"},
        "inbounds": [
            {"tag": "socks", "listen": "127.0.0.1", "port": 10831, "protocol": "socks",
             "settings": {"auth": "noauth", "udp": True}, "sniffing": sniffing},
            {"tag": "http", "listen": "127.0.0.1", "port": 10832, "protocol": "http", "sniffing": sniffing}],
        "outbounds": [
            {"tag": "proxy", "protocol": "vless",
             "settings": {"vnext": [{"address": "127.0.0.1", "port": server_port,
                                     "users": [{"id": USER, "encryption": "none"}]}]},
             "streamSettings": {"network": "tcp"}},
            {"tag": "direct", "protocol": "freedom"}, {"tag": "block", "protocol": "blackhole"}],
        "routing": {"domainStrategy": "IPIfNonMatch",
                    "rules": [{"outboundTag": "direct", "ip": ["geoip:private"]},
                              {"outboundTag": "block", "network": "udp", "port": "443"}]},
    }


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def main():
    in_own_network(__file__)
    parser = argparse.ArgumentParser()
    parser.add_argument("server_core")
    parser.add_argument("cores", nargs="+")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    args.cores = [os.path.abspath(core) for core in args.cores]

    box = tempfile.mkdtemp()
    env = dict(os.environ)
    children = []
    try:
        class quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *_):
                pass

        web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), quiet)
        threading.Thread(target=web.serve_forever, daemon=True).start()
        port = free_port()
        with open(f"{box}/server.json", "w") as f:
            json.dump({"inbounds": [{"listen": "127.0.0.1", "port": port, "protocol": "vless",
                                     "settings": {"clients": [{"id": USER}], "decryption": "none"}}],
                       "outbounds": [{"protocol": "freedom"}]}, f)
        children.append(subprocess.Popen([args.server_core, "run", "-c", f"{box}/server.json"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        assets = f"{box}/assets"
        os.makedirs(assets)
        for name in ("geoip", "geosite"):
            shutil.copy(f"{ROOT}/build/assets/{name}-zarn.dat", f"{assets}/{name}.dat")
        with open(f"{assets}/config.json", "w") as f:
            json.dump(client_document(port), f)

        env["XRAY_LOCATION_ASSET"] = assets
        prefix_command = []
        if args.wine:
            env.update(WINEPREFIX=f"{box}/prefix", WINEDEBUG="-all", WINEDLLOVERRIDES="winebrowser.exe=d;mscoree,mshtml=")
            subprocess.run(["wineboot", "--init"], env=env, capture_output=True)
            subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-shared", "-s", "-static", "-o",
                            f"{box}/prefix/drive_c/windows/system32/bcryptprimitives.dll",
                            f"{ROOT}/tests/windows/process_prng.c", "-lbcrypt"], check=True)
            # A running wineserver, so that every run pays the core's start and not Wine's.
            children.append(subprocess.Popen(["wineserver", "-f", "-p"], env=env))
            prefix_command = ["wine"]

        start_ms = {core: [] for core in args.cores}
        idle_kb = {core: [] for core in args.cores}
        through = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:10832"}))
        for _ in range(args.runs):
            for core in args.cores:
                started = time.monotonic()
                process = subprocess.Popen(prefix_command + [core, "run", "-c", f"{assets}/config.json"], env=env,
                                           cwd=assets, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                while not accepts(10832):
                    if process.poll() is not None or time.monotonic() - started > 30:
                        raise SystemExit(f"{core} did not open its HTTP port")
                    time.sleep(0.002)
                start_ms[core].append((time.monotonic() - started) * 1000)
                with through.open(f"http://127.0.0.1:{web.server_address[1]}/", timeout=20) as answer:
                    answer.read()
                time.sleep(2)
                idle_kb[core].append(rss_kb(process.pid))
                process.kill()
                process.wait()
                while accepts(10832) or accepts(10831):
                    time.sleep(0.05)
        where = "under Wine" if args.wine else "on Linux"
        for core in args.cores:
            print(f"{core} {where}: start to HTTP port accepting median {statistics.median(start_ms[core]):.0f} ms "
                  f"(min {min(start_ms[core]):.0f}, max {max(start_ms[core]):.0f}, {args.runs} runs); "
                  f"idle RSS while connected median {statistics.median(idle_kb[core]) / 1024:.1f} MiB")
    finally:
        for child in children:
            child.kill()
            child.wait()
        if args.wine:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(box, ignore_errors=True)


if __name__ == "__main__":
    main()
