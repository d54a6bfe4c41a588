#!/usr/bin/python3
"""A local subscription provider for zarn: the account backend, the subscription documents, the
phone's part of a sign-in and real proxy servers, all on loopback, with no outside service.

    provider.py serve --xray XRAY [--port 48714]
                                            runs it until SIGTERM or Ctrl-C; prints where its page is
    provider.py approve CODE                the phone approves a join code
    provider.py link DEVICE_ID              the phone links a device without a code
    provider.py set backend=ok|error|refuse subscription_delay=SECONDS
    provider.py status                      pending codes, devices, servers and request counts as JSON

Every command takes --state DIR, the provider's own folder (default
$XDG_STATE_HOME/zarn-provider, else ~/.local/state/zarn-provider). The commands other than serve
talk to the running provider whose address serve wrote there.

The backend answers under /derozediz; build zarn with -DZARN_BACKEND_URL=http://127.0.0.1:PORT/derozediz.
The proxy servers run on XRAY, the core that a Linux build of zarn builds (BUILD/core/xray/xray.exe).
"""

import argparse
import base64
import http.server
import json
import os
import signal
import sys
import threading
import urllib.parse
import urllib.request
from pathlib import Path

from accounts import Accounts, BAD_GATEWAY, ROUTING, write_atomically
from page import message, render
from servers import Credentials, Servers

DEFAULT_PORT = 48714
BACKEND = "/derozediz"
BODY_LIMIT = 64 * 1024
REFUSAL = {"status": "limit", "message": "слишком много запросов, попробуйте позже"}


def default_state():
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, "zarn-provider")


class Provider(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, accounts):
        super().__init__(("127.0.0.1", port), Handler)
        self.port = self.server_address[1]
        self.base_url = f"http://127.0.0.1:{self.port}"
        self.accounts = accounts
        self.servers = None
        self.stopping = threading.Event()
        self.hosts = {f"127.0.0.1:{self.port}", f"localhost:{self.port}"}
        self.origins = {f"http://{host}" for host in self.hosts}

    def status(self):
        status = self.accounts.snapshot()
        status["page"] = self.base_url + "/"
        status["servers"] = [{"slug": s.slug, "remark": s.remark, "protocol": s.protocol, "network": s.network,
                              "security": s.security, "flow": s.flow, "host": s.host, "port": s.port, "state": s.state(),
                              "log": str(self.servers.log_of(s)) if s.process else ""}
                             for s in self.servers.list]
        return status

    def subscription(self):
        text = "".join(self.servers.link(s) + "\n" for s in self.servers.list)
        # As subscription hosts usually serve it: the whole document in Base64.
        return base64.b64encode(text.encode()).decode()


class Handler(http.server.BaseHTTPRequestHandler):
    server: Provider
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def _dispatch(self, method):
        if self.headers.get("Host") not in self.server.hosts:
            return self._reject(421, "неизвестный адрес")
        path = urllib.parse.urlsplit(self.path).path
        if method == "POST" and self.headers.get("Origin", self.server.base_url) not in self.server.origins:
            return self._reject(403, "чужой источник")
        route = ROUTES.get((method, path))
        if route is None and method == "GET" and path.startswith("/sub/"):
            route = Handler.subscription
        if route is None:
            return self._reject(404, "нет такого адреса")
        route(self)

    def _reject(self, code, text):
        self.close_connection = True  # a body it did not read must not pass for the next request
        self._send(code, "text/plain; charset=utf-8", text + "\n")

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > BODY_LIMIT:
            self.close_connection = True
        return self.rfile.read(min(length, BODY_LIMIT))

    def _json_body(self):
        try:
            body = json.loads(self._body() or b"null")
        except ValueError:
            return None
        return body if isinstance(body, dict) else None

    def _send(self, code, kind, text, headers=()):
        data = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def _send_json(self, code, value):
        self._send(code, "application/json", json.dumps(value, ensure_ascii=False))

    # The account backend.

    def _backend(self, answer):
        name = urllib.parse.urlsplit(self.path).path.removeprefix(BACKEND)
        mode = self.server.accounts.record_call(name)
        body = self._json_body() if self.command == "POST" else None
        if mode == "error":
            return self._send(502, "text/html", BAD_GATEWAY)
        if self.command == "GET":
            return self._send_json(*answer(None))
        if body is None:
            return self._send_json(400, {"status": "error", "message": "тело запроса не объект JSON"})
        if mode == "refuse" and name == "/api/v1/link/request":
            return self._send_json(200, REFUSAL)
        self._send_json(*answer(body))

    def request_code(self):
        self._backend(self.server.accounts.request_code)

    def link_status(self):
        self._backend(lambda body: self.server.accounts.link_status(body, self.server.base_url))

    def start(self):
        self._backend(lambda body: self.server.accounts.start(body, self.server.base_url))

    def routing(self):
        self._backend(lambda _: (200, ROUTING))

    def subscription(self):
        accounts = self.server.accounts
        accounts.record_call("/sub")
        token = urllib.parse.urlsplit(self.path).path.removeprefix("/sub/")
        if not accounts.has_token(token):
            return self._send(404, "text/plain; charset=utf-8", "нет такой подписки\n")
        self.server.stopping.wait(accounts.snapshot()["subscription_delay"])
        self._send(200, "text/plain; charset=utf-8", self.server.subscription())

    # The page.

    def page(self):
        self._send(200, "text/html; charset=utf-8", render(self.server.accounts.snapshot(), self.server.servers.list))

    def _form(self):
        fields = urllib.parse.parse_qs(self._body().decode(errors="replace"))
        return {name: values[0].strip() for name, values in fields.items()}

    def _back_to_page(self, title, error):
        if error:
            return self._send(400, "text/html; charset=utf-8", message(title, error))
        self._send(303, "text/plain; charset=utf-8", "", headers=[("Location", "/")])

    def approve_form(self):
        self._back_to_page("Код не подтверждён", self.server.accounts.approve(self._form().get("code", "")))

    def settings_form(self):
        form = self._form()
        self._back_to_page("Не применилось", self.server.accounts.configure(
            backend=form.get("backend"), subscription_delay=form.get("subscription_delay")))

    # The controls of the command line and of tests. JSON only, which a foreign page's form cannot send.

    def _control(self, act):
        if self.headers.get("Content-Type", "").split(";")[0] != "application/json":
            return self._send_json(415, {"ok": False, "error": "нужен application/json"})
        body = self._json_body()
        error = "тело запроса не объект JSON" if body is None else act(body)
        self._send_json(200, {"ok": True} if error is None else {"ok": False, "error": error})

    def control_status(self):
        self._send_json(200, self.server.status())

    def control_approve(self):
        self._control(lambda body: self.server.accounts.approve(str(body.get("code", ""))))

    def control_link(self):
        def link(body):
            device = str(body.get("device", ""))
            if not device:
                return "нет device"
            self.server.accounts.link(device)
            return None
        self._control(link)

    def control_set(self):
        self._control(lambda body: self.server.accounts.configure(
            backend=body.get("backend"), subscription_delay=body.get("subscription_delay")))


