#!/usr/bin/python3
"""The local provider on a free port: the phone's page approves a code, foreign pages and hosts
are turned away, the subscription lists the demo servers, the switches script failures, and the
servers it started end with it.

    provider_test.py REPO
"""
import base64
import ipaddress
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

PROVIDER = None
XRAY = None
VERSION = subprocess.run([Path(__file__).resolve().parents[2] / "scripts" / "version.sh"], check=True,
                         capture_output=True, text=True).stdout.strip()
DEVICE = {"android_id": "0123456789abcdef", "android_release": "windows", "app_version": VERSION,
          "device_brand": "PC", "device_model": "Windows", "source": "desktop"}

direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


no_redirect = urllib.request.build_opener(urllib.request.ProxyHandler({}), NoRedirect)


def wait_for(predicate, limit):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(") ", 1)[1][0] != "Z"
    except OSError:
        return False


class ProviderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.state = Path(cls.folder.name) / "provider"
        cls.process = subprocess.Popen(["/usr/bin/python3", PROVIDER, "serve", "--state", str(cls.state), "--port", "0",
                                        "--xray", XRAY],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        address = cls.state / "provider.json"
        if not wait_for(lambda: address.exists() or cls.process.poll() is not None, 30) or not address.exists():
            cls.process.kill()
            raise RuntimeError("the provider did not start")
        cls.base = f"http://127.0.0.1:{json.loads(address.read_text())['port']}"

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.kill()
            cls.process.wait()
        cls.folder.cleanup()

    def request(self, path, body=None, headers=None, opener=direct):
        request = urllib.request.Request(self.base + path, data=body, headers=headers or {})
        try:
            with opener.open(request, timeout=10) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def backend(self, path, fields=None):
        body = None if fields is None else json.dumps({**DEVICE, **fields}).encode()
        return self.request("/derozediz/api/v1" + path, body, {"Content-Type": "application/json"})

    def command(self, *arguments):
        return subprocess.run(["/usr/bin/python3", PROVIDER, *arguments, "--state", str(self.state)],
                              capture_output=True, text=True)

    def new_code(self):
        status, answer = self.backend("/link/request", {})
        self.assertEqual(status, 200)
        answer = json.loads(answer)
        self.assertEqual((answer["status"], len(answer["code"]), answer["ttl_seconds"]), ("ok", 6, 300))
        return answer["code"]

    def test_the_page_approves_a_code_and_the_subscription_lists_the_demo_servers(self):
        code = self.new_code()
        self.assertEqual(json.loads(self.backend("/link/status", {"code": code})[1])["subscription_url"], "")
        status, page = self.request("/")
        self.assertEqual(status, 200)
        self.assertIn(f'name="code" value="{code}"', page)

        form = f"code={code}".encode()
        status, _ = self.request("/approve", form, {"Origin": self.base}, opener=no_redirect)
        self.assertEqual(status, 303)
        linked = json.loads(self.backend("/link/status", {"code": code})[1])
        self.assertEqual((linked["status"], linked["subscription_name"], linked["days_left"]), ("ok", "Демо", 30))
        self.assertEqual(json.loads(self.backend("/start", {})[1])["subscription_url"], linked["subscription_url"])
        self.assertNotIn(f'value="{code}"', self.request("/")[1])

        status, document = self.request(linked["subscription_url"].removeprefix(self.base))
        self.assertEqual(status, 200)
        links = base64.b64decode(document).decode().splitlines()
        def kind(parts):
            query = urllib.parse.parse_qs(parts.query)
            return (parts.scheme, query["type"][0], query["security"][0], query.get("flow", [""])[0],
                    urllib.parse.unquote(parts.fragment))
        self.assertEqual([kind(urllib.parse.urlsplit(link)) for link in links], [
            ("vless", "tcp", "none", "", "Амстердам"),
            ("vless", "ws", "tls", "", "Франкфурт"),
            ("trojan", "tcp", "tls", "", "Стокгольм (demo_account)"),
            ("vless", "grpc", "tls", "", "Вена"),
            ("vless", "tcp", "tls", "xtls-rprx-vision", "Рига"),
            ("vless", "tcp", "none", "", "Хельсинки"),
            ("vless", "tcp", "reality", "xtls-rprx-vision", "Варшава"),
        ])
        # Each server on an address of its own, where it answers a probe, but the silent one.
        places = [urllib.parse.urlsplit(link) for link in links]
        hosts = [place.hostname for place in places]
        self.assertEqual(len(set(hosts)), len(hosts), hosts)
        self.assertTrue(all(ipaddress.ip_address(host) in ipaddress.ip_network("127.0.0.0/8") for host in hosts), hosts)
        def answers(place):
            try:
                socket.create_connection((place.hostname, place.port), timeout=2).close()
                return True
            except OSError:
                return False
        self.assertEqual([answers(place) for place in places], [True] * 5 + [False, True])
        self.assertEqual(self.request("/sub/not-a-token")[0], 404)

    def test_foreign_pages_and_hosts_are_turned_away(self):
        code = self.new_code()
        cases = [
            ("a form from another site", "/approve", f"code={code}".encode(), {"Origin": "http://example.org"}, 403),
            ("a form posted to the controls", "/control/approve", json.dumps({"code": code}).encode(),
             {"Content-Type": "application/x-www-form-urlencoded"}, 415),
            ("another host name", "/approve", f"code={code}".encode(), {"Host": "rebound.example:80"}, 421),
        ]
        for name, path, body, headers, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.request(path, body, headers)[0], expected)
        self.assertEqual(json.loads(self.backend("/link/status", {"code": code})[1])["status"], "wait")

    def test_the_command_line_scripts_failures(self):
        self.assertEqual(self.command("set", "backend=error").returncode, 0)
        status, body = self.backend("/start", {})
        self.assertEqual(status, 502)
        self.assertTrue(body.startswith("<html>"))
        self.assertEqual(self.command("set", "backend=refuse").returncode, 0)
        self.assertEqual(json.loads(self.backend("/link/request", {})[1])["status"], "limit")
        self.assertEqual(self.command("set", "backend=ok", "subscription_delay=0").returncode, 0)
        self.assertNotEqual(self.command("set", "backend=down").returncode, 0)
        self.assertNotEqual(self.command("approve", "000000x").returncode, 0)
        self.assertEqual(self.backend("/link/request", {})[0], 200)

    def test_a_second_provider_on_the_taken_port_leaves_the_first_one_s_address(self):
        address = (self.state / "provider.json").read_text()
        second = subprocess.run(["/usr/bin/python3", PROVIDER, "serve", "--state", str(self.state),
                                 "--port", str(json.loads(address)["port"]), "--xray", XRAY], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(second.returncode, 0)
        self.assertIn("провайдер не запустился", second.stderr)
        self.assertEqual((self.state / "provider.json").read_text(), address)
        self.assertEqual(self.command("status").returncode, 0)


class ProviderEndsTest(unittest.TestCase):
    def test_the_servers_end_with_the_provider(self):
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=how.name), tempfile.TemporaryDirectory() as folder:
                state = Path(folder)
                process = subprocess.Popen(["/usr/bin/python3", PROVIDER, "serve", "--state", folder, "--port", "0",
                                            "--xray", XRAY],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertTrue(wait_for(lambda: (state / "provider.json").exists(), 30))
                servers = [int(child) for task in Path(f"/proc/{process.pid}/task").glob("*")
                           for child in (task / "children").read_text().split()]
                self.assertEqual(len(servers), 5)
                process.send_signal(how)
                process.wait(15)
                self.assertTrue(wait_for(lambda: not any(alive(pid) for pid in servers), 15))
                self.assertEqual((state / "provider.json").exists(), how == signal.SIGKILL)


if __name__ == "__main__":
    PROVIDER = os.path.join(sys.argv.pop(1), "provider", "provider.py")
    XRAY = sys.argv.pop(1)
    unittest.main()
