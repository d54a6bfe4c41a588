"""The account side of the provider: join codes waiting for the phone, the devices linked to the
demo subscription, the backend's four answers and the controls that script failures."""

import base64
import collections
import dataclasses
import datetime
import json
import os
import secrets
import threading
import time
import uuid
from pathlib import Path

CODE_TTL = 300                   # seconds a join code stays valid
SUBSCRIPTION_NAME = "Демо"
USERNAME = "demo"
DAYS_LEFT = 30
ROUTING_VERSION = 1
BACKEND_MODES = ("ok", "error", "refuse")

# Rules in the backend's own shape: ids, remarks and switches that zarn strips before the core
# sees them, Russian services sent directly while zarn's switch is on, QUIC kept off the proxy.
ROUTING = {
    "version": ROUTING_VERSION,
    "settings": {"domain_strategy": "IPIfNonMatch", "direct_dns": ["77.88.8.8", "77.88.8.1"]},
    "ru_direct": [
        {"id": 1, "remarks": "Российские сервисы напрямую", "enabled": True, "locked": True,
         "outboundTag": "direct",
         "domain": ["domain:gosuslugi.ru", "domain:nalog.gov.ru", "domain:sberbank.ru", "domain:tbank.ru",
                    "domain:ozon.ru", "domain:wildberries.ru", "domain:cdek.ru", "domain:yandex.ru",
                    "domain:vk.com", "geosite:category-gov-ru", "geosite:category-bank-ru"]},
        {"id": 2, "remarks": "Российские адреса напрямую", "enabled": True, "outboundTag": "direct",
         "ip": ["geoip:ru"]},
    ],
    "common": [
        {"id": 3, "remarks": "QUIC не через прокси", "enabled": True, "outboundTag": "block",
         "network": "udp", "port": "443"},
        {"id": 4, "remarks": "Выключенное правило", "enabled": False, "outboundTag": "block",
         "domain": ["domain:example.org"]},
    ],
}

BAD_GATEWAY = "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n"


@dataclasses.dataclass
class PendingCode:
    device: str
    model: str
    expires: float               # time.monotonic()
    approved: bool = False


def write_atomically(path, text):
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_text(text)
    os.replace(temporary, path)


class Accounts:
    """All of it under one lock; nothing slow runs while the lock is held."""

    def __init__(self, state_dir):
        self.path = Path(state_dir) / "accounts.json"
        self.lock = threading.Lock()
        self.codes = {}
        self.calls = collections.Counter()
        self.backend_mode = "ok"
        self.subscription_delay = 0.0
        if self.path.exists():
            self.saved = json.loads(self.path.read_text())
        else:
            # One demo account: its credentials are what the servers accept.
            self.saved = {"user_id": str(uuid.uuid4()), "password": secrets.token_hex(16),
                          "reality_key": base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode(),
                          "devices": {}}
            self._save()

    def _save(self):
        write_atomically(self.path, json.dumps(self.saved, ensure_ascii=False, indent=2))

    # What the phone does.

    def approve(self, code):
        """Links the device that asked for the code; an error text, or None."""
        with self.lock:
            pending = self.codes.get(code)
            if pending is None:
                return "нет такого кода"
            if time.monotonic() >= pending.expires:
                return "код истёк"
            pending.approved = True
            self._link(pending.device)
        return None

    def link(self, device):
        with self.lock:
            self._link(device)

    def _link(self, device):
        if device not in self.saved["devices"]:
            self.saved["devices"][device] = {
                "token": secrets.token_urlsafe(18),
                "linked": datetime.datetime.now().strftime("%Y-%m-%d %H:%M")}
            self._save()

    # The backend's answers: (HTTP status, JSON object).

    def record_call(self, name):
        """Counts a backend request; the backend mode it meets."""
        with self.lock:
            self.calls[name] += 1
            return self.backend_mode

    def request_code(self, body):
        device = body.get("android_id", "")
        if not device:
            return 400, {"status": "error", "message": "нет android_id"}
        with self.lock:
            self._forget_expired()
            code = f"{secrets.randbelow(1_000_000):06d}"
            while code in self.codes:
                code = f"{secrets.randbelow(1_000_000):06d}"
            model = " ".join(part for part in (body.get("device_brand", ""), body.get("device_model", "")) if part)
            self.codes[code] = PendingCode(device, model, time.monotonic() + CODE_TTL)
        return 200, {"status": "ok", "code": code, "ttl_seconds": CODE_TTL}

    def link_status(self, body, base_url):
        code = body.get("code", "")
        with self.lock:
            pending = self.codes.get(code)
            if pending is None or time.monotonic() >= pending.expires:
                return 200, self._not_linked("expired", "код истёк или не выдавался")
            if not pending.approved:
                return 200, self._not_linked("wait", "код ещё не подтверждён")
            return 200, self._linked(pending.device, base_url)

    def start(self, body, base_url):
        device = body.get("android_id", "")
        with self.lock:
            if device in self.saved["devices"]:
                return 200, self._linked(device, base_url)
        return 200, self._not_linked("not_linked", "устройство не привязано")

    def _linked(self, device, base_url):
        token = self.saved["devices"][device]["token"]
        return {"status": "ok", "subscription_url": f"{base_url}/sub/{token}",
                "subscription_name": SUBSCRIPTION_NAME, "username": USERNAME, "days_left": DAYS_LEFT,
                "routing_version": ROUTING_VERSION, "message": ""}

    @staticmethod
    def _not_linked(status, message):
        return {"status": status, "subscription_url": "", "subscription_name": "", "username": "",
                "days_left": None, "routing_version": ROUTING_VERSION, "message": message}

    def has_token(self, token):
        with self.lock:
            return any(d["token"] == token for d in self.saved["devices"].values())

    def _forget_expired(self):
        now = time.monotonic()
        for code in [c for c, p in self.codes.items() if now >= p.expires]:
            del self.codes[code]

    # The controls and what the page and the status show.

    def configure(self, backend=None, subscription_delay=None):
        """An error text, or None."""
        if backend is not None and backend not in BACKEND_MODES:
            return f"backend: одно из {', '.join(BACKEND_MODES)}"
        if subscription_delay is not None:
            try:
                subscription_delay = float(subscription_delay)
            except (TypeError, ValueError):
                return "subscription_delay: число секунд"
            if not 0 <= subscription_delay <= 600:
                return "subscription_delay: от 0 до 600 секунд"
        with self.lock:
            if backend is not None:
                self.backend_mode = backend
            if subscription_delay is not None:
                self.subscription_delay = subscription_delay
        return None

    def snapshot(self):
        with self.lock:
            now = time.monotonic()
            pending = [{"code": code, "device": p.device, "model": p.model, "seconds": int(p.expires - now)}
                       for code, p in self.codes.items() if not p.approved and now < p.expires]
            devices = [{"device": device, "linked": d["linked"], "token": d["token"]}
                       for device, d in self.saved["devices"].items()]
            return {"pending": pending, "devices": devices, "calls": dict(self.calls),
                    "backend": self.backend_mode, "subscription_delay": self.subscription_delay}
