'use strict';
// The program keeps all state; this script polls it once a second, draws it, and turns each
// user action into one request. A render writes to the page only where something differs, so
// hover and focus survive and a click never lands on a row that was just replaced.

const FALLBACK_ERROR = 'программа не отвечает';
const POLL_PERIOD = 1000;    // ms between one state answer and the next request
const LOG_LINES_SHOWN = 12;

let current = null;       // the last rendered state document
let currentBody = null;   // the answer's bytes that `current` was read from
let lastNotice = '';      // the notice of the last document rendered on the application screen
const rows = new Map();   // tag → row element, exactly the rows in the list box
let noticeTimer = 0;
let focusAfterBusy = null;  // the power or panel button that had focus when a long action disabled it
let listDrawn = {servers: null, selected: ''};  // what the list box was last drawn from
let closed = false;

const ui = {};
for (const id of ['login', 'app', 'login-empty', 'login-code', 'qr', 'digits', 'expires', 'power', 'timer',
                  'home-status', 'home-sub', 'servers', 'panel-title', 'panel-sub', 'panel-btn', 'ru-card',
                  'ru-switch', 'version', 'ports', 'log-path', 'log', 'notice', 'status-live']) {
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

// A null value removes the attribute.
function setAttribute(element, name, value) {
  if (element.getAttribute(name) === value) return;
  if (value === null) element.removeAttribute(name);
  else element.setAttribute(name, value);
}

function setDisabled(element, disabled) {
  if (element.disabled !== disabled) element.disabled = disabled;
}

// The answer's body as bytes, or null when none came.
async function request(path) {
  try {
    return new Uint8Array(await (await fetch(path)).arrayBuffer());
  } catch (e) {
    return null;
  }
}

function answerOf(body) {
  try {
    const answer = JSON.parse(new TextDecoder().decode(body));
    if (isObject(answer)) return answer;
  } catch (e) {
    // fall through to the fallback answer
  }
  return {ok: false, error: FALLBACK_ERROR};
}

// Compared as bytes, four at a time, before anything is decoded: a thousand servers make a
// quarter of a megabyte.
function sameBytes(a, b) {
  if (a === null || b === null || a.length !== b.length) return false;
  const words = a.length >> 2;
  const x = new Uint32Array(a.buffer, 0, words), y = new Uint32Array(b.buffer, 0, words);
  for (let i = 0; i < words; i++) if (x[i] !== y[i]) return false;
  for (let i = 4 * words; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

async function call(path) {
  return answerOf(await request(path));
}

async function poll() {
  if (closed) return;
  try {
    // The same answer draws the same picture, so it is neither decoded, parsed nor drawn again:
    // with a thousand servers, that is most of what an unchanged second would cost.
    const body = await request('/api/state');
    if (!closed && body !== null && !sameBytes(body, currentBody)) {
      const state = answerOf(body);
      if (text(state.version) !== '') {
        render(state);
        currentBody = body;
      }
    }
  } finally {
    if (!closed) setTimeout(poll, POLL_PERIOD);
  }
}

function render(state) {
  current = state;
  const focused = document.activeElement;
  const authorized = state.authorized === true;
  setClass(ui.login, 'hidden', authorized);
  setClass(ui.app, 'hidden', !authorized);
  if (!authorized) {
    renderLogin(state.login);
    followSignIn(focused);
    return;
  }

  const connected = state.connected === true;
  const busy = text(state.busy);
  const status = busy !== '' ? busy : connected ? 'Подключено' : 'Не подключено';
  setClass(ui.power, 'on', connected);
  setAttribute(ui.power, 'aria-pressed', String(connected));
  setText(ui.timer, clock(state.seconds));
  // Said once per change, from a region that no tab hides.
  if (ui['home-status'].textContent !== status) setText(ui['status-live'], status);
  setText(ui['home-status'], status);
  const days = state.days_left;
  setText(ui['home-sub'], typeof days === 'number' && Number.isFinite(days)
    ? 'Подписка: осталось ' + days + ' ' + plural(days, 'день', 'дня', 'дней') : '');

  // While connected the clock changes every answer, and a thousand rows are not gone through for it.
  const servers = Array.isArray(state.servers) ? state.servers : [];
  const selected = text(state.selected);
  if (selected !== listDrawn.selected || !sameServers(servers, listDrawn.servers)) renderServers(servers, selected);
  listDrawn = {servers, selected};
  setText(ui['panel-title'], status);
  setText(ui['panel-sub'], connected && busy === ''
    ? 'Весь трафик идёт через выбранный сервер · ' + clock(state.seconds) : '');
  setText(ui['panel-btn'], connected ? 'Отключить' : 'Подключить');
  setBusy(busy !== '');

  const ruDirect = state.ru_direct === true;
  setClass(ui['ru-switch'], 'on', ruDirect);
  setAttribute(ui['ru-card'], 'aria-checked', String(ruDirect));
  setText(ui.version, text(state.version));
  const ports = Array.isArray(state.proxy_ports) ? state.proxy_ports : [];
  setText(ui.ports, 'SOCKS ' + text(ports[0]) + ', HTTP ' + text(ports[1]));

  const notice = text(state.notice);
  if (notice !== '' && notice !== lastNotice) showNotice(notice);
  lastNotice = notice;
  followSignIn(focused);
}

// A disabled button loses the focus; the one that had it when a long action began gets it back
// when the action ends, unless the user has moved on meanwhile.
function setBusy(busy) {
  for (const button of [ui['panel-btn'], ui.power]) {
    if (busy && !button.disabled && document.activeElement === button) focusAfterBusy = button;
    setDisabled(button, busy);
  }
  if (busy || focusAfterBusy === null) return;
  if (document.activeElement === null || document.activeElement === document.body) focusAfterBusy.focus();
  focusAfterBusy = null;
}

// A sign-in button that a render hides hands the focus on to the control that takes its place:
// the new code's "Новый код" (or "Показать код" again), or the power button once signed in.
function followSignIn(focused) {
  if (!ui.login.contains(focused) || focused.closest('.hidden') === null) return;
  if (!ui.app.classList.contains('hidden')) ui.power.focus();
  else ui.login.querySelector(':not(.hidden) > [data-action="showCode"]').focus();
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
  const focused = document.activeElement !== null && document.activeElement.parentElement === box
    ? document.activeElement : null;
  const order = focused !== null ? [...box.children] : [];

  if (servers.length === 0) {
    if (focused !== null) ui['panel-btn'].focus();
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
    updateRow(row, server, selected);  // a new row is filled before it joins the page, which is cheaper
    const here = box.children[i] || null;
    if (here !== row) place(row, here);
  });
  if (focused !== null && !seen.has(focused.dataset.tag)) neighbour(order, focused, seen).focus();
  for (const [tag, row] of rows) {
    if (!seen.has(tag)) {
      row.remove();
      rows.delete(tag);
    }
  }
}

// The fields of a server that its row shows (updateRow).
const SHOWN = ['tag', 'remark', 'address', 'protocol', 'network', 'security', 'ping'];

function sameServers(list, drawn) {
  if (drawn === null || list.length !== drawn.length) return false;
  return list.every((server, i) => server === drawn[i] ||
    (isObject(server) && isObject(drawn[i]) && SHOWN.every(field => server[field] === drawn[i][field])));
}

// Moves a row into the list box, or puts a new one there. moveBefore keeps a focused row
// focused through the move, where insertBefore drops the focus to the document.
function place(row, before) {
  const box = ui.servers;
  if (!row.isConnected) {
    box.insertBefore(row, before);
  } else if (typeof box.moveBefore === 'function') {
    box.moveBefore(row, before);
  } else {
    const focused = document.activeElement === row;
    box.insertBefore(row, before);
    if (focused) row.focus({preventScroll: true});
  }
}

// Where the focus goes from a row that leaves the list: the next row in the old order that
// stays, else the one before it that stays, else the panel's button.
function neighbour(order, row, seen) {
  const at = order.indexOf(row);
  const stays = other => seen.has(other.dataset.tag);
  return order.slice(at + 1).find(stays) || order.slice(0, at).reverse().find(stays) || ui['panel-btn'];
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

// Reads only the fields in SHOWN.
function updateRow(row, server, selected) {
  const isSelected = text(server.tag) === selected;
  setClass(row, 'selected', isSelected);
  setAttribute(row, 'aria-current', isSelected ? 'true' : null);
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
  ui.notice.textContent = message;  // a new text node even for the same text, so that it is said again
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
  for (const button of document.querySelectorAll('.nav')) {
    setClass(button, 'active', button.dataset.tab === name);
    setAttribute(button, 'aria-current', button.dataset.tab === name ? 'page' : null);
  }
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
