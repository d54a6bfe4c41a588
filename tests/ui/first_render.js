'use strict';
// Measures the page as the built program serves it: the four files' sizes, and the time from
// navigation to the first render (the moment one of the two screens is shown), in Debian's
// chromium at 1060 × 720. The program runs signed out with a fresh data folder and binds its
// fixed port, so run this alone or in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; exec node tests/ui/first_render.js build/zarn 20'
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {launchBrowser, waitFor} = require('./support');

const INTERFACE = 'http://127.0.0.1:48713/';

function connects(port) {
  return new Promise(resolve => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// Runs in the page before its own script: notes when a screen first loses `hidden`.
function watchFirstRender() {
  new MutationObserver((records, observer) => {
    for (const record of records) {
      if ((record.target.id === 'login' || record.target.id === 'app') && !record.target.classList.contains('hidden')) {
        window.firstRender = performance.now();
        observer.disconnect();
        return;
      }
    }
  }).observe(document, {subtree: true, attributes: true, attributeFilter: ['class']});
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = q => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, min ${sorted[0].toFixed(1)}, p90 ${at(0.9).toFixed(1)}, max ${sorted[sorted.length - 1].toFixed(1)}`;
}

async function main() {
  const [binary, runsText = '20'] = process.argv.slice(2);
  if (!binary) throw new Error('usage: node first_render.js <zarn binary> [runs]');
  const runs = Number(runsText);
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-first-render-'));
  const zarn = spawn(path.resolve(binary), [], {env: {...process.env, AppData: data, ZARN_BROWSER: ''}, stdio: 'ignore'});
  const exited = new Promise(resolve => zarn.on('exit', resolve));
  const browser = await launchBrowser();
  try {
    await waitFor(() => connects(48713), {timeout: 20000, message: 'the program to listen'});

    let total = 0;
    for (const name of ['index.html', 'style.css', 'app.js', 'logo.png']) {
      const bytes = (await (await fetch(INTERFACE + (name === 'index.html' ? '' : name))).arrayBuffer()).byteLength;
      console.log(`${name.padEnd(10)} ${bytes} bytes`);
      total += bytes;
    }
    console.log(`${'total'.padEnd(10)} ${total} bytes`);

    const firstRender = [], loaded = [];
    for (let run = 0; run < runs + 1; run++) {
      const page = await browser.newPage();
      await page.addInitScript(watchFirstRender);
      await page.goto(INTERFACE);
      await page.waitForFunction(() => window.firstRender !== undefined);
      const [render, domContentLoaded] = await page.evaluate(() =>
        [window.firstRender, performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd]);
      await page.close();
      if (run === 0) continue;  // the first load warms the browser's own caches
      firstRender.push(render);
      loaded.push(domContentLoaded);
    }
    console.log(`navigation to DOMContentLoaded over ${runs} loads: ${summary(loaded)}`);
    console.log(`navigation to first render over ${runs} loads: ${summary(firstRender)}`);
  } finally {
    await browser.close();
    zarn.kill('SIGTERM');
    await exited;
    fs.rmSync(data, {recursive: true, force: true});
  }
}

main().catch(error => {
  console.error(error.message);
  process.exitCode = 1;
});
