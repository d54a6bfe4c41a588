'use strict';
// The built program and its page, from signed out to closed, against the local provider
// (provider/provider.py) on the test build's backend address: the phone approves the join code on
// the provider's own page, and the demo servers are the provider's real servers on loopback. The
// program and the provider bind fixed ports, so this runs in a network namespace of its own, or
// alone. ZARN_UI_ENGINE picks the browser: Debian's chromium (default; the README's screenshots
// are taken here) or firefox-esr, both through driver.js.
const assert = require('node:assert/strict');
const {execFile, spawn} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {promisify} = require('node:util');
const {after, before, test} = require('node:test');
const {openBrowser, screenshotName} = require('./driver');
const {PAGE_HEADERS, UI_DIR, VERSION, artefactDir, waitFor} = require('./support');

const ENGINE = process.env.ZARN_UI_ENGINE || 'chromium';

const ZARN = process.env.ZARN_BINARY;
const INTERFACE = 'http://127.0.0.1:48713/';
const PROVIDER = path.join(__dirname, '..', '..', 'provider', 'provider.py');
const PROVIDER_PAGE = 'http://127.0.0.1:48714/';
const PROXY_PORT = 10832;
const REALITY_ERROR = 'конфигурация не собралась: reality пока не поддерживается';

function connects(port) {
  return new Promise(resolve => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// The provider's own command line, as a script uses it.
async function provider(...args) {
  const {stdout} = await promisify(execFile)('/usr/bin/python3', [PROVIDER, ...args, '--state', providerDir]);
  return stdout;
}

async function providerStatus() {
  return JSON.parse(await provider('status'));
}

// A GET through the program's HTTP proxy port, as a browser pointed at it sends one. Xray-core
// 25.12.8 as a VLESS server over WebSocket (the demo's Франкфурт) now and then drops the answer to
// a plain HTTP request or cuts it short, and the core under test answers 503 or ends early: the
// server's fault (up to one request in five, and a few in a row), so it is tried up to ten times.
async function getThroughProxy(url) {
  for (let attempt = 1; ; attempt++) {
    try {
      const answer = await getThroughProxyOnce(url);
      if (answer.status === 200 || attempt === 10) return answer;
    } catch (error) {
      if (attempt === 10) throw error;
    }
  }
}

function getThroughProxyOnce(url) {
  return new Promise((resolve, reject) => {
    const request = http.get({host: '127.0.0.1', port: PROXY_PORT, path: url, agent: false,
                              headers: {Host: new URL(url).host}}, answer => {
      const chunks = [];
      answer.on('error', reject);
      answer.on('data', chunk => chunks.push(chunk));
      answer.on('end', () => resolve({status: answer.statusCode, body: Buffer.concat(chunks).toString()}));
    });
    request.setTimeout(20000, () => request.destroy(new Error('no answer through the proxy')));
    request.on('error', reject);
  });
}

let providerProcess, providerEnded, providerDir, web, webURL, browser, zarn, exited, dataDir;

before(async () => {
  if (!ZARN) return;
  for (const name of fs.readdirSync(artefactDir())) {
    if (name.startsWith(screenshotName(ENGINE, 'failed-'))) fs.rmSync(path.join(artefactDir(), name));
  }
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-ui-program-'));
  providerDir = path.join(dataDir, 'provider');

  providerProcess = spawn('/usr/bin/python3', [PROVIDER, 'serve', '--state', providerDir, '--xray', process.env.ZARN_XRAY], {
    stdio: ['ignore', fs.openSync(path.join(dataDir, 'provider.out'), 'w'), 'inherit'],
  });
  providerEnded = new Promise(resolve => providerProcess.on('exit', resolve));
  await waitFor(async () => {
    if (providerProcess.exitCode !== null) {
      throw new Error(`the provider ended: ${fs.readFileSync(path.join(dataDir, 'provider.out'), 'utf8')}`);
    }
    return provider('status').then(() => true, () => false);
  }, {timeout: 30000, interval: 200, message: 'the provider to answer'});

  // The web page that a connection fetches through the provider's server.
  web = http.createServer((request, response) => response.end('hello through the demo'));
  await new Promise(resolve => web.listen(0, '127.0.0.1', resolve));
  webURL = `http://127.0.0.1:${web.address().port}/`;

  zarn = spawn(ZARN, [], {
    env: {...process.env, AppData: dataDir, ZARN_BROWSER: ''},
    stdio: ['ignore', fs.openSync(path.join(dataDir, 'zarn.out'), 'w'), 'inherit'],
  });
  exited = new Promise(resolve => zarn.on('exit', (code, signal) => resolve({code, signal})));
  await waitFor(() => connects(48713), {timeout: 20000, message: 'the program to listen'});
  browser = await openBrowser(ENGINE);
});

after(async () => {
  if (browser) await browser.close();
  if (zarn && zarn.exitCode === null && zarn.signalCode === null) {
    zarn.kill('SIGTERM');
    await exited;
  }
  if (providerProcess && providerProcess.exitCode === null && providerProcess.signalCode === null) {
    providerProcess.kill('SIGTERM');  // it stops its servers before it ends
    await providerEnded;
  }
  if (web) web.close();
  if (dataDir) fs.rmSync(dataDir, {recursive: true, force: true});
});

function programLog() {
  try {
    return fs.readFileSync(path.join(dataDir, 'zarn', 'zarn.log'), 'utf8');
  } catch {
    return '';
  }
}

test(`a user signs in, probes, sorts, picks, connects, reads the log and quits (${ENGINE})`, {skip: !ZARN && 'ZARN_BINARY is not set'}, async t => {
  const page = await browser.newPage();
  const text = selector => page.$eval(selector, element => element.textContent);
  const shown = selector => page.$eval(selector, element => !element.closest('.hidden'));
  const hasClass = (selector, name) => page.$eval(selector, (e, name) => e.classList.contains(name), name);
  const rowNames = () => page.$$eval('#servers .server .name', names => names.map(n => n.textContent));
  // The row of the server named so, wherever the sort has put it.
  const rowByName = async name => {
    const at = (await rowNames()).indexOf(name);
    assert.notEqual(at, -1, `a row named ${name}`);
    return `#servers .server:nth-child(${at + 1})`;
  };
  const badges = () => page.$$eval('#servers .server', rows => Object.fromEntries(rows.map(row =>
    [row.querySelector('.name').textContent, row.querySelector('.ping').textContent])));
  const toastGone = () => page.$eval('#notice', e => !e.classList.contains('show') && getComputedStyle(e).opacity === '0');
  const state = () => page.evaluate(async () => (await fetch('/api/state')).json());
  const choose = async name => {
    await page.click(await rowByName(name));
    await waitFor(async () => hasClass(await rowByName(name), 'selected'), {message: `${name} selected`});
  };
  let failed = false;
  const step = (name, body) => t.test(name, {skip: failed && 'an earlier step failed'}, async () => {
    try {
      await body();
    } catch (error) {
      failed = true;
      await page.screenshot(`failed-${name.replace(/\W+/g, '-')}`).catch(() => {});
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
      for (const [name, value] of Object.entries(PAGE_HEADERS)) assert.equal(answer.headers.get(name), value, `${file}: ${name}`);
      assert.ok(Buffer.from(await answer.arrayBuffer()).equals(fs.readFileSync(path.join(UI_DIR, file))),
        `${file} as built differs from ui/${file}: build again`);
    }
  });

  await step('signed out: the sign-in screen', async () => {
    await page.goto(INTERFACE);
    await waitFor(() => shown('#login'), {message: 'sign-in screen'});
    assert.equal(await shown('#app'), false);
    assert.equal(await shown('#login-empty'), true);
    await page.screenshot('sign-in');
  });

  await step('a page of another site that frames the interface gets an empty frame', async () => {
    // Loopback is exempt from mixed-content blocking, so any site could frame the interface and
    // lure clicks onto it; here the other site is a page on 127.0.0.2 with a frame of its own beside.
    const other = http.createServer((request, response) => {
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(request.url === '/own' ? '<p id="own">своя рамка</p>'
        : `<iframe id="interface" src="${INTERFACE}"></iframe><iframe id="own" src="/own"></iframe>`);
    });
    await new Promise(resolve => other.listen(0, '127.0.0.2', resolve));
    const framer = await browser.newPage();
    try {
      await framer.goto(`http://127.0.0.2:${other.address().port}/`);
      await waitFor(async () => (await framer.frame('#own')).has('#own'), {message: 'the own frame'});
      await waitFor(() => framer.errors.some(e => e.message.includes("frame-ancestors 'none'")),
        {message: 'the refusal of the interface frame'});
      const refused = await framer.frame('#interface');
      assert.notEqual(refused.url(), INTERFACE);
      assert.equal(await refused.has('#login, #app'), false);
      // The page served directly still works.
      assert.equal(await shown('#login'), true);
      assert.deepEqual(page.errors, []);
    } finally {
      await framer.close();
      other.closeAllConnections();
      await new Promise(resolve => other.close(resolve));
    }
  });

  let code;
  await step('"Показать код": the provider\'s code, its image and a moving countdown', async () => {
    await page.click('#login-empty [data-action="showCode"]');
    await waitFor(() => shown('#login-code'), {message: 'the code'});
    const pending = (await providerStatus()).pending.map(p => p.code);
    assert.equal(pending.length, 1);
    code = pending[0];
    assert.equal(await text('#digits'), `${code.slice(0, 3)} ${code.slice(3)}`);
    const image = await page.$eval('#qr', qr => [qr.getAttribute('src').slice(0, 22), qr.naturalWidth]);
    assert.deepEqual(image, ['data:image/png;base64,', 512]);
    const first = await text('#expires');
    assert.match(first, /^Действует ещё [45]:\d\d$/);
    await waitFor(async () => (await text('#expires')) !== first, {message: 'the countdown to move'});
    assert.match(await text('#expires'), /^Действует ещё 4:\d\d$/);
    await page.screenshot('sign-in-code');
  });

  await step('the phone approves the code on the provider\'s page: the application screen', async () => {
    const phone = await browser.newPage();
    await phone.goto(PROVIDER_PAGE);
    // The page reloads itself every few seconds: a look or a click that meets a reload is made again.
    const approveButton = async () => {
      const at = await phone.$$eval('#codes tr', (rows, code) =>
        rows.findIndex(row => row.querySelector('.code')?.textContent === code), code).catch(() => -1);
      return at !== -1 && `#codes tr:nth-child(${at + 1}) button`;
    };
    await waitFor(approveButton, {message: 'the code on the provider\'s page'});
    await phone.screenshot('provider');
    await waitFor(async () => phone.click(await approveButton()).then(() => true, () => false),
      {message: 'a click on the code\'s button'});
    await waitFor(async () => (await providerStatus()).devices.length === 1, {message: 'the device to be linked'});
    await phone.close();

    await waitFor(() => shown('#app'), {timeout: 20000, message: 'the application screen'});
    assert.equal(await shown('#login'), false);
    assert.equal(await text('#home-status'), 'Не подключено');
    assert.equal(await text('#home-sub'), 'Подписка: осталось 30 дней');
    await waitFor(async () => (await text('#notice')) === 'Подписка получена' && hasClass('#notice', 'show'));
    await waitFor(toastGone, {message: 'the toast to go'});
    await page.screenshot('home');
  });

  await step('the demo servers\' rows with their name and type lines', async () => {
    await page.click('nav .nav[data-tab="servers"]');
    const rows = await page.$$eval('#servers .server', rows => rows.map(row =>
      [row.querySelector('.name').textContent, row.querySelector('.type').textContent]));
    assert.deepEqual(rows, [
      ['Амстердам', 'vless / tcp'],
      ['Франкфурт', 'vless / ws / tls'],
      ['Стокгольм', 'trojan / tcp / tls'],
      ['Вена', 'vless / grpc / tls'],
      ['Рига', 'vless / tcp / tls'],
      ['Хельсинки', 'vless / tcp'],
      ['Варшава', 'vless / tcp'],
    ]);
    assert.equal(await page.$$eval('#servers .ping:not(.hidden)', badges => badges.length), 0);
    assert.equal(await hasClass(await rowByName('Амстердам'), 'selected'), true);
  });

  await step('"Пинг всех": milliseconds for the servers that answer, "нет ответа" for the silent one', async () => {
    await page.click('[data-action="pingAll"]');
    await waitFor(() => page.$$eval('#servers .ping:not(.hidden)', badges => badges.length === 7),
      {message: 'seven badges'});
    for (const name of ['Амстердам', 'Франкфурт', 'Стокгольм', 'Вена', 'Рига', 'Варшава']) {
      assert.match(await text(`${await rowByName(name)} .ping`), /^\d+ мс$/, name);
      assert.equal(await hasClass(`${await rowByName(name)} .ping`, 'bad'), false);
    }
    const silent = `${await rowByName('Хельсинки')} .ping`;
    assert.equal(await text(silent), 'нет ответа');
    assert.equal(await hasClass(silent, 'bad'), true);
    assert.deepEqual(await page.$eval(silent, e => [getComputedStyle(e).color, getComputedStyle(e).borderTopColor]),
      ['rgb(224, 90, 78)', 'rgb(224, 90, 78)']);
    await page.moveMouse(0, 0);
    await page.screenshot('servers');
  });

  await step('sorting by latency and then by name moves the same row elements', async () => {
    await page.evaluate(() => { window.rowsBefore = new Map(rows); });
    const sameElements = () => page.evaluate(() => [...document.querySelectorAll('#servers .server')]
      .every(row => [...window.rowsBefore.values()].includes(row)) && document.querySelectorAll('#servers .server').length === 7);

    // The silent server goes last; the order of the others follows their milliseconds.
    await page.select('#sort', 'ping');
    await waitFor(async () => {
      const names = await rowNames();
      return names[6] === 'Хельсинки' && names.join() === (await state()).servers.map(s => s.remark).join();
    }, {message: 'latency order'});
    assert.equal(await sameElements(), true);

    await page.select('#sort', 'name');
    await waitFor(async () => (await rowNames()).join() === 'Амстердам,Варшава,Вена,Рига,Стокгольм,Франкфурт,Хельсинки',
      {message: 'name order'});
    assert.equal(await sameElements(), true);
  });

  await step('a click selects a row', async () => {
    await choose('Варшава');
    assert.equal(await page.$$eval('#servers .selected', rows => rows.length), 1);
  });

  await step('the REALITY server is refused with one toast, which goes after its time', async () => {
    await page.click('#panel-btn');
    await waitFor(() => hasClass('#notice', 'show'), {message: 'the toast'});
    await waitFor(async () => (await text('#notice')) === `Не подключилось: ${REALITY_ERROR}`, {message: 'the program\'s notice'});
    assert.equal(await page.$$eval('#notice', toasts => toasts.length), 1);
    assert.equal(await text('#panel-btn'), 'Подключить');
    await waitFor(() => page.$eval('#notice', e => getComputedStyle(e).opacity === '1'), {message: 'the toast to show fully'});
    await page.moveMouse(0, 0);
    await page.screenshot('reality-refused');
    await waitFor(toastGone, {timeout: 12000, message: 'the toast to go'});
  });

  await step('a connection through the provider\'s server carries a page, and back', async () => {
    await choose('Франкфурт');
    await page.click('#panel-btn');
    await waitFor(async () => (await text('#panel-btn')) === 'Отключить', {timeout: 15000, message: 'the connection'});
    await waitFor(async () => /^Весь трафик идёт через выбранный сервер · (?!00:00:00)\d\d:\d\d:\d\d$/.test(await text('#panel-sub')),
      {message: 'the panel\'s clock to run'});
    const answer = await getThroughProxy(webURL);
    assert.deepEqual(answer, {status: 200, body: 'hello through the demo'});
    // The provider's server, not the program's core on its own, reached the page.
    const frankfurt = (await providerStatus()).servers.find(s => s.slug === 'frankfurt');
    await waitFor(() => fs.readFileSync(frankfurt.log, 'utf8').includes(new URL(webURL).host),
      {message: 'the server to record the page\'s address'});
    await page.moveMouse(0, 0);
    await page.screenshot('connected');

    await page.click('nav .nav[data-tab="home"]');
    assert.equal(await hasClass('#power', 'on'), true);
    assert.equal(await text('#home-status'), 'Подключено');
    assert.notEqual(await text('#timer'), '00:00:00');
    await page.screenshot('home-connected');
    await page.click('#power');
    await waitFor(async () => !(await hasClass('#power', 'on')), {timeout: 15000, message: 'the disconnection'});
    assert.equal(await text('#timer'), '00:00:00');
    await assert.rejects(getThroughProxy(webURL));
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

  await step('"Обновить подписку" keeps each server\'s ping, which follows its own address', async () => {
    await page.click('nav .nav[data-tab="servers"]');
    const measured = await badges();
    assert.deepEqual(Object.values(measured).filter(badge => !/^\d+ мс$/.test(badge)), ['нет ответа']);
    await page.click('nav .nav[data-tab="settings"]');
    await page.click('.card[data-action="refresh"]');
    await waitFor(async () => (await text('#notice')) === 'Подписка обновлена', {message: 'the refreshed subscription'});
    await page.click('nav .nav[data-tab="servers"]');
    assert.deepEqual(await badges(), measured);
  });

  await step('the log card: the last twelve lines at most, a dark scrollbar', async () => {
    // More refused connects, until the program holds more lines than the card shows.
    const logLines = async () => (await page.evaluate(async () => (await fetch('/api/log')).json())).lines.length;
    await page.click('nav .nav[data-tab="servers"]');
    await choose('Варшава');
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
    assert.ok(!all.some(line => line.includes(code)), 'the join code stays out of the log');
    assert.equal(await text('#log-path'), path.join(dataDir, 'zarn', 'zarn.log'));
    assert.equal(await text('#version'), VERSION);
    assert.equal(await text('#ports'), 'SOCKS 10831, HTTP 10832');
    await page.screenshot('settings');

    // The full card scrolls, with the palette's scrollbar drawn for a dark page.
    assert.deepEqual(await page.$eval('#log', log => [log.scrollHeight > log.clientHeight,
      getComputedStyle(log).colorScheme, getComputedStyle(log).scrollbarColor]),
      [true, 'dark', 'rgb(165, 165, 165) rgba(0, 0, 0, 0)']);
  });

  await step('the exit card shows the closing screen and the program exits with status 0', async () => {
    await page.click('.card.danger');
    await waitFor(() => page.evaluate(() => document.body.textContent === 'Программа закрыта. Окно можно закрыть.'),
      {message: 'the closing screen'});
    await page.screenshot('closed');
    const end = await Promise.race([exited, new Promise(resolve => setTimeout(() => resolve('still running'), 10000))]);
    assert.deepEqual(end, {code: 0, signal: null});
    assert.deepEqual(page.errors, []);
  });
});
