'use strict';
// Shared by the browser tests: Debian's chromium through playwright-core and Debian's
// firefox-esr through puppeteer-core (WebDriver BiDi), a polling wait, the folder for
// screenshots, and a loopback server that serves the page files with a scripted program behind /api.
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');
const puppeteer = require('puppeteer-core');

const UI_DIR = path.join(__dirname, '..', '..', 'ui');
// The project's version, which the program reports: the scripted program reports it too.
const VERSION = execFileSync(path.join(__dirname, '..', '..', 'scripts', 'version.sh'), {encoding: 'utf8'}).trim();
const WINDOW = {width: 1060, height: 720};

// The browser never reaches beyond loopback: no background requests, no updates, no QUIC.
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Runs in every document before its own scripts: what the page's content security policy refuses
// is told on the console in words of our own, since each engine words its own message differently
// (and Firefox reports it as a page error).
function reportRefusals() {
  addEventListener('securitypolicyviolation', event => {
    console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
  }, true);
}
const REFUSAL = /^policy violation: |Content[- ]Security[- ]Policy/;

// Whatever the page throws, and whatever its policy refuses, is an error of the page.
function collectErrors(page) {
  page.errors = [];
  page.on('pageerror', error => page.errors.push(error));
  page.on('console', message => {
    if (message.type() === 'error' && REFUSAL.test(message.text())) page.errors.push(new Error(message.text()));
  });
  return page;
}

async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZARN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    // Scrollbars are drawn as in a window, so that the screenshots show them.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    viewport: WINDOW,
  });
  await context.addInitScript(reportRefusals);
  return {
    context,
    newPage: async () => collectErrors(await context.newPage()),
    async close() {
      await context.close();
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}

// puppeteer-core launches the given executable and downloads nothing; its profile for Firefox
// turns off updates, telemetry and every other background request, and goes when the browser does.
async function launchFirefox() {
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.ZARN_FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    defaultViewport: WINDOW,
  });
  return {
    browser,
    async newPage() {
      const page = await browser.newPage();
      await page.evaluateOnNewDocument(reportRefusals);
      return collectErrors(page);
    },
    close: () => browser.close(),
  };
}

async function waitFor(check, {timeout = 10000, interval = 50, message = 'condition'} = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise(resolve => setTimeout(resolve, interval));
  }
}

function artefactDir() {
  const dir = process.env.ZARN_UI_ARTEFACTS || path.join(os.tmpdir(), 'zarn-ui-artefacts');
  fs.mkdirSync(dir, {recursive: true});
  return dir;
}

async function screenshot(page, name) {
  await page.screenshot({path: path.join(artefactDir(), name + '.png')});
}

// What the program sends with every page file, so that the page is tested under the policy it
// lives under; program.test.js checks that the program sends exactly these.
const PAGE_HEADERS = {
  'content-security-policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'x-frame-options': 'DENY',
};

const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
               '.css': 'text/css; charset=utf-8', '.png': 'image/png'};

// The page files from the source tree with the program's headers, and /api answered by the
// test: `state` is the state document (undefined: /api/state waits until it is set; a function
// gives each answer's document), `answers` holds command answers by path (default {"ok":true}),
// `refuse` makes every /api request fail as the origin guard's plain-text refusal does, and
// `requests` records every /api request, query included.
function startPageServer() {
  const server = {
    state: undefined,
    answers: {},
    refuse: false,
    requests: [],
    waitingForState: [],
    commands() { return server.requests.filter(r => !r.startsWith('/api/state')); },
    polls() { return server.requests.filter(r => r === '/api/state').length; },
    setState(state) {
      server.state = state;
      for (const respond of server.waitingForState.splice(0)) respond();
    },
  };
  const http_ = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/api/')) {
      server.requests.push(url.pathname + url.search);
      const json = body => {
        response.writeHead(200, {'Content-Type': 'application/json; charset=utf-8'});
        response.end(JSON.stringify(body) + '\n');
      };
      if (server.refuse) {
        response.writeHead(403, {'Content-Type': 'text/plain; charset=utf-8'});
        response.end('чужой источник\n');
      } else if (url.pathname === '/api/state') {
        const document = () => typeof server.state === 'function' ? server.state() : server.state;
        if (server.state === undefined) server.waitingForState.push(() => json(document()));
        else json(document());
      } else {
        json(server.answers[url.pathname] || {ok: true});
      }
      return;
    }
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.join(UI_DIR, path.basename(name));
    if (name.includes('/') || !fs.existsSync(file)) {
      response.writeHead(404, PAGE_HEADERS);
      response.end('404 page not found\n');
      return;
    }
    response.writeHead(200, {...PAGE_HEADERS, 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise(resolve => http_.listen(0, '127.0.0.1', () => {
    server.url = `http://127.0.0.1:${http_.address().port}/`;
    server.close = () => {
      http_.closeAllConnections();
      return new Promise(done => http_.close(done));
    };
    resolve(server);
  }));
}

module.exports = {UI_DIR, VERSION, WINDOW, PAGE_HEADERS, launchBrowser, launchFirefox, waitFor, artefactDir, screenshot, startPageServer};
