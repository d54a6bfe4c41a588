#!/usr/bin/python3
"""The README's run command as a newcomer meets it: scripts/run.sh builds zarn pointed at the
local provider, starts the provider and zarn; the device signs in by a code the provider
approves, connects through each demo server to a local web page, meets the silent server and the
REALITY refusal; a second run.sh meanwhile leaves the running zarn and its provider alone; zarn
quits, and the provider and its servers end with it.

    run_command_test.py REPO BUILD_FOLDER

Binds the fixed ports (48713, 48714, 10831, 10832): CTest runs it in a network namespace of its
own, or alone. Its build has the loopback settings of every test build.
"""
import http.client
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request
from pathlib import Path

INTERFACE = "http://127.0.0.1:48713"
PROXY = "http://127.0.0.1:10832"
PAGE_TEXT = b"hello through the demo"
BUILD_LIMIT = 1500       # seconds for the build and the start of zarn
REALITY_ERROR = "конфигурация не собралась: reality пока не поддерживается"
WORKING = [("amsterdam", "Амстердам"), ("frankfurt", "Франкфурт"), ("stockholm", "Стокгольм"), ("vienna", "Вена"),
           ("riga", "Рига")]
SILENT = "Хельсинки"
REALITY = "Варшава"

direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
through_zarn = urllib.request.build_opener(urllib.request.ProxyHandler({"http": PROXY}))


def page_through_zarn(page):
    """The page by way of zarn's HTTP proxy port. Xray-core 25.12.8 as a VLESS server over
    WebSocket (the demo's Франкфурт) now and then drops the answer to a plain HTTP request or cuts
    it short, and the core under test answers 503 or ends early (up to one request in five, and a
    few in a row): the server's fault, so the page is tried up to ten times."""
    for attempt in range(10):
        try:
            with through_zarn.open(page, timeout=20) as answer:
                return answer.read()
        except (urllib.error.URLError, http.client.HTTPException, OSError):
            if attempt == 9:
                raise


def wait_for(predicate, limit, what):
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {limit} s: {what}")
        time.sleep(0.05)


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def api(path, timeout=60):
    with direct.open(INTERFACE + path, timeout=timeout) as answer:
        return answer.read().decode()


def state():
    return json.loads(api("/api/state"))


def answers():
    try:
        return state()
    except (OSError, ValueError):
        return None


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.3).close()
        return True
    except OSError:
        return False


def children(pid):
    found = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            found += [int(child) for child in (task / "children").read_text().split()]
        except OSError:
            pass
    return found


def alive(pid):
    # A process that ended but was not reaped yet counts as gone.
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1][0] != "Z"
    except OSError:
        return False


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(PAGE_TEXT)))
        self.end_headers()
        self.wfile.write(PAGE_TEXT)

    def log_message(self, *args):
        pass


class Provider:
    def __init__(self, root, state_dir):
        self.command = ["/usr/bin/python3", str(root / "provider" / "provider.py")]
        self.state_dir = state_dir

    def run(self, *arguments):
        return subprocess.run(self.command + list(arguments) + ["--state", str(self.state_dir)],
                              capture_output=True, text=True)

    def status(self):
        done = self.run("status")
        expect(done.returncode == 0, f"provider status: {done.stderr}")
        return json.loads(done.stdout)

    def pid(self):
        self.seen_pid = json.loads((self.state_dir / "provider.json").read_text())["pid"]
        return self.seen_pid

    def stop_if_left(self):
        """A provider that run.sh left running, with its servers: stopped by its process id."""
        pid = getattr(self, "seen_pid", None)
        if pid is None or not alive(pid):
            return
        os.kill(pid, signal.SIGTERM)
        try:
            wait_for(lambda: not alive(pid), 10, "the provider stops")
        except AssertionError:
            os.kill(pid, signal.SIGKILL)


