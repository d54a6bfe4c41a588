"""The demo subscription's proxy servers: real servers on loopback that the provider starts and
stops itself (zarn's own core, Xray-core built for Linux, serving VLESS and Trojan over each
transport), one that never answers, and one REALITY server that exists only as a link. Each has
an address of its own in 127.0.0.0/8, on which Linux answers as on 127.0.0.1, so that pings,
which follow a server's address, stay each server's own. They go out directly, so traffic carried
through them reaches the internet when the machine has it."""

import ctypes
import dataclasses
import json
import signal
import socket
import subprocess
import time
import urllib.parse
from pathlib import Path

OPENSSL = "/usr/bin/openssl"

TLS_NAME = "localhost"       # the self-signed certificate's name; links allow it as insecure
WS_PATH = "/ws"
GRPC_SERVICE = "zarn.Tunnel"
VISION = "xtls-rprx-vision"
START_LIMIT = 20.0           # seconds for a server to listen
STOP_LIMIT = 5.0             # seconds between SIGTERM and SIGKILL


@dataclasses.dataclass
class DemoServer:
    slug: str                # its files in the state folder: servers/SLUG.*
    remark: str              # the share link's fragment, as a subscription writes it
    protocol: str            # vless | trojan
    network: str             # tcp | ws | grpc
    security: str            # none | tls | reality
    runs: str                # xray | silent (a port that refuses) | borrowed (answered by another's server)
    flow: str = ""           # VLESS only: xtls-rprx-vision
    host: str = ""           # its own loopback address
    port: int = 0
    process: subprocess.Popen | None = None
    holder: socket.socket | None = None

    def state(self):
        if self.runs == "silent":
            return "не отвечает"
        if self.runs == "borrowed":
            return "только ссылка"
        return "работает" if self.process and self.process.poll() is None else "остановлен"


def demo_servers():
    servers = [
        DemoServer("amsterdam", "Амстердам", "vless", "tcp", "none", "xray"),
        DemoServer("frankfurt", "Франкфурт", "vless", "ws", "tls", "xray"),
        # Subscriptions often tag a remark with the account's label; zarn drops it.
        DemoServer("stockholm", "Стокгольм (demo_account)", "trojan", "tcp", "tls", "xray"),
        DemoServer("vienna", "Вена", "vless", "grpc", "tls", "xray"),
        DemoServer("riga", "Рига", "vless", "tcp", "tls", "xray", flow=VISION),
        DemoServer("helsinki", "Хельсинки", "vless", "tcp", "none", "silent"),
        # A TLS port answers its probe; zarn refuses REALITY before it would connect.
        DemoServer("warsaw", "Варшава", "vless", "tcp", "reality", "borrowed"),
    ]
    for number, server in enumerate(servers, start=11):
        server.host = f"127.0.0.{number}"
    return servers


@dataclasses.dataclass
class Credentials:
    user_id: str             # VLESS user id
    password: str            # Trojan password
    reality_key: str         # REALITY public key, base64url


def share_link(server, credentials):
    params = {"type": server.network, "security": server.security}
    secret = credentials.password if server.protocol == "trojan" else credentials.user_id
    if server.network == "ws":
        params.update(path=WS_PATH, host=TLS_NAME)
    if server.network == "grpc":
        # zarn reads a gRPC service name from path; links commonly name it serviceName as well.
        params.update(path=GRPC_SERVICE, serviceName=GRPC_SERVICE)
    if server.security == "tls":
        params.update(sni=TLS_NAME, allowInsecure="1")
    if server.flow:
        params.update(flow=server.flow)
    if server.security == "reality":
        params.update(sni=TLS_NAME, fp="chrome", pbk=credentials.reality_key, sid="6ba85179e30d4fc2",
                      flow="xtls-rprx-vision")
    query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    return (f"{server.protocol}://{urllib.parse.quote(secret, safe='')}@{server.host}:{server.port}?{query}"
            f"#{urllib.parse.quote(server.remark)}")


