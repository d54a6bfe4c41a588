#!/usr/bin/env node
'use strict';
// The page with a large subscription beside the same page with a small one, in Debian's chromium
// at 1060 × 720 against a scripted program (tests/ui/support.js), all in one run:
//   node tests/bench/page_scale.js [--rounds 3] [--polls 10] [SIZE ...]      (sizes: 10 1000)
//
// - poll: main-thread time per poll, from the renderer's own task accounting (CDP Performance
//   metric TaskDuration in thread time, so other load on the machine disturbs it little), summed
//   over a window of polls and divided by their number. "unchanged": every answer is the same
//   document; "ticking": connected, so `seconds` and the clock move with every answer.
// - first render: from the end of the state answer (its resource timing) to the end of the first
//   frame after it (a task queued from requestAnimationFrame). "load": navigation with the list
//   in the document, home tab in front. "list": the servers tab in front with an empty list,
//   then an answer that brings the servers.
// - scroll: the servers tab scrolled 24 px a frame, down and back, while the program is polled,
//   unchanged and then ticking: frame intervals and the long animation frames (over 50 ms),
//   after a first second that is not counted.
// - heap: the page's heap after a forced collection, at the first render and after 60 ticking
//   polls: JS objects, array buffers' contents and the DOM's own heap, and their sum.
// Medians over the rounds are printed. It takes a few minutes; it is a measurement, not a test.
const path = require('node:path');
const {VERSION, launchBrowser, startPageServer, waitFor} = require(path.join(__dirname, '..', 'ui', 'support'));

const args = process.argv.slice(2);
function option(name, fallback) {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return Number(value);
}
const ROUNDS = option('--rounds', 3);
const POLLS = option('--polls', 10);
const HEAP_POLLS = 60;
const SCROLL_MS = 8000;
const SIZES = args.length ? args.map(Number) : [10, 1000];

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// About 276 bytes of JSON per server, as a real subscription's servers take.
function server(i) {
  const hex = (i * 2654435761 >>> 0).toString(16).padStart(8, '0');
  return {tag: `srv-${i}`, remark: `Амстердам ${i + 1}`, protocol: i % 3 ? 'vless' : 'trojan',
          address: `nl${i + 1}.example.net`, port: 443, id: `${hex}-4d53-4ad4-8f8c-${hex}b30811`,
          network: i % 2 ? 'ws' : 'tcp', path: i % 2 ? '/ws' : '', host: '', security: 'tls',
          sni: `nl${i + 1}.example.net`, flow: '', insecure: false, ping: 20 + (i * 37) % 400};
}

function documentOf(size, extra = {}) {
  return {authorized: true, connected: false, seconds: 0, servers: size ? Array.from({length: size}, (_, i) => server(i)) : null,
          selected: 'srv-3', days_left: 21, ru_direct: true, version: VERSION, brand: 'zarn', notice: '', busy: '',
          login: null, proxy_ports: [10831, 10832], ...extra};
}

// Connected since `start`: each answer carries one more second.
function ticking(size) {
  const base = documentOf(size, {connected: true});
  let seconds = 0;
  return () => ({...base, seconds: ++seconds});
}

// Runs in the page before its script: resource timings kept whatever their number, and the end
// of the first frame after a screen shows or the list fills.
function watch() {
  window.stateAnswers = [];
  new PerformanceObserver(list => {
    for (const entry of list.getEntries()) if (entry.name.endsWith('/api/state')) window.stateAnswers.push(entry.responseEnd);
  }).observe({type: 'resource'});
  window.afterFrame = () => new Promise(resolve => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()))));
  window.frameAfter = (test) => new Promise(resolve => {
    const observer = new MutationObserver(() => {
      if (!test()) return;
      observer.disconnect();
      window.afterFrame().then(resolve);
    });
    observer.observe(document, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
  });
  window.loadDrawn = window.frameAfter(() => { const app = document.getElementById('app'); return app && !app.classList.contains('hidden'); });
}

// The answer that a frame drew: the last one that ended before it.
function answerBefore(page, drawnAt) {
  return page.evaluate(drawn => Math.max(...window.stateAnswers.filter(end => end <= drawn)), drawnAt);
}

async function open(browser, state) {
  const program = await startPageServer();
  program.setState(state);
  const page = await browser.newPage();
  await page.addInitScript(watch);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Performance.enable', {timeDomain: 'threadTicks'});
  await page.goto(program.url);
  return {program, page, cdp, async close() { await page.close(); await program.close(); }};
}

async function metric(cdp, name) {
  const {metrics} = await cdp.send('Performance.getMetrics');
  return metrics.find(m => m.name === name).value;
}

// Main-thread time of `count` polls: sampled half-way between two polls, when the page is idle.
async function pollCost({program, cdp}, count) {
  const quiet = async () => {
    const n = program.polls();
    await waitFor(() => program.polls() > n, {timeout: 5000, message: 'a poll'});
    await sleep(500);
    return program.polls();
  };
  const from = await quiet(), before = await metric(cdp, 'TaskDuration');
  await waitFor(() => program.polls() >= from + count, {timeout: 3000 * count, message: 'polls'});
  await sleep(500);
  const polls = program.polls() - from, after = await metric(cdp, 'TaskDuration');
  return (after - before) * 1000 / polls;
}

