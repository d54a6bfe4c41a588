'use strict';
// The program keeps all state; this script polls it once a second, draws it, and turns each
// user action into one request. A render writes to the page only where something differs, so
// hover and focus survive and a click never lands on a row that was just replaced.

const FALLBACK_ERROR = 'программа не отвечает';
const POLL_PERIOD = 1000;    // ms between one state answer and the next request
const LOG_LINES_SHOWN = 12;

let current = null;       // the last rendered state document
let lastNotice = '';      // the notice of the last document rendered on the application screen
const rows = new Map();   // tag → row element, exactly the rows in the list box
let noticeTimer = 0;
let closed = false;

const ui = {};
for (const id of ['login', 'app', 'login-empty', 'login-code', 'qr', 'digits', 'expires', 'power', 'timer',
                  'home-status', 'home-sub', 'servers', 'panel-title', 'panel-sub', 'panel-btn', 'ru-card',
                  'ru-switch', 'version', 'ports', 'log-path', 'log', 'notice']) {
  ui[id] = document.getElementById(id);
}

// Helpers that read the state document defensively: a field of another type reads as absent.
function text(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function whole(value) {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0;
  return n > 0 ? n : 0;
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function two(n) {
  return String(n).padStart(2, '0');
}

function clock(seconds) {
  const s = whole(seconds);
  return two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
}

function plural(n, one, few, many) {
  const last = n % 10, lastTwo = n % 100;
  if (last === 1 && lastTwo !== 11) return one;
  if (last >= 2 && last <= 4 && (lastTwo < 10 || lastTwo >= 20)) return few;
  return many;
}

// Longer notices carry the cause of a failure, so they stay longer.
function noticeDuration(message) {
  return Math.min(9000, 2600 + 40 * message.length);
}

function setText(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

function setClass(element, name, on) {
  if (element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

function setDisabled(element, disabled) {
  if (element.disabled !== disabled) element.disabled = disabled;
}

async function call(path) {
  try {
    const answer = await (await fetch(path)).json();
    if (isObject(answer)) return answer;
  } catch (e) {
    // fall through to the fallback answer
  }
  return {ok: false, error: FALLBACK_ERROR};
}

async function poll() {
  if (closed) return;
  try {
    const state = await call('/api/state');
    if (!closed && text(state.version) !== '') render(state);
  } finally {
    if (!closed) setTimeout(poll, POLL_PERIOD);
  }
}

function render(state) {
  current = state;
  const authorized = state.authorized === true;
  setClass(ui.login, 'hidden', authorized);
  setClass(ui.app, 'hidden', !authorized);
  if (!authorized) {
    renderLogin(state.login);
    return;
  }

  const connected = state.connected === true;
  const busy = text(state.busy);
  const status = busy !== '' ? busy : connected ? 'Подключено' : 'Не подключено';
  setClass(ui.power, 'on', connected);
  setText(ui.timer, clock(state.seconds));
  setText(ui['home-status'], status);
  const days = state.days_left;
  setText(ui['home-sub'], typeof days === 'number' && Number.isFinite(days)
    ? 'Подписка: осталось ' + days + ' ' + plural(days, 'день', 'дня', 'дней') : '');

  renderServers(Array.isArray(state.servers) ? state.servers : [], text(state.selected));
  setText(ui['panel-title'], status);
  setText(ui['panel-sub'], connected && busy === ''
    ? 'Весь трафик идёт через выбранный сервер · ' + clock(state.seconds) : '');
  setText(ui['panel-btn'], connected ? 'Отключить' : 'Подключить');
  setDisabled(ui['panel-btn'], busy !== '');
  setDisabled(ui.power, busy !== '');

  const ruDirect = state.ru_direct === true;
  setClass(ui['ru-switch'], 'on', ruDirect);
  if (ui['ru-card'].getAttribute('aria-checked') !== String(ruDirect)) {
    ui['ru-card'].setAttribute('aria-checked', String(ruDirect));
  }
  setText(ui.version, text(state.version));
  const ports = Array.isArray(state.proxy_ports) ? state.proxy_ports : [];
  setText(ui.ports, 'SOCKS ' + text(ports[0]) + ', HTTP ' + text(ports[1]));

  const notice = text(state.notice);
  if (notice !== '' && notice !== lastNotice) showNotice(notice);
  lastNotice = notice;
}

function renderLogin(login) {
  const code = isObject(login) ? text(login.code) : '';
  setClass(ui['login-code'], 'hidden', code === '');
  setClass(ui['login-empty'], 'hidden', code !== '');
  if (code === '') return;

  const image = text(login.qr);
  if (ui.qr.getAttribute('src') !== image) ui.qr.setAttribute('src', image);
  setText(ui.digits, code.slice(0, 3) + ' ' + code.slice(3));
  const left = whole(login.seconds);
  setText(ui.expires, left > 0
    ? 'Действует ещё ' + Math.floor(left / 60) + ':' + two(left % 60) : 'Код истёк — получите новый');
}

function renderServers(list, selected) {
  const box = ui.servers;
  const seen = new Set();
  const servers = list.filter(server => {
    if (!isObject(server) || seen.has(text(server.tag))) return false;
    seen.add(text(server.tag));
    return true;
  });
  const first = box.firstElementChild;
  const showsEmpty = first !== null && first.classList.contains('empty');

  if (servers.length === 0) {
    if (!(showsEmpty && box.childElementCount === 1)) {
      const line = document.createElement('div');
      line.className = 'muted empty';
      line.textContent = 'Серверов пока нет';
      box.replaceChildren(line);
      rows.clear();
    }
    return;
  }
  if (showsEmpty) {
    box.replaceChildren();
    rows.clear();
  }

  servers.forEach((server, i) => {
    const tag = text(server.tag);
    let row = rows.get(tag);
    if (!row) {
      row = buildRow(tag);
      rows.set(tag, row);
    }
    const here = box.children[i] || null;
    if (here !== row) box.insertBefore(row, here);
    updateRow(row, server, selected);
  });
  for (const [tag, row] of rows) {
    if (!seen.has(tag)) {
      row.remove();
      rows.delete(tag);
    }
  }
}

function buildRow(tag) {
  const row = document.createElement('div');
  row.className = 'server';
  row.tabIndex = 0;
  row.setAttribute('role', 'button');
  const lines = document.createElement('div');
  const name = document.createElement('div');
  name.className = 'name';
  const type = document.createElement('div');
  type.className = 'type';
  lines.append(name, type);
  const badge = document.createElement('span');
  badge.className = 'ping hidden';
  row.append(lines, badge);
  row.dataset.action = 'select';
  row.dataset.tag = tag;
  return row;
}

function updateRow(row, server, selected) {
  setClass(row, 'selected', text(server.tag) === selected);
  setText(row.querySelector('.name'), text(server.remark) || text(server.address));
  setText(row.querySelector('.type'), text(server.protocol) + ' / ' + text(server.network) +
    (server.security === 'tls' ? ' / tls' : ''));
  const ping = typeof server.ping === 'number' && Number.isFinite(server.ping) ? server.ping : 0;
  const badge = row.querySelector('.ping');
  setClass(badge, 'hidden', ping === 0);
  setClass(badge, 'bad', ping < 0);
  if (ping !== 0) setText(badge, ping < 0 ? 'нет ответа' : ping + ' мс');
}

function showNotice(message) {
  setText(ui.notice, message);
  ui.notice.classList.add('show');
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => ui.notice.classList.remove('show'), noticeDuration(message));
}

function showError(answer) {
  const error = text(answer.error);
  if (error !== '') showNotice(error);
}

// Actions, bound to the markup by the table below.

async function toggle() {
  if (current === null || text(current.busy) !== '') return;
  showError(await call(current.connected === true ? '/api/disconnect' : '/api/connect'));
}

function select(tag) {
  call('/api/select?tag=' + encodeURIComponent(tag));
}

function sortBy(by) {
  call('/api/sort?by=' + by);
}

function pingAll() {
  call('/api/ping');
}

function refresh() {
  call('/api/refresh');
}

async function showCode() {
  showError(await call('/api/login'));
}

function toggleRu() {
  if (current === null) return;
  call('/api/rudirect?on=' + (current.ru_direct === true ? '0' : '1'));
}

async function loadLog() {
  const answer = await call('/api/log');
  if (!Array.isArray(answer.lines)) return;
  setText(ui['log-path'], text(answer.path));
  setText(ui.log, answer.lines.slice(-LOG_LINES_SHOWN).map(text).join('\n') || 'пока пусто');
}

function go(name) {
  for (const tab of document.querySelectorAll('.tab')) setClass(tab, 'hidden', tab.id !== 'tab-' + name);
  for (const button of document.querySelectorAll('.nav')) setClass(button, 'active', button.dataset.tab === name);
  if (name === 'settings') loadLog();
}

async function quit() {
  await call('/api/quit');
  closed = true;
  clearTimeout(noticeTimer);
  const screen = document.createElement('div');
  screen.className = 'screen';
  const line = document.createElement('div');
  line.className = 'muted';
  line.textContent = 'Программа закрыта. Окно можно закрыть.';
  screen.append(line);
  document.body.replaceChildren(screen);
}

const actions = {
  showCode: () => showCode(),
  toggle: () => toggle(),
  select: row => select(row.dataset.tag),
  sortBy: list => sortBy(list.value),
  pingAll: () => pingAll(),
  refresh: () => refresh(),
  toggleRu: () => toggleRu(),
  quit: () => quit(),
  go: button => go(button.dataset.tab),
};

// One listener for every action named in the markup: the sort list acts on a change, the rest on a click.
for (const type of ['click', 'change']) {
  document.addEventListener(type, event => {
    const element = event.target instanceof Element ? event.target.closest('[data-action]') : null;
    if (element && (element.tagName === 'SELECT') === (type === 'change')) actions[element.dataset.action](element);
  });
}

// Cards and server rows act like buttons for the keyboard too. A held key acts once: its
// auto-repeat would send a stream of commands, and each select or connect restarts the core.
// Cancelling a repeated key also keeps a held Enter from clicking a real button again.
document.addEventListener('keydown', event => {
  const target = event.target;
  if ((event.key !== 'Enter' && event.key !== ' ') || !(target instanceof HTMLElement) ||
      target.tagName === 'SELECT' || !target.matches('[data-action]')) return;
  if (event.repeat) {
    event.preventDefault();
    return;
  }
  if (!(target instanceof HTMLButtonElement) && target.matches('[role="button"], [role="switch"]')) {
    event.preventDefault();
    target.click();
  }
});

poll();
