'use strict';
// The page in Debian's chromium against a scripted program: the page files come from ui/, and
// the state document and the command answers are whatever each case sets, including documents
// that the real program never sends.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, test} = require('node:test');
const {UI_DIR, launchBrowser, startPageServer, waitFor, screenshot, WINDOW} = require('./support');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

function signedIn(extra = {}) {
  return {authorized: true, connected: false, seconds: 0, servers: null, selected: '', days_left: null,
          ru_direct: true, version: '2.3.4', brand: 'zarn', notice: '', busy: '', login: null,
          proxy_ports: [10831, 10832], ...extra};
}

// A 1 × 1 PNG, the image of a join code.
const QR = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==';

function signedOut(login = null) {
  return {...signedIn({authorized: false}), login};
}

function server(n, extra = {}) {
  return {tag: `srv-${n}`, remark: `Сервер ${n}`, protocol: 'vless', address: `127.0.0.${n + 1}`, port: 443,
          id: '', network: 'tcp', path: '', host: '', security: 'none', sni: '', flow: '', insecure: false,
          ping: 0, ...extra};
}

// A page on a fresh scripted program that has answered its first state document.
async function openPage(state, {on = browser} = {}) {
  const program = await startPageServer();
  const page = await on.newPage();
  if (on !== browser) {
    // Time stands still until the test moves it. The clock belongs to the whole browser context,
    // so such a page gets a browser of its own.
    await page.clock.install({time: new Date('2025-01-01T12:00:00Z')});
    await page.clock.pauseAt(new Date('2025-01-01T12:00:01Z'));
  }
  if (state !== undefined) program.setState(state);
  await page.goto(program.url);
  if (state !== undefined) await waitFor(() => program.polls() >= 1 && rendered(page), {message: 'first render'});
  return {program, page, async close() { await page.close(); await program.close(); }};
}

function rendered(page) {
  return page.evaluate(() => current !== null);
}

// Sets the document and renders it at once, as the next poll would.
async function show(page, program, state) {
  program.setState(state);
  await page.evaluate(document => render(document), state);
}

// Waits until the page has polled twice since now: the later answer carried the current document.
async function polled(program, times = 2) {
  const start = program.polls();
  await waitFor(() => program.polls() >= start + times, {message: 'polls'});
}

const textOf = (page, selector) => page.$eval(selector, element => element.textContent);
const hasClass = (page, selector, name) => page.$eval(selector, (element, name) => element.classList.contains(name), name);
const visible = (page, selector) => page.$eval(selector, element => !element.closest('.hidden'));
const rowNames = page => page.$$eval('#servers .server .name', names => names.map(n => n.textContent));