def scenario(root, run, provider, log, run_again):
    wait_for(lambda: answers() or run.poll() is not None, BUILD_LIMIT, "zarn answers")
    expect(run.poll() is None, f"run.sh ended with {run.poll()}")
    expect(state()["authorized"] is False, "a new device is not signed in")
    provider_pid = provider.pid()
    provider_children = children(provider_pid)
    expect(len(provider_children) == len(WORKING), f"the provider runs a server for each working one: {provider_children}")

    # Sign-in: zarn shows a code, the phone (the provider's command) approves it.
    expect(api("/api/login") == '{"ok":true}\n', "a code is shown")
    code = state()["login"]["code"]
    expect([p["code"] for p in provider.status()["pending"]] == [code], "the provider holds the code")
    approved = provider.run("approve", code)
    expect(approved.returncode == 0, f"approve: {approved.stderr}")
    wait_for(lambda: state()["authorized"] and state()["login"] is None, 20, "signed in")
    document = wait_for(lambda: (lambda s: s if s["notice"] == "Подписка получена" else None)(state()), 10,
                        "the subscription is taken over")
    tags = {server["remark"]: server["tag"] for server in document["servers"]}
    expect(list(tags) == [remark for _, remark in WORKING] + [SILENT, REALITY], f"demo servers: {list(tags)}")

    # The probe: the silent server gets no answer, every other one does.
    expect(api("/api/ping") == '{"ok":true}\n', "ping answers")
    pings = {server["remark"]: server["ping"] for server in state()["servers"]}
    expect(pings[SILENT] == -1, f"the silent server shows no answer: {pings}")
    expect(all(ping >= 1 for remark, ping in pings.items() if remark != SILENT), f"the others answer: {pings}")

    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    page = f"http://127.0.0.1:{web.server_address[1]}/"
    destination = f"127.0.0.1:{web.server_address[1]}"
    logs = {s["slug"]: s["log"] for s in provider.status()["servers"]}
    try:
        for slug, remark in WORKING:
            expect(api("/api/select?tag=" + tags[remark]) == '{"ok":true}\n', f"{remark} selected")
            connected = api("/api/connect")
            expect(connected == '{"ok":true}\n', f"{remark}: connect answered {connected}")
            expect(page_through_zarn(page) == PAGE_TEXT, f"{remark}: the page through 127.0.0.1:10832")
            # The provider's server, not zarn's core, reached the page.
            wait_for(lambda: destination in Path(logs[slug]).read_text(), 10, f"{remark} carried the request")
            expect(state()["connected"] is True, f"{remark}: connected")
            expect(api("/api/disconnect") == '{"ok":true}\n', f"{remark}: disconnected")

        expect(api("/api/select?tag=" + tags[SILENT]) == '{"ok":true}\n', "silent server selected")
        expect(api("/api/connect") == '{"ok":true}\n', "the core starts for a server that is met only by traffic")
        try:
            through_zarn.open(page, timeout=20).close()
            raise AssertionError("a page came through the silent server")
        except (urllib.error.URLError, OSError):
            pass
        expect(api("/api/disconnect") == '{"ok":true}\n', "disconnected from the silent server")
    finally:
        web.shutdown()

    expect(api("/api/select?tag=" + tags[REALITY]) == '{"ok":true}\n', "REALITY server selected")
    refused = api("/api/connect")
    expect(refused == f'{{"error":"{REALITY_ERROR}","ok":false}}\n', f"REALITY refused: {refused}")
    after = state()
    expect(after["notice"] == "Не подключилось: " + REALITY_ERROR, f"notice: {after['notice']}")
    expect(after["connected"] is False, "not connected after the refusal")

    token = provider.status()["devices"][0]["token"]
    zarn_log = (log.parent / "data" / "zarn" / "zarn.log").read_text()
    expect(code not in zarn_log and token not in zarn_log, "the code and the subscription token stay out of the log")

    # The run command again while zarn runs: it opens the running one's window and leaves the
    # provider under it alone.
    again = run_again()
    expect(again.returncode == 0 and "zarn уже запущен" in again.stdout,
           f"a second run.sh ended with {again.returncode}: {again.stdout[-2000:]}")
    expect(alive(provider_pid) and provider.status()["devices"], "the first run's provider still serves")
    expect(state()["authorized"] is True, "the first zarn still answers")

    # Quit: run.sh ends with zarn and takes the provider and its servers with it.
    api("/api/quit")
    expect(run.wait(60) == 0, f"run.sh ended with {run.returncode}")
    expect(not alive(provider_pid), "the provider ended")
    expect(not any(alive(pid) for pid in provider_children), "the provider's servers ended")
    expect(not listens(48714) and not listens(48713), "nothing listens on the fixed ports")
    expect(not (provider.state_dir / "provider.json").exists(), "the provider's address is gone")


def main():
    root = Path(sys.argv[1]).resolve()
    build = Path(sys.argv[2]).resolve()
    settings = subprocess.run([str(root / "scripts" / "test-settings.sh")], capture_output=True, text=True,
                              check=True).stdout.strip()
    with tempfile.TemporaryDirectory() as folder:
        box = Path(folder)
        log = box / "run.log"
        # The test command has set the machine up already: nothing installs packages while tests run.
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(AppData=str(box / "data"), XDG_STATE_HOME=str(box / "state"), ZARN_BROWSER="",
                   ZARN_CMAKE_ARGS=settings, ZARN_SETUP_DONE="1")
        if len(sys.argv) > 3 and sys.argv[3]:
            # The core's compiled packages come from the test build's Go cache.
            env["ZARN_CMAKE_ARGS"] += f" -DZARN_GO_CACHE={sys.argv[3]}"
        provider = Provider(root, box / "state" / "zarn-provider")
        with open(log, "wb") as output:
            run = subprocess.Popen([str(root / "scripts" / "run.sh"), "--build", str(build)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            def run_again():
                return subprocess.run([str(root / "scripts" / "run.sh"), "--build", str(build)], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      text=True, timeout=BUILD_LIMIT)
            scenario(root, run, provider, log, run_again)
        except Exception:
            print(f"FAILED: {traceback.format_exc()}\n--- run.sh\n{log.read_text(errors='replace')[-6000:]}", file=sys.stderr)
            for name in ("data/zarn/zarn.log", "data/zarn/core.log"):
                if (box / name).exists():
                    print(f"--- {name}\n{(box / name).read_text(errors='replace')[-3000:]}", file=sys.stderr)
            return 1
        finally:
            if run.poll() is None:
                # run.sh, zarn and the provider: the process group this test started.
                os.killpg(run.pid, signal.SIGTERM)
                try:
                    run.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(run.pid, signal.SIGKILL)
                    run.wait()
            provider.stop_if_left()
    print("run command: signed in, connected through each demo server, REALITY refused, all ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