ROUTES = {
    ("GET", "/"): Handler.page,
    ("POST", "/approve"): Handler.approve_form,
    ("POST", "/settings"): Handler.settings_form,
    ("POST", BACKEND + "/api/v1/link/request"): Handler.request_code,
    ("POST", BACKEND + "/api/v1/link/status"): Handler.link_status,
    ("POST", BACKEND + "/api/v1/start"): Handler.start,
    ("GET", BACKEND + "/api/v1/routing"): Handler.routing,
    ("GET", "/control/status"): Handler.control_status,
    ("POST", "/control/approve"): Handler.control_approve,
    ("POST", "/control/link"): Handler.control_link,
    ("POST", "/control/set"): Handler.control_set,
}


def serve(args):
    state = Path(args.state)
    state.mkdir(parents=True, exist_ok=True)
    address_file = state / "provider.json"
    accounts = Accounts(state)
    try:
        provider = Provider(args.port, accounts)  # first, so that a taken port fails at once
    except OSError as error:
        # The address there may be that of the provider holding the port: it stays.
        sys.exit(f"провайдер не запустился: 127.0.0.1:{args.port}: {error.strerror}")
    address_file.unlink(missing_ok=True)  # one left by a provider that was killed
    saved = accounts.saved
    provider.servers = Servers(state, Credentials(saved["user_id"], saved["password"], saved["reality_key"]),
                               fallback_port=provider.port, xray=args.xray)
    stop = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: stop.set())
    thread = None
    try:
        provider.servers.start()
        thread = threading.Thread(target=provider.serve_forever, daemon=True)
        thread.start()
        write_atomically(address_file, json.dumps({"pid": os.getpid(), "port": provider.port}))
        print(f"Страница провайдера: {provider.base_url}/", flush=True)
        print(f"Бэкенд для zarn: {provider.base_url}{BACKEND}", flush=True)
        print(f"Данные провайдера: {state}", flush=True)
        stop.wait()
    except (OSError, RuntimeError) as error:
        print(f"провайдер не запустился: {error}", file=sys.stderr)
        return 1
    finally:
        address_file.unlink(missing_ok=True)
        provider.stopping.set()
        if thread:
            provider.shutdown()
        provider.server_close()
        provider.servers.stop()
    return 0


def call(args, path, body=None):
    """A request to the running provider; its JSON answer."""
    try:
        port = json.loads((Path(args.state) / "provider.json").read_text())["port"]
    except (OSError, ValueError, KeyError):
        sys.exit(f"провайдер не запущен: нет адреса в {args.state}")
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}")
    if body is not None:
        request.data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())
    except (OSError, ValueError) as error:
        sys.exit(f"провайдер не ответил: {error}")


def command_result(answer):
    if not answer.get("ok"):
        print(answer.get("error", "не вышло"), file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description="Локальный провайдер подписки для zarn.")
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--state", default=default_state(), help="папка провайдера")
    commands = parser.add_subparsers(dest="command", required=True)
    serve_parser = commands.add_parser("serve", parents=[common], help="запустить провайдер")
    serve_parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    serve_parser.add_argument("--xray", required=True, help="ядро Xray для серверов (сборка zarn для Linux)")
    commands.add_parser("approve", parents=[common], help="подтвердить код входа").add_argument("code")
    commands.add_parser("link", parents=[common], help="привязать устройство без кода").add_argument("device")
    commands.add_parser("set", parents=[common], help="сбои: backend=ok|error|refuse subscription_delay=СЕКУНДЫ"
                        ).add_argument("settings", nargs="+", metavar="KEY=VALUE")
    commands.add_parser("status", parents=[common], help="состояние провайдера в JSON")
    args = parser.parse_args()

    if args.command == "serve":
        return serve(args)
    if args.command == "approve":
        return command_result(call(args, "/control/approve", {"code": args.code}))
    if args.command == "link":
        return command_result(call(args, "/control/link", {"device": args.device}))
    if args.command == "set":
        settings = dict(item.partition("=")[::2] for item in args.settings)
        unknown = set(settings) - {"backend", "subscription_delay"}
        if unknown:
            parser.error(f"неизвестные настройки: {', '.join(sorted(unknown))}")
        return command_result(call(args, "/control/set", settings))
    json.dump(call(args, "/control/status"), sys.stdout, ensure_ascii=False, indent=2)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
