'use strict';
// The built program and its page in Debian's chromium, from signed out to closed, against the
// stand-in backend on the test build's loopback address. The subscription's servers are on
// loopback too: one where a listener of this test answers, one where nothing listens, and one
// whose connection the program cannot configure. The program binds its fixed ports, so this
// runs in a network namespace of its own, or alone.
const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');
const {startBackend} = require('./backend');
const {UI_DIR, artefactDir, launchBrowser, waitFor, screenshot} = require('./support');

const ZARN = process.env.ZARN_BINARY;
const INTERFACE = 'http://127.0.0.1:48713/';
const USER_ID = 'b831381d-6324-4d53-ad4f-8cda48b30811';

function listen(server) {
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function connects(port) {
  return new Promise(resolve => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

function link(port, remark, query = 'type=tcp') {
  return `vless://${USER_ID}@127.0.0.1:${port}?${query}#${encodeURIComponent(remark)}`;
}

let backend, listener, browser, zarn, exited, dataDir;

before(async () => {
  if (!ZARN) return;
  for (const name of fs.readdirSync(artefactDir())) {
    if (name.startsWith('failed-')) fs.rmSync(path.join(artefactDir(), name));
  }
  listener = net.createServer(socket => socket.destroy());
  const answering = await listen(listener);
  const probe = net.createServer();
  const closed = await listen(probe);
  await new Promise(resolve => probe.close(resolve));

  backend = await startBackend();
  backend.subscription = [
    link(answering, 'Рига'),
    link(closed, 'Амстердам'),
    link(answering, 'Осло', 'type=tcp&security=reality&sni=example.org'),
  ].join('\n') + '\n';

  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-ui-program-'));
  zarn = spawn(ZARN, [], {
    env: {...process.env, AppData: dataDir, ZARN_BROWSER: ''},
    stdio: ['ignore', fs.openSync(path.join(dataDir, 'zarn.out'), 'w'), 'inherit'],
  });
  exited = new Promise(resolve => zarn.on('exit', (code, signal) => resolve({code, signal})));
  await waitFor(() => connects(48713), {timeout: 20000, message: 'the program to listen'});
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (zarn && zarn.exitCode === null && zarn.signalCode === null) {
    zarn.kill('SIGTERM');
    await exited;
  }
  if (backend) await backend.close();
  if (listener) listener.close();
  if (dataDir) fs.rmSync(dataDir, {recursive: true, force: true});
});

function programLog() {
  try {
    return fs.readFileSync(path.join(dataDir, 'zarn', 'zarn.log'), 'utf8');
  } catch {
    return '';
  }
}

test('a user signs in, probes, sorts, picks, connects, reads the log and quits', {skip: !ZARN && 'ZARN_BINARY is not set'}, async t => {
  const page = await browser.newPage();
  const text = selector => page.$eval(selector, element => element.textContent);
  const shown = selector => page.$eval(selector, element => !element.closest('.hidden'));
  const hasClass = (selector, name) => page.$eval(selector, (e, name) => e.classList.contains(name), name);
  const rowByName = name => `#servers .server:has(.name:text-is("${name}"))`;
  const rowNames = () => page.$$eval('#servers .server .name', names => names.map(n => n.textContent));
  const toastGone = () => page.$eval('#notice', e => !e.classList.contains('show') && getComputedStyle(e).opacity === '0');
  const state = () => page.evaluate(async () => (await fetch('/api/state')).json());
  let failed = false;
  const step = (name, body) => t.test(name, {skip: failed && 'an earlier step failed'}, async () => {
    try {
      await body();
    } catch (error) {
      failed = true;
      await screenshot(page, `failed-${name.replace(/\W+/g, '-')}`).catch(() => {});
      error.message += `\n--- zarn.log ---\n${programLog()}`;
      throw error;
    }
  });

  await step('the program serves the page files of ui/', async () => {
    const files = [['', 'index.html', 'text/html; charset=utf-8'], ['app.js', 'app.js', 'text/javascript; charset=utf-8'],
                   ['style.css', 'style.css', 'text/css; charset=utf-8'], ['logo.png', 'logo.png', 'image/png']];
    for (const [address, file, type] of files) {
      const answer = await fetch(INTERFACE + address);
      assert.equal(answer.headers.get('content-type'), type, file);
      assert.ok(Buffer.from(await answer.arrayBuffer()).equals(fs.readFileSync(path.join(UI_DIR, file))),
        `${file} as built differs from ui/${file}: build again`);
    }
  });

  await step('signed out: the sign-in screen', async () => {
    await page.goto(INTERFACE);
    await waitFor(() => shown('#login'), {message: 'sign-in screen'});
    assert.equal(await shown('#app'), false);
    assert.equal(await shown('#login-empty'), true);
    await screenshot(page, 'sign-in');
  });

  await step('"Показать код": the code, its image and a moving countdown', async () => {
    await page.click('text=Показать код');
    await waitFor(() => shown('#login-code'), {message: 'the code'});
    assert.equal(await text('#digits'), '482 913');
    const image = await page.$eval('#qr', qr => [qr.getAttribute('src').slice(0, 22), qr.naturalWidth]);
    assert.deepEqual(image, ['data:image/png;base64,', 512]);
    const first = await text('#expires');
    assert.match(first, /^Действует ещё [45]:\d\d$/);
    await waitFor(async () => (await text('#expires')) !== first, {message: 'the countdown to move'});
    assert.match(await text('#expires'), /^Действует ещё 4:\d\d$/);
    await screenshot(page, 'sign-in-code');
  });

  await step('the phone links the device: the application screen', async () => {
    backend.authorise();
    await waitFor(() => shown('#app'), {timeout: 20000, message: 'the application screen'});
    assert.equal(await shown('#login'), false);
    assert.equal(await text('#home-status'), 'Не подключено');
    assert.equal(await text('#home-sub'), 'Подписка: осталось 30 дней');
    await waitFor(async () => (await text('#notice')) === 'Подписка получена' && hasClass('#notice', 'show'));
    await waitFor(toastGone, {message: 'the toast to go'});
    await screenshot(page, 'tab-home');
  });

  await step('server rows with their name and type lines', async () => {
    await page.click('nav .nav[data-tab="servers"]');
    assert.deepEqual(await rowNames(), ['Рига', 'Амстердам', 'Осло']);
    assert.deepEqual(await page.$$eval('#servers .type', lines => lines.map(l => l.textContent)),
      ['vless / tcp', 'vless / tcp', 'vless / tcp']);
    assert.equal(await page.$$eval('#servers .ping:not(.hidden)', badges => badges.length), 0);
    assert.equal(await hasClass(rowByName('Рига'), 'selected'), true);
  });

  await step('"Пинг всех": milliseconds for the answering server, "нет ответа" for the other', async () => {
    await page.click('text=Пинг всех');
    await waitFor(() => page.$$eval('#servers .ping:not(.hidden)', badges => badges.length === 3),
      {message: 'three badges'});
    for (const name of ['Рига', 'Осло']) {
      assert.match(await text(`${rowByName(name)} .ping`), /^\d+ мс$/, name);
      assert.equal(await hasClass(`${rowByName(name)} .ping`, 'bad'), false);
    }
    assert.equal(await text(`${rowByName('Амстердам')} .ping`), 'нет ответа');
    assert.equal(await hasClass(`${rowByName('Амстердам')} .ping`, 'bad'), true);
    assert.deepEqual(await page.$eval(`${rowByName('Амстердам')} .ping`, e => [getComputedStyle(e).color, getComputedStyle(e).borderTopColor]),
      ['rgb(224, 90, 78)', 'rgb(224, 90, 78)']);
  });

  await step('sorting by name and then by latency moves the same row elements', async () => {
    await page.evaluate(() => { window.rowsBefore = new Map(rows); });
    const sameElements = () => page.evaluate(() => [...document.querySelectorAll('#servers .server')]
      .every(row => [...window.rowsBefore.values()].includes(row)) && document.querySelectorAll('#servers .server').length === 3);

    await page.selectOption('#sort', 'name');
    await waitFor(async () => (await rowNames()).join() === 'Амстердам,Осло,Рига', {message: 'name order'});
    assert.equal(await sameElements(), true);

    await page.selectOption('#sort', 'ping');
    await waitFor(async () => (await rowNames())[2] === 'Амстердам', {message: 'latency order'});
    assert.equal(await sameElements(), true);
    const byProgram = (await state()).servers.map(s => s.remark);
    assert.deepEqual(await rowNames(), byProgram);
  });

  await step('a click selects a row', async () => {
    await page.click(rowByName('Осло'));
    await waitFor(() => hasClass(rowByName('Осло'), 'selected'), {message: 'the selection'});
    assert.equal(await page.$$eval('#servers .selected', rows => rows.length), 1);
    await page.mouse.move(0, 0);
    await screenshot(page, 'tab-servers');
  });

  await step('a failed connect shows one toast, which goes after its time', async () => {
    await page.click('#panel-btn');
    await waitFor(() => hasClass('#notice', 'show'), {message: 'the toast'});
    const notice = 'Не подключилось: конфигурация не собралась: reality пока не поддерживается';
    await waitFor(async () => (await text('#notice')) === notice, {message: 'the program\'s notice'});
    assert.equal(await page.$$eval('#notice', toasts => toasts.length), 1);
    assert.equal(await text('#panel-btn'), 'Подключить');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('notice')).opacity === '1');
    await screenshot(page, 'toast');
    await waitFor(toastGone, {timeout: 12000, message: 'the toast to go'});
  });

  await step('a connect through the answering server, and back', async () => {
    await page.click(rowByName('Рига'));
    await waitFor(() => hasClass(rowByName('Рига'), 'selected'));
    await page.click('#panel-btn');
    await waitFor(async () => (await text('#panel-btn')) === 'Отключить', {timeout: 15000, message: 'the connection'});
    await page.click('nav .nav[data-tab="home"]');
    assert.equal(await hasClass('#power', 'on'), true);
    assert.equal(await text('#home-status'), 'Подключено');
    await waitFor(async () => (await text('#timer')) !== '00:00:00', {message: 'the clock to run'});
    await screenshot(page, 'tab-home-connected');
    await page.click('#power');
    await waitFor(async () => !(await hasClass('#power', 'on')), {timeout: 15000, message: 'the disconnection'});
    assert.equal(await text('#timer'), '00:00:00');
  });

  await step('the Russian-services card switches', async () => {
    await page.click('nav .nav[data-tab="settings"]');
    assert.equal(await hasClass('#ru-switch', 'on'), true);
    await page.click('.card.switch');
    await waitFor(async () => !(await hasClass('#ru-switch', 'on')), {message: 'the switch to go off'});
    assert.equal((await state()).ru_direct, false);
    await page.click('.card.switch');
    await waitFor(() => hasClass('#ru-switch', 'on'), {message: 'the switch to go on'});
  });

  await step('the log card shows the last twelve lines at most', async () => {
    // More failed connects, until the program holds more lines than the card shows.
    const logLines = async () => (await page.evaluate(async () => (await fetch('/api/log')).json())).lines.length;
    await page.click('nav .nav[data-tab="servers"]');
    await page.click(rowByName('Осло'));
    await waitFor(() => hasClass(rowByName('Осло'), 'selected'));
    for (let count = await logLines(); count <= 12;) {
      await page.click('#panel-btn');
      await waitFor(async () => (await logLines()) > count, {message: 'a log line'});
      count = await logLines();
    }
    await page.click('nav .nav[data-tab="settings"]');
    await waitFor(async () => (await text('#log')).split('\n').length === 12, {message: 'twelve lines'});
    const lines = (await text('#log')).split('\n');
    const all = (await page.evaluate(async () => (await fetch('/api/log')).json())).lines;
    assert.ok(lines.every(line => all.includes(line)));
    assert.ok(lines.some(line => line.includes('подключение не вышло: конфигурация не собралась')));
    assert.equal(await text('#log-path'), path.join(dataDir, 'zarn', 'zarn.log'));
    assert.equal(await text('#version'), '2.3.4');
    assert.equal(await text('#ports'), 'SOCKS 10831, HTTP 10832');
    await screenshot(page, 'tab-settings');
  });

  await step('the exit card shows the closing screen and the program exits with status 0', async () => {
    await page.click('.card.danger');
    await waitFor(() => page.evaluate(() => document.body.textContent === 'Программа закрыта. Окно можно закрыть.'),
      {message: 'the closing screen'});
    await screenshot(page, 'closed');
    const end = await Promise.race([exited, new Promise(resolve => setTimeout(() => resolve('still running'), 10000))]);
    assert.deepEqual(end, {code: 0, signal: null});
    assert.deepEqual(page.errors, []);
  });
});