test('before the first answer only the black page shows, with the texts in place', async () => {
  const {program, page, close} = await openPage(undefined);
  try {
    await waitFor(() => program.polls() >= 1, {message: 'first poll'});
    assert.equal(await visible(page, '#login'), false);
    assert.equal(await visible(page, '#app'), false);
    assert.equal(await page.$eval('#notice', e => getComputedStyle(e).opacity), '0');
    assert.equal(await textOf(page, '#home-status'), 'Не подключено');
    assert.equal(await textOf(page, '#timer'), '00:00:00');
    assert.equal(await textOf(page, '#panel-btn'), 'Подключить');
    assert.equal(await textOf(page, '#log'), 'пока пусто');
    await screenshot(page, 'page-before-first-state');

    program.setState(signedOut());
    await waitFor(() => visible(page, '#login'), {message: 'sign-in screen'});
    assert.equal(await visible(page, '#app'), false);
    assert.equal(await visible(page, '#login-empty'), true);
    assert.equal(await visible(page, '#login-code'), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('sign-in screen shows the code, its image and its time', async () => {
  const qr = QR;
  const {program, page, close} = await openPage(signedOut());
  try {
    const cases = [
      [{code: '482913', qr, seconds: 247}, '482 913', 'Действует ещё 4:07'],
      [{code: '482913', qr, seconds: 61}, '482 913', 'Действует ещё 1:01'],
      [{code: '482913', qr, seconds: 59.8}, '482 913', 'Действует ещё 0:59'],
      [{code: '105', qr, seconds: 300}, '105 ', 'Действует ещё 5:00'],
      [{code: '482913', qr, seconds: 0}, '482 913', 'Код истёк — получите новый'],
      [{code: '482913', qr, seconds: -4}, '482 913', 'Код истёк — получите новый'],
      [{code: '482913', qr}, '482 913', 'Код истёк — получите новый'],
    ];
    for (const [login, digits, expires] of cases) {
      await show(page, program, signedOut(login));
      assert.equal(await visible(page, '#login-code'), true, JSON.stringify(login));
      assert.equal(await visible(page, '#login-empty'), false);
      assert.equal(await textOf(page, '#digits'), digits);
      assert.equal(await textOf(page, '#expires'), expires, JSON.stringify(login));
      assert.equal(await page.$eval('#qr', image => image.getAttribute('src')), qr);
    }
    // The page's policy lets the data: image load.
    await waitFor(() => page.$eval('#qr', image => image.complete), {message: 'the QR image'});
    assert.equal(await page.$eval('#qr', image => image.naturalWidth), 1);

    // The image is set once, not every second.
    await page.evaluate(() => {
      window.qrWrites = 0;
      new MutationObserver(records => { window.qrWrites += records.length; })
        .observe(document.getElementById('qr'), {attributes: true});
    });
    await show(page, program, signedOut({code: '482913', qr, seconds: 200}));
    await polled(program);
    assert.equal(await page.evaluate(() => window.qrWrites), 0);

    // An expired code still asks for a new one; the answer's error shows at once.
    program.answers['/api/login'] = {ok: false, error: 'код не выдан: busy попробуйте позже'};
    await page.click('#login-code .ghost');
    await waitFor(() => hasClass(page, '#notice', 'show'), {message: 'toast'});
    assert.equal(await textOf(page, '#notice'), 'код не выдан: busy попробуйте позже');
    assert.ok(program.commands().includes('/api/login'));

    await show(page, program, signedOut(null));
    assert.equal(await visible(page, '#login-empty'), true);
    assert.equal(await visible(page, '#login-code'), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('application screen texts follow the document', async () => {
  const {program, page, close} = await openPage(signedIn());
  try {
    const subscription = [[21, 'Подписка: осталось 21 день'], [0, 'Подписка: осталось 0 дней'],
      [2, 'Подписка: осталось 2 дня'], [11, 'Подписка: осталось 11 дней'], [null, ''], [undefined, '']];
    for (const [days, expected] of subscription) {
      await show(page, program, signedIn({days_left: days}));
      assert.equal(await textOf(page, '#home-sub'), expected, `days_left ${days}`);
    }

    const connection = [
      // connected, busy, seconds → status, clock, panel subtitle, button, disabled
      [false, '', 0, 'Не подключено', '00:00:00', '', 'Подключить', false],
      [true, '', 86399, 'Подключено', '23:59:59', 'Весь трафик идёт через выбранный сервер · 23:59:59', 'Отключить', false],
      [true, '', 90000, 'Подключено', '25:00:00', 'Весь трафик идёт через выбранный сервер · 25:00:00', 'Отключить', false],
      [true, 'Отключаюсь…', 5, 'Отключаюсь…', '00:00:05', '', 'Отключить', true],
      [false, 'Подключаюсь…', 0, 'Подключаюсь…', '00:00:00', '', 'Подключить', true],
    ];
    for (const [connected, busy, seconds, status, clock, sub, button, disabled] of connection) {
      await show(page, program, signedIn({connected, busy, seconds}));
      const what = `connected ${connected}, busy "${busy}"`;
      assert.equal(await hasClass(page, '#power', 'on'), connected, what);
      assert.equal(await textOf(page, '#timer'), clock, what);
      assert.equal(await textOf(page, '#home-status'), status, what);
      assert.equal(await textOf(page, '#panel-title'), status, what);
      assert.equal(await textOf(page, '#panel-sub'), sub, what);
      assert.equal(await textOf(page, '#panel-btn'), button, what);
      assert.equal(await page.$eval('#panel-btn', b => b.disabled), disabled, what);
      assert.equal(await page.$eval('#power', b => b.disabled), disabled, what);
    }

    // Under the pointer the idle button lights white; a connected one keeps the accent.
    const powerColour = colour => page.waitForFunction(
      colour => getComputedStyle(document.getElementById('power')).color === colour, colour, {timeout: 2000});
    await page.hover('#power');
    await show(page, program, signedIn({connected: false}));
    await powerColour('rgb(255, 255, 255)');
    await show(page, program, signedIn({connected: true}));
    await powerColour('rgb(255, 210, 63)');
    await page.mouse.move(0, 0);
    await show(page, program, signedIn({connected: false}));
    await powerColour('rgb(90, 90, 90)');

    await show(page, program, signedIn({ru_direct: false, version: '2.3.4', proxy_ports: [10831, 10832]}));
    assert.equal(await hasClass(page, '#ru-switch', 'on'), false);
    assert.equal(await textOf(page, '#version'), '2.3.4');
    assert.equal(await textOf(page, '#ports'), 'SOCKS 10831, HTTP 10832');
    await show(page, program, signedIn({ru_direct: true}));
    assert.equal(await hasClass(page, '#ru-switch', 'on'), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('server rows: their lines, badges, selection, order and count', async () => {
  const {program, page, close} = await openPage(signedIn());
  try {
    assert.deepEqual(await page.$$eval('#servers > *', e => e.map(x => [x.className, x.textContent])),
      [['muted empty', 'Серверов пока нет']]);

    const five = [
      server(0, {remark: 'Рига', security: 'tls', ping: 87}),
      server(1, {remark: '', address: 'edge.example', protocol: 'trojan', network: 'ws', ping: -1}),
      server(2, {remark: '<img src=x onerror=alert(1)>', ping: 1}),
      server(3, {remark: 'Осло', security: 'reality', ping: 0}),
      server(4, {remark: 'Вена', network: 'grpc', security: 'tls', ping: 140}),
    ];
    await show(page, program, signedIn({servers: five, selected: 'srv-3'}));
    const lines = await page.$$eval('#servers .server', rows => rows.map(row => ({
      name: row.querySelector('.name').textContent,
      type: row.querySelector('.type').textContent,
      badge: row.querySelector('.ping').classList.contains('hidden') ? null : row.querySelector('.ping').textContent,
      bad: row.querySelector('.ping').classList.contains('bad'),
      selected: row.classList.contains('selected'),
    })));
    assert.deepEqual(lines, [
      {name: 'Рига', type: 'vless / tcp / tls', badge: '87 мс', bad: false, selected: false},
      {name: 'edge.example', type: 'trojan / ws', badge: 'нет ответа', bad: true, selected: false},
      {name: '<img src=x onerror=alert(1)>', type: 'vless / tcp', badge: '1 мс', bad: false, selected: false},
      {name: 'Осло', type: 'vless / tcp', badge: null, bad: false, selected: true},
      {name: 'Вена', type: 'vless / grpc / tls', badge: '140 мс', bad: false, selected: false},
    ]);
    assert.equal(await page.$$eval('#servers img', images => images.length), 0, 'a remark is text, not markup');
    const bad = await page.$eval('#servers .server:nth-child(2) .ping', e => [getComputedStyle(e).color, getComputedStyle(e).borderColor]);
    assert.deepEqual(bad, ['rgb(224, 90, 78)', 'rgb(224, 90, 78)']);

    // Reversed: the same elements move; none is made anew.
    await page.evaluate(() => { window.before = new Map([...document.querySelectorAll('.server')].map(r => [r.querySelector('.name').textContent, r])); });
    await show(page, program, signedIn({servers: [...five].reverse(), selected: 'srv-3'}));
    assert.deepEqual(await rowNames(page), ['Вена', 'Осло', '<img src=x onerror=alert(1)>', 'edge.example', 'Рига']);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.server')]
      .every(r => window.before.get(r.querySelector('.name').textContent) === r)), true);

    // A badge that goes back to "not measured" hides again; the selection follows `selected`.
    await show(page, program, signedIn({servers: five.map(s => ({...s, ping: 0})), selected: 'srv-0'}));
    assert.equal(await page.$$eval('#servers .ping:not(.hidden)', b => b.length), 0);
    assert.deepEqual(await page.$$eval('#servers .selected .name', r => r.map(x => x.textContent)), ['Рига']);

    await show(page, program, signedIn({servers: five.slice(3)}));
    assert.deepEqual(await rowNames(page), ['Осло', 'Вена']);
    assert.equal(await page.$$eval('#servers > *', e => e.length), 2);
    assert.equal(await page.evaluate(() => rows.size), 2);

    await show(page, program, signedIn({servers: []}));
    assert.deepEqual(await page.$$eval('#servers > *', e => e.map(x => x.textContent)), ['Серверов пока нет']);
    assert.equal(await page.evaluate(() => rows.size), 0);

    await show(page, program, signedIn({servers: five.slice(0, 1)}));
    assert.deepEqual(await page.$$eval('#servers > *', e => e.map(x => x.className)), ['server']);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('a poll of an unchanged state writes nothing, and a hovered row keeps its look', async () => {
  const servers = [server(0, {ping: 12}), server(1, {ping: -1}), server(2)];
  const state = signedIn({servers, selected: 'srv-1', connected: true, seconds: 42, days_left: 3});
  const {program, page, close} = await openPage(state);
  try {
    await page.click('nav .nav[data-tab="servers"]');
    await page.hover('#servers .server:nth-child(2)');
    await page.evaluate(() => {
      window.changes = [];
      new MutationObserver(records => window.changes.push(...records.map(r => r.type + ' ' + (r.target.id || r.target.className))))
        .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
    });
    await polled(program, 3);
    assert.deepEqual(await page.evaluate(() => window.changes), []);
    assert.equal(await page.$eval('#servers .server:nth-child(2)', r => r.matches(':hover')), true);

    // …while a change writes only what differs.
    program.setState({...state, seconds: 43});
    await waitFor(() => page.evaluate(() => window.changes.length > 0), {message: 'a write'});
    await polled(program);
    const changes = await page.evaluate(() => window.changes);
    assert.deepEqual([...new Set(changes)].sort(), ['childList panel-sub', 'childList timer']);
  } finally {
    await close();
  }
});

test('documents without a version, or with fields of other types, change nothing and throw nothing', async () => {
  const servers = [server(0, {remark: 'Рига', ping: 5}), server(1, {remark: 'Осло'})];
  const good = signedIn({servers, selected: 'srv-0', days_left: 21, connected: true, seconds: 61});
  const {program, page, close} = await openPage(good);
  try {
    const picture = () => page.evaluate(() => document.body.innerHTML);
    const before = await picture();
    for (const ignored of [null, [], 'text', 5, {...good, version: undefined, authorized: false},
                           {...good, version: '', connected: false}, {authorized: false}]) {
      program.setState(ignored);
      await polled(program);
      assert.equal(await picture(), before, `after ${JSON.stringify(ignored)}`);
    }

    // Fields of unexpected types read as absent; nothing throws.
    const odd = {version: '2.3.4', authorized: true, connected: 'yes', seconds: '61', servers: null,
                 selected: 7, days_left: '21', ru_direct: 1, notice: {}, busy: [], proxy_ports: 'x', login: 5};
    program.setState(odd);
    await polled(program);
    assert.equal(await textOf(page, '#timer'), '00:00:00');
    assert.equal(await textOf(page, '#home-status'), 'Не подключено');
    assert.equal(await textOf(page, '#home-sub'), '');
    assert.equal(await hasClass(page, '#ru-switch', 'on'), false);
    assert.equal(await textOf(page, '#ports'), 'SOCKS , HTTP ');
    assert.deepEqual(await page.$$eval('#servers > *', e => e.map(x => x.textContent)), ['Серверов пока нет']);

    program.setState(signedIn({servers: [null, 5, 'srv-9', server(0), {...server(0), remark: 'двойник'}, {tag: 'x', remark: {}, ping: 'fast'}]}));
    await polled(program);
    assert.deepEqual(await page.$$eval('#servers .server', r => r.map(x => [x.querySelector('.name').textContent, x.querySelector('.type').textContent])),
      [['Сервер 0', 'vless / tcp'], ['', ' / ']]);

    for (const login of [{}, {code: null}, {code: 482913, seconds: '9', qr: 3}, 'code']) {
      program.setState({version: '2.3.4', authorized: false, login});
      await polled(program);
      assert.equal(await visible(page, '#login'), true);
    }
    assert.equal(await textOf(page, '#digits'), '482 913');
    assert.equal(await visible(page, '#login-empty'), true, 'a login that is not an object holds no code');
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('the toast shows each new notice once, for its time', async () => {
  const own = await launchBrowser();
  const {program, page, close} = await openPage(signedIn(), {on: own});
  try {
    // Every change of the toast, with the page's time: time moves only by runFor, one poll a second.
    await page.evaluate(() => {
      window.toasts = [];
      const toast = document.getElementById('notice');
      let last = 'hide ';
      new MutationObserver(() => {
        const now = (toast.classList.contains('show') ? 'show ' : 'hide ') + toast.textContent;
        if (now !== last) window.toasts.push([now, Date.now()]);
        last = now;
      }).observe(toast, {attributes: true, childList: true, characterData: true, subtree: true});
    });
    // Answers are counted as the page takes them in: an unchanged one is not drawn again.
    await page.evaluate(() => {
      window.answers = 0;
      const take = request;
      request = async path => {
        const body = await take(path);
        if (path === '/api/state') window.answers++;
        return body;
      };
    });
    const seconds = async (count, state) => {
      if (state) program.setState(state);
      for (let i = 0; i < count; i++) {
        const answers = await page.evaluate(() => window.answers);
        await page.clock.runFor(1000);
        await waitFor(() => page.evaluate(answers => window.answers > answers, answers), {message: 'a poll'});
      }
    };
    const x = 'x'.repeat(20), y = 'y'.repeat(200);
    await seconds(6, signedIn({notice: x}));          // shows, goes after 3400 ms, stays gone
    await seconds(1, signedIn({notice: ''}));
    await seconds(1, signedIn({notice: x}));          // the same text after an empty one shows again
    await seconds(11, signedIn({notice: y}));         // replaces it, and stands 9000 ms from then
    const toasts = await page.evaluate(() => window.toasts);
    const start = toasts[0][1];
    assert.deepEqual(toasts.map(([what, at]) => [what, at - start]), [
      [`show ${x}`, 0],
      [`hide ${x}`, 3400],
      [`show ${x}`, 7000],
      [`show ${y}`, 8000],
      [`hide ${y}`, 17000],
    ]);
    assert.equal(await page.$eval('#notice', e => e.getBoundingClientRect().width <= 0.7 * 1060 + 0.5), true);
  } finally {
    await close();
    await own.close();
  }
});

test('each action sends its one request', async () => {
  const servers = [server(0), server(1, {tag: 'сервер 2'})];
  const {program, page, close} = await openPage(undefined);
  try {
    // Before any state: the power button and the switch send nothing.
    await page.evaluate(() => { toggle(); toggleRu(); });
    program.setState(signedIn({servers, connected: false, ru_direct: true}));
    await waitFor(() => rendered(page));
    assert.deepEqual(program.commands(), []);

    const cases = [
      [() => page.click('nav .nav[data-tab="servers"]'), []],
      [() => page.click('#servers .server:nth-child(2)'), ['/api/select?tag=%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80%202']],
      [() => page.selectOption('#sort', 'name'), ['/api/sort?by=name']],
      [() => page.selectOption('#sort', 'ping'), ['/api/sort?by=ping']],
      [() => page.click('text=Пинг всех'), ['/api/ping']],
      [() => page.click('#panel-btn'), ['/api/connect']],
      [() => page.click('nav .nav[data-tab="settings"]'), ['/api/log']],
      [() => page.click('#ru-switch'), ['/api/rudirect?on=0']],
      [() => page.click('.card.switch'), ['/api/rudirect?on=0']],
      [() => page.click('text=Обновить подписку'), ['/api/refresh']],
      [() => page.click('.card.about'), []],
      [() => page.click('nav .nav[data-tab="home"]'), []],
      [() => page.click('#power'), ['/api/connect']],
    ];
    for (const [act, expected] of cases) {
      const from = program.commands().length;
      await act();
      await waitFor(() => program.commands().length >= from + expected.length);
      await page.waitForTimeout(100);  // nothing else follows
      assert.deepEqual(program.commands().slice(from), expected, String(act));
    }

    await show(page, program, signedIn({servers, connected: true, ru_direct: false}));
    for (const [act, expected] of [[() => page.click('#power'), '/api/disconnect'],
                                   [() => page.evaluate(() => toggleRu()), '/api/rudirect?on=1']]) {
      const from = program.commands().length;
      await act();
      await waitFor(() => program.commands().length > from);
      assert.deepEqual(program.commands().slice(from), [expected]);
    }

    // While busy, the buttons are disabled and the toggle sends nothing.
    await show(page, program, signedIn({servers, connected: true, busy: 'Подключаюсь…'}));
    const from = program.commands().length;
    await page.click('#power', {force: true});
    await page.evaluate(() => toggle());
    await page.waitForTimeout(200);
    assert.deepEqual(program.commands().slice(from), []);
    assert.equal(await page.$eval('#power', b => getComputedStyle(b).opacity), '0.5');

    // A failed connect shows the answer's error at once.
    program.answers['/api/connect'] = {error: 'ядро не отозвалось за 6s', ok: false};
    await show(page, program, signedIn({servers}));
    await page.click('#power');
    await waitFor(() => hasClass(page, '#notice', 'show'));
    assert.equal(await textOf(page, '#notice'), 'ядро не отозвалось за 6s');

    // The tabs: one shows, its entry is active, and the home tab needs no state.
    for (const name of ['servers', 'settings', 'home']) {
      await page.evaluate(name => go(name), name);
      assert.deepEqual(await page.$$eval('.tab', tabs => tabs.filter(t => !t.classList.contains('hidden')).map(t => t.id)), [`tab-${name}`]);
      assert.deepEqual(await page.$$eval('.nav.active', b => b.map(x => x.dataset.tab)), [name]);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('the log card shows the last twelve lines', async () => {
  const {program, page, close} = await openPage(signedIn());
  try {
    const lines = Array.from({length: 20}, (_, i) => `2025-01-02 10:00:${String(i).padStart(2, '0')} строка ${i}`);
    const cases = [
      [{lines, path: '/data/zarn/zarn.log'}, lines.slice(8).join('\n'), '/data/zarn/zarn.log'],
      [{lines: lines.slice(0, 3), path: 'C:\\zarn\\zarn.log'}, lines.slice(0, 3).join('\n'), 'C:\\zarn\\zarn.log'],
      [{lines: [], path: 'p'}, 'пока пусто', 'p'],
      [{path: 'unchanged?'}, 'пока пусто', 'p'],
      [{lines: null}, 'пока пусто', 'p'],
    ];
    for (const [answer, shown, path] of cases) {
      program.answers['/api/log'] = answer;
      const from = program.commands().length;
      await page.click('nav .nav[data-tab="settings"]');
      await waitFor(() => program.commands().length > from);
      await waitFor(async () => await textOf(page, '#log') === shown, {message: JSON.stringify(answer), timeout: 2000});
      assert.equal(await textOf(page, '#log-path'), path);
    }
    const box = await page.$eval('#log', e => ({max: getComputedStyle(e).maxHeight, overflow: getComputedStyle(e).overflowY}));
    assert.deepEqual(box, {max: '150px', overflow: 'auto'});
  } finally {
    await close();
  }
});

test('when the program does not answer, the page keeps its picture and says so on toggle and sign-in', async () => {
  const {program, page, close} = await openPage(signedIn({servers: [server(0)]}));
  try {
    await page.click('nav .nav[data-tab="settings"]');
    await waitFor(async () => await textOf(page, '#log-path') !== '' || program.commands().includes('/api/log'));
    const picture = await page.evaluate(() => document.body.innerHTML);
    program.refuse = true;
    await polled(program);
    assert.equal(await page.evaluate(() => document.body.innerHTML), picture);

    await page.click('nav .nav[data-tab="home"]');
    await page.click('#power');
    await waitFor(() => hasClass(page, '#notice', 'show'));
    assert.equal(await textOf(page, '#notice'), 'программа не отвечает');
    await page.evaluate(() => document.getElementById('notice').classList.remove('show'));
    await page.evaluate(() => showCode());
    await waitFor(() => hasClass(page, '#notice', 'show'));
    assert.equal(await textOf(page, '#notice'), 'программа не отвечает');

    await page.click('nav .nav[data-tab="settings"]');
    await page.waitForTimeout(200);
    assert.equal(await textOf(page, '#log'), 'пока пусто');

    // Quit shows the closing screen anyway, and nothing is drawn after it.
    await page.click('.card.danger');
    await waitFor(() => page.evaluate(() => document.body.textContent.includes('Программа закрыта')));
    program.refuse = false;
    const polls = program.polls();
    await page.waitForTimeout(2200);
    assert.ok(program.polls() <= polls + 1);
    assert.deepEqual(await page.$$eval('body > *', e => e.map(x => [x.className, x.textContent])),
      [['screen', 'Программа закрыта. Окно можно закрыть.']]);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('the keyboard reaches every action and shows a focus ring that a mouse click does not', async () => {
  const {program, page, close} = await openPage(signedIn({servers: [server(0), server(1)], ru_direct: true}));
  try {
    const focusRing = () => page.evaluate(() => {
      const element = document.activeElement;
      return [element.id || element.className, getComputedStyle(element).outlineStyle];
    });
    // A click on an empty spot of the content column starts the keyboard there.
    const fromTop = () => page.mouse.click(8, 8);
    await page.click('#power');
    assert.deepEqual(await focusRing(), ['power', 'none']);

    // Tab from the top: the power button, then the navigation.
    await fromTop();
    await page.keyboard.press('Tab');
    assert.deepEqual(await focusRing(), ['power', 'solid']);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focusRing(), ['nav', 'solid']);
    await page.keyboard.press('Enter');
    assert.equal(await visible(page, '#tab-servers'), true);

    // Servers: sort list, ping, rows, panel button.
    await fromTop();
    const order = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      order.push((await focusRing())[0]);
    }
    assert.deepEqual(order, ['sort', 'ghost', 'server', 'server', 'panel-btn']);
    await page.keyboard.press('Shift+Tab');
    const from = program.commands().length;
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await waitFor(() => program.commands().length >= from + 2);
    assert.deepEqual(program.commands().slice(from), ['/api/select?tag=srv-1', '/api/select?tag=srv-1']);
    await page.click('#servers .server:nth-child(1)');
    assert.deepEqual(await focusRing(), ['server', 'none']);

    // Settings: the switch card, the refresh card, the log (it scrolls) and the exit card.
    await page.evaluate(() => go('settings'));
    await fromTop();
    const settings = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      settings.push(await page.evaluate(() => document.activeElement.textContent.trim().split('\n')[0]));
    }
    assert.deepEqual(settings, ['Российские сервисы напрямую', 'Обновить подписку', 'пока пусто', 'Выйти из программы']);
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
    const before = program.commands().length;
    await page.keyboard.press('Space');
    await waitFor(() => program.commands().length > before);
    assert.deepEqual(program.commands().slice(before), ['/api/rudirect?on=0']);
    assert.equal(await page.$eval('.card.switch', c => c.getAttribute('aria-checked')), 'true');
    await screenshot(page, 'page-keyboard-focus');
  } finally {
    await close();
  }
});

// A held key repeats its keydown; each select or connect would restart the core while connected.
test('a held Enter or Space acts once on every control the keyboard reaches', async () => {
  const {program, page, close} = await openPage(signedIn({servers: [server(0), server(1)], ru_direct: true}));
  try {
    await page.evaluate(() => {
      window.repeats = 0;
      window.addEventListener('keydown', event => { if (event.repeat) window.repeats++; }, true);
    });
    const cases = [
      ['servers', '#servers .server:nth-child(2)', 'Space', '/api/select?tag=srv-1'],
      ['servers', '#servers .server:nth-child(1)', 'Enter', '/api/select?tag=srv-0'],
      ['servers', '#panel-btn', 'Enter', '/api/connect'],
      ['servers', '.row.top .ghost', 'Enter', '/api/ping'],
      ['home', '#power', 'Enter', '/api/connect'],
      ['home', '#power', 'Space', '/api/connect'],
      ['home', 'nav .nav[data-tab="settings"]', 'Enter', '/api/log'],
      ['settings', '.card.switch', 'Space', '/api/rudirect?on=0'],
      ['settings', '.card.switch', 'Enter', '/api/rudirect?on=0'],
      ['settings', '.card[data-action="refresh"]', 'Enter', '/api/refresh'],
      ['settings', '.card.danger', 'Space', '/api/quit'],
    ];
    for (const [tab, selector, key, expected] of cases) {
      const what = `${key} held on ${selector}`;
      await page.evaluate(name => go(name), tab);
      await page.focus(selector);
      const from = program.commands().length;
      const repeats = await page.evaluate(() => window.repeats);
      for (let i = 0; i < 8; i++) await page.keyboard.down(key);
      await page.keyboard.up(key);
      assert.equal(await page.evaluate(() => window.repeats), repeats + 7, `${what}: the page saw the repeats`);
      await waitFor(() => program.commands().length > from, {message: what});
      await page.waitForTimeout(200);  // nothing else follows
      assert.deepEqual(program.commands().slice(from), [expected], what);
    }
    await waitFor(() => page.evaluate(() => document.body.textContent.includes('Программа закрыта')));
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

// A poll that changes the page under the keyboard's focus: where the focus is afterwards.
test('the focus stays where the user is through the polls that change the page', async () => {
  const four = [server(0), server(1), server(2), server(3)];
  const row = tag => `#servers .server[data-tag="${tag}"]`;
  const code = signedOut({code: '482913', qr: QR, seconds: 200});
  const connecting = signedIn({servers: four, busy: 'Подключаюсь…'});
  const {program, page, close} = await openPage(signedIn());
  try {
    const cases = [
      // what, tab, first document, focused, documents that follow (one a poll), focused at the end
      ['a row that moves', 'servers', signedIn({servers: four}), row('srv-1'),
       [signedIn({servers: [four[1], four[3], four[0], four[2]]})], row('srv-1')],
      ['a row whose server goes: the next row', 'servers', signedIn({servers: four}), row('srv-1'),
       [signedIn({servers: [four[0], four[2], four[3]]})], row('srv-2')],
      ['the last row whose server goes: the row before it', 'servers', signedIn({servers: four}), row('srv-3'),
       [signedIn({servers: four.slice(0, 3)})], row('srv-2')],
      ['the only row, whose server goes: the panel button', 'servers', signedIn({servers: four.slice(0, 1)}), row('srv-0'),
       [signedIn({servers: null})], '#panel-btn'],
      ['the power button, disabled for a long action', 'home', signedIn({servers: four}), '#power',
       [connecting, signedIn({servers: four, connected: true})], '#power'],
      ['the panel button, disabled for a long action', 'servers', signedIn({servers: four}), '#panel-btn',
       [connecting, signedIn({servers: four, connected: true})], '#panel-btn'],
      ['"Показать код" when the code arrives: "Новый код"', 'home', signedOut(), '#login-empty button',
       [code], '#login-code button'],
      ['"Новый код" when sign-in completes: the power button', 'home', code, '#login-code button',
       [signedIn({servers: four})], '#power'],
      ['a row that moves where the browser has no moveBefore', 'servers', signedIn({servers: four}), row('srv-1'),
       [signedIn({servers: [...four].reverse()})], row('srv-1')],
    ];
    const focusedNow = () => page.evaluate(() => {
      const element = document.activeElement;
      return element === document.body ? 'the document' : element.id || element.dataset.tag || element.textContent.trim();
    });
    for (const [what, tab, first, focused, following, expected] of cases) {
      if (what.includes('no moveBefore')) await page.evaluate(() => { delete Element.prototype.moveBefore; });
      program.setState(first);
      await polled(program);
      await page.evaluate(name => go(name), tab);
      await page.focus(focused);
      for (const next of following) {
        program.setState(next);
        await polled(program);
      }
      assert.equal(await page.$eval(expected, element => element === document.activeElement), true,
        `${what}: the focus is on ${await focusedNow()}`);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('tabbing through a hundred rows brings each one into view clear of the connection panel', async () => {
  const servers = Array.from({length: 100}, (_, i) => server(i));
  const {page, close} = await openPage(signedIn({servers}));
  try {
    await page.click('nav .nav[data-tab="servers"]');
    await page.focus('.row.top .ghost');
    const reached = [];
    for (let i = 0; i < servers.length; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => {
        const row = document.activeElement.getBoundingClientRect();
        const panel = document.getElementById('connect-panel').getBoundingClientRect();
        return [document.activeElement.dataset.tag, row.top >= 0 && row.bottom <= panel.top];
      }));
    }
    assert.deepEqual(reached.map(([tag]) => tag), servers.map(s => s.tag));
    assert.deepEqual(reached.filter(([, clear]) => !clear).map(([tag]) => tag), [], 'rows under the panel');
    await screenshot(page, 'page-row-focus-above-panel');
  } finally {
    await close();
  }
});

// What Chromium's accessibility tree holds for an element, by the DevTools protocol: its role,
// name, description and the properties asked for.
async function accessible(cdp, selector, ...asked) {
  const {root} = await cdp.send('DOM.getDocument', {depth: 0});
  const {nodeId} = await cdp.send('DOM.querySelector', {nodeId: root.nodeId, selector});
  const [node] = (await cdp.send('Accessibility.getPartialAXTree', {nodeId, fetchRelatives: false})).nodes;
  const properties = new Map((node.properties || []).map(p => [p.name, p.value.value]));
  return {role: node.role.value, name: node.name && node.name.value, description: node.description && node.description.value,
          ...Object.fromEntries(asked.map(name => [name, properties.get(name)]))};
}

test('a screen reader hears the selection, the power state, the tab and each change of the connection', async () => {
  const servers = [server(0), server(1), server(2)];
  const {program, page, close} = await openPage(signedIn({servers, selected: 'srv-1'}));
  try {
    const cdp = await browser.context.newCDPSession(page);
    const power = async () => (await accessible(cdp, '#power', 'pressed')).pressed;
    assert.deepEqual(await accessible(cdp, '#power', 'pressed'),
                     {role: 'button', name: 'Подключение', description: undefined, pressed: 'false'});
    program.setState(signedIn({servers, selected: 'srv-1', connected: true}));
    await polled(program);
    assert.equal(await power(), 'true');

    // The selected row and the active entry carry aria-current, which the protocol's tree leaves
    // out of its properties: their attributes are read, and axe checks them against their roles.
    const current = () => page.$$eval('[aria-current]', e => e.map(x => [x.dataset.tag || x.dataset.tab, x.getAttribute('aria-current')]));
    assert.deepEqual(await current(), [['srv-1', 'true'], ['home', 'page']]);
    await page.click('nav .nav[data-tab="servers"]');
    program.setState(signedIn({servers, selected: 'srv-2', connected: true}));
    await polled(program);
    assert.deepEqual(await current(), [['srv-2', 'true'], ['servers', 'page']]);
    assert.equal((await accessible(cdp, '#servers .server[data-tag="srv-2"]')).role, 'button');

    await page.click('nav .nav[data-tab="settings"]');
    assert.deepEqual(await accessible(cdp, '#ru-card', 'checked', 'focusable'), {role: 'switch', name: 'Российские сервисы напрямую',
      description: 'Банки, госуслуги и доставка не пускают адреса дата-центров — через сервер они не открываются.',
      checked: 'true', focusable: true});
    assert.deepEqual(await accessible(cdp, '#log', 'focusable'),
                     {role: 'region', name: 'Журнал', description: undefined, focusable: true});

    // The connection's state is said once per change, whichever tab shows; the toast says a notice
    // again when it comes back.
    for (const selector of ['#status-live', '#notice']) {
      const region = await accessible(cdp, selector, 'live');
      assert.deepEqual([region.role, region.live], ['status', 'polite'], selector);
    }
    await page.evaluate(() => {
      window.said = [];
      const note = element => new MutationObserver(() => window.said.push(element.id + ': ' + element.textContent))
        .observe(element, {childList: true, characterData: true, subtree: true});
      note(document.getElementById('status-live'));
      note(document.getElementById('notice'));
    });
    const sequence = [
      signedIn({servers, connected: true, seconds: 5}),
      signedIn({servers, connected: true, seconds: 6, busy: 'Отключаюсь…'}),
      signedIn({servers, connected: false}),
      signedIn({servers, connected: false, notice: 'Не подключилось: ядро не отозвалось'}),
      signedIn({servers, busy: 'Подключаюсь…'}),
      signedIn({servers, busy: 'Подключаюсь…', seconds: 1}),
      signedIn({servers, connected: true, seconds: 2}),
      signedIn({servers, connected: true, seconds: 3}),
      signedIn({servers, connected: false, notice: ''}),
      signedIn({servers, connected: false, notice: 'Не подключилось: ядро не отозвалось'}),
    ];
    for (const next of sequence) {
      program.setState(next);
      await polled(program);
    }
    assert.deepEqual(await page.evaluate(() => window.said), [
      'status-live: Отключаюсь…',
      'status-live: Не подключено',
      'notice: Не подключилось: ядро не отозвалось',
      'status-live: Подключаюсь…',
      'status-live: Подключено',
      'status-live: Не подключено',
      'notice: Не подключилось: ядро не отозвалось',
    ]);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('axe finds nothing on any screen but the one colour the page keeps', async () => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  const servers = [server(0, {remark: 'Рига', security: 'tls', ping: 87}), server(1, {ping: -1}), server(2)];
  const lines = Array.from({length: 20}, (_, i) => `2025-01-02 10:00:${String(i).padStart(2, '0')} строка ${i}`);
  const {program, page, close} = await openPage(signedOut());
  try {
    program.answers['/api/log'] = {lines, path: 'C:\\Users\\u\\AppData\\Roaming\\zarn\\zarn.log'};
    const screens = [
      // name, document, tab
      ['sign-in', signedOut(), 'home'],
      ['sign-in-code', signedOut({code: '482913', qr: QR, seconds: 247}), 'home'],
      ['home', signedIn({servers, days_left: 21}), 'home'],
      ['home-connected', signedIn({servers, days_left: 21, connected: true, seconds: 3725, notice: 'Подключено к Рига'}), 'home'],
      ['servers', signedIn({servers, selected: 'srv-0', connected: true, seconds: 42}), 'servers'],
      ['settings', signedIn({servers}), 'settings'],
    ];
    const found = {};
    for (const [name, state, tab] of screens) {
      program.setState(state);
      await polled(program);
      await page.evaluate(name => go(name), tab);
      if (tab === 'settings') await waitFor(async () => (await textOf(page, '#log')).startsWith(lines[8]), {message: 'the log'});
      await page.evaluate(axe);
      // Each element found: the rule, its text and, for contrast, its colours and their ratio.
      found[name] = await page.evaluate(async () => (await axe.run(document)).violations.flatMap(rule => rule.nodes.map(node => {
        const data = (node.any[0] || {}).data || {};
        return [rule.id, document.querySelector(node.target.join(' ')).textContent, data.fgColor, data.bgColor, data.contrastRatio];
      })));
      await screenshot(page, `page-${name}`);
    }
    // The latency badge of a server that did not answer: both of its colours are fixed ones.
    const bad = ['color-contrast', 'нет ответа', '#e05a4e', '#102820', 4.26];
    assert.deepEqual(found, {'sign-in': [], 'sign-in-code': [], 'home': [], 'home-connected': [], 'servers': [bad], 'settings': []});
  } finally {
    await close();
  }
});

test('layout in the 1060 × 720 window', async () => {
  const servers = Array.from({length: 12}, (_, i) => server(i, {ping: 10 + i}));
  servers[0].remark = 'Очень длинное имя сервера, '.repeat(6);
  const {program, page, close} = await openPage(signedIn({servers}));
  try {
    const box = selector => page.$eval(selector, e => e.getBoundingClientRect().toJSON());
    const nav = await box('nav');
    assert.equal(nav.width, 108);
    assert.equal(nav.right, WINDOW.width);

    await page.click('nav .nav[data-tab="servers"]');
    const panel = await box('#connect-panel');
    assert.equal(panel.left, 24);
    assert.equal(nav.left - panel.right, 24, 'the panel ends 24 px short of the navigation');
    assert.equal(WINDOW.height - panel.bottom, 18);

    // A long name wraps inside its row; the badge stays on one line.
    const first = await box('#servers .server:nth-child(1)');
    const badge = await box('#servers .server:nth-child(1) .ping');
    assert.ok(first.right <= nav.left - 24 + 0.5);
    assert.ok(badge.height < 24, 'the badge does not wrap');

    // The last row scrolls above the panel.
    await page.$eval('main', main => { main.scrollTop = main.scrollHeight; });
    const last = await box('#servers .server:last-child');
    assert.ok(last.bottom <= panel.top, `last row ends at ${last.bottom}, the panel starts at ${panel.top}`);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight), true);

    // Text can be selected, but not on the controls.
    const userSelect = selectors => page.evaluate(selectors => selectors.map(selector =>
      getComputedStyle(document.querySelector(selector)).userSelect), selectors);
    const texts = ['#log', '#servers .name', '#log-path', '#timer', '.hint', '#notice'];
    const controls = ['#power', '.nav', '#sort', '#panel-btn', '[role="switch"]', '.card[data-action="refresh"]', '.card.danger'];
    assert.deepEqual(await userSelect(texts), texts.map(() => 'auto'));
    assert.deepEqual(await userSelect(controls), controls.map(() => 'none'));

    // After a reload the sort list reads "задержке", whatever was chosen.
    await page.selectOption('#sort', 'name');
    await page.reload();
    await waitFor(() => rendered(page));
    assert.equal(await page.$eval('#sort', s => s.value), 'ping');
    assert.equal(await visible(page, '#tab-home'), true);
  } finally {
    await close();
  }
});

test('the logo: 432 × 432 RGBA, the mark centred in near-white and yellow on a transparent canvas', async () => {
  const png = fs.readFileSync(path.join(UI_DIR, 'logo.png'));
  const header = {width: png.readUInt32BE(16), height: png.readUInt32BE(20), depth: png[24], colour: png[25], interlace: png[28]};
  assert.deepEqual(header, {width: 432, height: 432, depth: 8, colour: 6, interlace: 0});

  const {page, close} = await openPage(signedOut());
  try {
    const mark = await page.evaluate(async () => {
      const image = new Image();
      image.src = 'logo.png';
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const {data, width, height} = context.getImageData(0, 0, canvas.width, canvas.height);
      let left = width, right = -1, top = height, bottom = -1, white = 0, yellow = 0;
      const near = (i, r, g, b) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 12;
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const i = 4 * (y * width + x);
          if (data[i + 3] === 0) continue;
          left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
          if (data[i + 3] === 255 && near(i, 0xF4, 0xF5, 0xF7)) white++;
          if (data[i + 3] === 255 && near(i, 0xFF, 0xD2, 0x3F)) yellow++;
        }
      }
      return {width: (right - left + 1) / width, height: (bottom - top + 1) / height,
              centre: [(left + right + 1) / 2 / width, (top + bottom + 1) / 2 / height], white, yellow};
    });
    assert.ok(Math.abs(mark.width - 0.31) < 0.01, `the mark spans ${mark.width} of the width`);
    assert.ok(Math.abs(mark.height - 0.23) < 0.01, `the mark spans ${mark.height} of the height`);
    assert.ok(mark.centre.every(c => Math.abs(c - 0.5) < 0.01), `centred at ${mark.centre}`);
    assert.ok(mark.white > mark.yellow && mark.yellow > 0, `near-white ${mark.white}, yellow ${mark.yellow} pixels`);
  } finally {
    await close();
  }
});
