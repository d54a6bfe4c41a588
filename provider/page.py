"""The provider's own page: the phone's part of a sign-in (pending join codes, each with a button
that approves it), the linked devices, the demo servers and the switches that script failures.
Plain HTML with forms, reloaded every few seconds; every value is escaped."""

from html import escape

from accounts import BACKEND_MODES, DAYS_LEFT, SUBSCRIPTION_NAME

MODE_NAMES = {"ok": "отвечает", "error": "ошибка 502 с HTML вместо JSON", "refuse": "отказывает в коде"}
SECURITY_NAMES = {"none": "без шифрования", "tls": "TLS", "reality": "REALITY"}

STYLE = """
:root { --ink: #1d2430; --muted: #6b7280; --line: #e5e7eb; --accent: #2563eb; --card: #ffffff; --back: #f4f6f9; }
body { margin: 0; font: 15px/1.45 system-ui, sans-serif; color: var(--ink); background: var(--back); }
main { max-width: 760px; margin: 0 auto; padding: 24px 16px 48px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 0 0 10px; }
section { background: var(--card); border: 1px solid var(--line); border-radius: 10px; padding: 16px; margin-top: 16px; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 6px 8px; border-top: 1px solid var(--line); vertical-align: middle; }
th { color: var(--muted); font-weight: 500; border-top: none; }
.muted { color: var(--muted); }
.code { font: 600 22px/1 ui-monospace, monospace; letter-spacing: 2px; }
button { font: inherit; padding: 6px 14px; border: 0; border-radius: 6px; background: var(--accent); color: #fff; cursor: pointer; }
input, select { font: inherit; padding: 5px 8px; }
"""


def _rows(items, cells, empty, columns):
    if not items:
        return f'<tr><td colspan="{columns}" class="muted">{escape(empty)}</td></tr>'
    return "\n".join("<tr>" + "".join(f"<td>{cell}</td>" for cell in cells(item)) + "</tr>" for item in items)


def render(snapshot, servers):
    pending = _rows(snapshot["pending"], lambda p: [
        f'<span class="code">{escape(p["code"])}</span>',
        f'{escape(p["model"] or "устройство")}<br><span class="muted">{escape(p["device"])}</span>',
        f'{p["seconds"] // 60}:{p["seconds"] % 60:02d}',
        f'<form method="post" action="/approve"><input type="hidden" name="code" value="{escape(p["code"])}">'
        f'<button>Подтвердить</button></form>',
    ], "Кодов нет. Нажмите «Показать код» в zarn: код появится здесь.", 4)
    devices = _rows(snapshot["devices"], lambda d: [
        escape(d["device"]), escape(SUBSCRIPTION_NAME), escape(d["linked"]),
    ], "Пока ни одного.", 3)
    server_rows = _rows(servers, lambda s: [
        escape(s.remark), escape(", ".join(filter(None, [s.protocol, s.network, SECURITY_NAMES.get(s.security, s.security), s.flow]))),
        f"{s.host}:{s.port}", escape(s.state()),
    ], "", 4)
    modes = "".join(f'<option value="{m}"{" selected" if m == snapshot["backend"] else ""}>{escape(MODE_NAMES[m])}</option>'
                    for m in BACKEND_MODES)
    return f"""<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<title>Провайдер zarn</title>
<style>{STYLE}</style>
</head>
<body>
<main>
<h1>Добавить устройство</h1>
<p class="muted">Это часть телефона: подписка «{escape(SUBSCRIPTION_NAME)}» на {DAYS_LEFT} дней уже здесь.
Подтвердите код, который показывает zarn, и компьютер получит подписку.</p>

<section id="codes">
<h2>Коды входа</h2>
<table>
<tr><th>Код</th><th>Устройство</th><th>Осталось</th><th></th></tr>
{pending}
</table>
<form method="post" action="/approve" style="margin-top:12px">
<input name="code" inputmode="numeric" autocomplete="off" placeholder="Код с экрана" aria-label="Код с экрана">
<button>Подтвердить</button>
</form>
</section>

<section id="devices">
<h2>Привязанные устройства</h2>
<table>
<tr><th>Устройство</th><th>Подписка</th><th>Привязано</th></tr>
{devices}
</table>
</section>

<section id="servers">
<h2>Серверы подписки</h2>
<table>
<tr><th>Название</th><th>Протокол</th><th>Адрес</th><th>Состояние</th></tr>
{server_rows}
</table>
</section>

<section id="failures">
<h2>Сбои</h2>
<form method="post" action="/settings">
<label>Бэкенд <select name="backend">{modes}</select></label>
<label>Задержка подписки, с <input name="subscription_delay" type="number" min="0" max="600" step="1"
 value="{snapshot["subscription_delay"]:g}" style="width:5em"></label>
<button>Применить</button>
</form>
</section>
</main>
<script>
// New codes show up by themselves; not while the user is typing into a field.
setInterval(() => {{ if (!document.activeElement.matches("input, select")) location.reload(); }}, 3000);
</script>
</body>
</html>
"""


def message(title, text):
    return f"""<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>{escape(title)}</title><style>{STYLE}</style></head>
<body><main><h1>{escape(title)}</h1><p>{escape(text)}</p><p><a href="/">Назад</a></p></main></body></html>
"""
