'use strict';
// What each screen of the page shows, in Debian's chromium against a scripted program: the
// texts, the rows, the toast, the log, the layout and the logo.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');
const {UI_DIR, VERSION, launchBrowser, waitFor, screenshot, WINDOW} = require('./support');
const {signedIn, QR, signedOut, server, openPage, rendered, show, polled, textOf, hasClass, visible, rowNames} = require('./page_fixture');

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

    await show(page, program, signedIn({ru_direct: false, version: VERSION, proxy_ports: [10831, 10832]}));
    assert.equal(await hasClass(page, '#ru-switch', 'on'), false);
    assert.equal(await textOf(page, '#version'), VERSION);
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

    // Only the log's text can be selected.
    const selectable = await page.evaluate(() => ['#log', '.server', '.card', '#timer', '.hint', '#notice']
      .map(selector => getComputedStyle(document.querySelector(selector)).userSelect));
    assert.deepEqual(selectable, ['text', 'none', 'none', 'none', 'none', 'none']);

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