async function roundOf(browser, size) {
  const figures = {};
  const load = await open(browser, documentOf(size));
  try {
    const drawn = await load.page.evaluate(() => window.loadDrawn);
    figures.load = drawn - await answerBefore(load.page, drawn);
    await load.page.click('nav .nav[data-tab="servers"]');
    figures.unchanged = await pollCost(load, POLLS);
    load.program.setState(ticking(size));
    figures.ticking = await pollCost(load, POLLS);
  } finally {
    await load.close();
  }

  const list = await open(browser, documentOf(0));
  try {
    await list.page.evaluate(() => window.loadDrawn);
    await list.page.click('nav .nav[data-tab="servers"]');
    const filled = list.page.evaluate(() => window.frameAfter(() => document.querySelector('#servers .server')));
    list.program.setState(documentOf(size));
    const drawn = await filled;
    figures.list = drawn - await answerBefore(list.page, drawn);
  } finally {
    await list.close();
  }
  return figures;
}

// Scrolls the list up and down for `ms` while polls go on; frame intervals and long frames.
async function scroll(browser, size, state) {
  const session = await open(browser, state);
  try {
    await session.page.evaluate(() => window.loadDrawn);
    await session.page.click('nav .nav[data-tab="servers"]');
    return await session.page.evaluate(ms => new Promise(resolve => {
      const main = document.querySelector('main');
      const long = [];
      new PerformanceObserver(list => long.push(...list.getEntries()))
        .observe({type: 'long-animation-frame'});
      // The first second draws the list's tiles for the first time and is not counted.
      const intervals = [];
      let last = 0, step = 24;
      const start = performance.now(), counted = start + 1000;
      const frame = now => {
        if (last && now > counted) intervals.push(now - last);
        last = now;
        if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) step = -24;
        else if (main.scrollTop <= 0) step = 24;
        main.scrollTop += step;
        if (now - counted < ms) requestAnimationFrame(frame);
        else setTimeout(() => resolve({intervals, long: long.filter(e => e.startTime > counted && e.duration > 50)
                                                            .map(e => e.duration)}), 100);
      };
      requestAnimationFrame(frame);
    }), SCROLL_MS);
  } finally {
    await session.close();
  }
}

async function heap(browser, size) {
  const session = await open(browser, ticking(size));
  const used = async () => {
    await session.cdp.send('HeapProfiler.collectGarbage');
    const {usedSize, backingStorageSize, embedderHeapUsedSize} = await session.cdp.send('Runtime.getHeapUsage');
    return {js: usedSize, buffers: backingStorageSize, dom: embedderHeapUsedSize,
            total: usedSize + backingStorageSize + embedderHeapUsedSize};
  };
  try {
    await session.page.evaluate(() => window.loadDrawn);
    await session.page.click('nav .nav[data-tab="servers"]');
    const first = await used(), from = session.program.polls();
    await waitFor(() => session.program.polls() >= from + HEAP_POLLS, {timeout: 3000 * HEAP_POLLS, message: 'polls'});
    await sleep(500);
    return {first, after: await used(), nodes: await metric(session.cdp, 'Nodes')};
  } finally {
    await session.close();
  }
}

const median = values => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const ms = value => `${value.toFixed(2)} ms`;
const kib = bytes => `${(bytes / 1024).toFixed(0)} KiB`;

async function main() {
  console.log(`state document: ${SIZES.map(n => `${n} servers ${kib(JSON.stringify(documentOf(n)).length)} ` +
    `(${Buffer.byteLength(JSON.stringify(documentOf(n)))} bytes)`).join(', ')}`);
  const browser = await launchBrowser();
  try {
    const rounds = new Map(SIZES.map(n => [n, []]));
    for (let round = 0; round < ROUNDS; round++) {
      for (const size of SIZES) rounds.get(size).push(await roundOf(browser, size));
    }
    console.log(`\nmain-thread time per poll (median of ${ROUNDS} rounds of ${POLLS} polls), first render (median of ${ROUNDS}):`);
    for (const [size, figures] of rounds) {
      const m = key => ms(median(figures.map(f => f[key])));
      console.log(`  ${String(size).padStart(5)} servers: poll unchanged ${m('unchanged')}, ticking ${m('ticking')}; ` +
        `first render load ${m('load')}, list ${m('list')}`);
    }

    console.log(`\nscrolling the list for ${SCROLL_MS / 1000} s during polls:`);
    for (const size of SIZES) {
      for (const [kind, state] of [['unchanged', documentOf(size)], ['ticking', ticking(size)]]) {
        const {intervals, long} = await scroll(browser, size, state);
        const sorted = [...intervals].sort((a, b) => a - b);
        console.log(`  ${String(size).padStart(5)} servers, ${kind.padEnd(9)}: ${intervals.length} frames, ` +
          `median ${ms(median(intervals))}, p99 ${ms(sorted[Math.floor(0.99 * (sorted.length - 1))])}, ` +
          `max ${ms(sorted[sorted.length - 1])}, over 50 ms ${intervals.filter(i => i > 50).length}; ` +
          `long animation frames ${long.length}${long.length ? ` (max ${ms(Math.max(...long))})` : ''}`);
      }
    }

    console.log(`\nheap after a collection, first render → after ${HEAP_POLLS} ticking polls:`);
    const heaps = await Promise.all(SIZES.map(size => heap(browser, size)));
    const change = (first, after) => `${kib(first)} → ${kib(after)} (${after >= first ? '+' : ''}${kib(after - first)})`;
    SIZES.forEach((size, i) => {
      const {first, after, nodes} = heaps[i];
      console.log(`  ${String(size).padStart(5)} servers: ${['total', 'js', 'buffers', 'dom'].map(part =>
        `${part} ${change(first[part], after[part])}`).join(', ')}; ${nodes} DOM nodes`);
    });
  } finally {
    await browser.close();
  }
}

main().catch(error => {
  console.error(error.stack || error.message);
  process.exitCode = 1;
});
