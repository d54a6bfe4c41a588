'use strict';
// What the page's tests share: one browser for each test file, a page on a fresh scripted program,
// and the documents that program answers. The page against a scripted program: the page files come
// from ui/, and the state document and the command answers are whatever each case sets, including
// documents that the real program never sends.
const {after, before} = require('node:test');
const {VERSION, launchBrowser, startPageServer, waitFor} = require('./support');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

function signedIn(extra = {}) {
  return {authorized: true, connected: false, seconds: 0, servers: null, selected: '', days_left: null,
          ru_direct: true, version: VERSION, brand: 'zarn', notice: '', busy: '', login: null,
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

module.exports = {browser: () => browser, signedIn, QR, signedOut, server, openPage, rendered, show, polled, textOf, hasClass, visible, rowNames};