def make_certificate(folder):
    subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-keyout", str(folder / "key.pem"), "-out", str(folder / "cert.pem"),
                    "-subj", f"/CN={TLS_NAME}", "-addext", f"subjectAltName=DNS:{TLS_NAME}"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def listens(host, port):
    try:
        socket.create_connection((host, port), timeout=0.3).close()
        return True
    except OSError:
        return False


def _die_with_parent():
    # Runs in the child before exec: a provider killed outright takes its servers with it. The
    # signal follows the thread that started the child, so servers are started from the main thread.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Servers:
    """Starts the demo servers in state/servers and stops exactly the processes it started."""

    def __init__(self, state_dir, credentials, fallback_port, xray):
        self.folder = Path(state_dir) / "servers"
        self.xray = xray
        self.credentials = credentials
        self.fallback_port = fallback_port
        self.list = demo_servers()

    def log_of(self, server):
        """The file where the server records each destination it carries traffic to."""
        return self.folder / f"{server.slug}.log"

    def link(self, server):
        return share_link(server, self.credentials)

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        make_certificate(self.folder)
        for server in self.list:
            if server.runs == "silent":
                # Bound but never listening: every connection is refused while the provider runs.
                server.holder = socket.socket()
                server.holder.bind((server.host, 0))
                server.port = server.holder.getsockname()[1]
            else:
                server.port = free_port(server.host)
        for server in self.list:
            if server.runs == "xray":
                self._launch(server)
        for server in self.list:
            if server.process:
                self._wait_listening(server)

    def _launch(self, server):
        config = self.folder / f"{server.slug}.json"
        log = self.log_of(server)
        log.write_text("")
        config.write_text(json.dumps(self._config(server, log), indent=2))
        command = [self.xray, "run", "-c", str(config)]
        output = open(self.folder / f"{server.slug}.out", "wb")
        with output:
            server.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                              stderr=subprocess.STDOUT, start_new_session=True,
                                              preexec_fn=_die_with_parent)

    def _answered_by(self, server):
        """The servers whose address the server's process listens on: its own, and the borrowed
        ones if it is the first TLS server, so that their probe meets a real TLS port."""
        lender = next(s for s in self.list if s.runs == "xray" and s.security == "tls")
        return [server] + ([s for s in self.list if s.runs == "borrowed"] if server is lender else [])

    def _config(self, server, log):
        stream = {"network": server.network}
        if server.network == "ws":
            stream["wsSettings"] = {"path": WS_PATH}
        if server.network == "grpc":
            stream["grpcSettings"] = {"serviceName": GRPC_SERVICE}
        if server.security == "tls":
            stream["security"] = "tls"
            stream["tlsSettings"] = {"certificates": [{"certificateFile": str(self.folder / "cert.pem"),
                                                       "keyFile": str(self.folder / "key.pem")}]}
        if server.protocol == "trojan":
            # Streams without the password go to a web server, as a real Trojan server's do: ours.
            settings = {"clients": [{"password": self.credentials.password}],
                        "fallbacks": [{"dest": self.fallback_port}]}
        else:
            client = {"id": self.credentials.user_id}
            if server.flow:
                client["flow"] = server.flow
            settings = {"clients": [client], "decryption": "none"}
        return {"log": {"loglevel": "warning", "access": str(log)},
                "inbounds": [{"listen": s.host, "port": s.port, "protocol": server.protocol,
                              "settings": settings, "streamSettings": stream} for s in self._answered_by(server)],
                "outbounds": [{"protocol": "freedom"}]}

    def _wait_listening(self, server):
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if server.process.poll() is not None:
                break
            if all(listens(s.host, s.port) for s in self._answered_by(server)):
                return
            time.sleep(0.05)
        output = (self.folder / f"{server.slug}.out").read_text(errors="replace")
        raise RuntimeError(f"сервер {server.slug} не запустился: {output.strip()[-500:]}")

    def stop(self):
        for server in self.list:
            if server.process and server.process.poll() is None:
                server.process.terminate()
        for server in self.list:
            if server.process:
                try:
                    server.process.wait(STOP_LIMIT)
                except subprocess.TimeoutExpired:
                    server.process.kill()
                    server.process.wait()
            if server.holder:
                server.holder.close()
                server.holder = None
