'use strict';
// One surface over Debian's chromium (playwright-core) and firefox-esr (puppeteer-core), so that a
// test written against it runs the same steps in both engines: only CSS selectors, and waits
// that poll from node (in Firefox an in-page wait would go through eval, which the page's policy
// forbids).
const path = require('node:path');
const {artefactDir, launchBrowser, launchFirefox} = require('./support');

const ENGINES = {chromium: launchBrowser, firefox: launchFirefox};

class Page {
  constructor(engine, page) {
    this.engine = engine;
    this.page = page;
    this.errors = page.errors;
  }

  goto(url) { return this.page.goto(url); }
  close() { return this.page.close(); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  $eval(selector, fn, arg) { return this.page.$eval(selector, fn, arg); }
  $$eval(selector, fn, arg) { return this.page.$$eval(selector, fn, arg); }
  click(selector) { return this.page.click(selector); }
  moveMouse(x, y) { return this.page.mouse.move(x, y); }

  select(selector, value) {
    return this.engine === 'firefox' ? this.page.select(selector, value) : this.page.selectOption(selector, value);
  }

  // The document in the frame element `selector`: its address, and whether it holds `inner`.
  async frame(selector) {
    const frame = await (await this.page.$(selector)).contentFrame();
    return {url: () => frame.url(), has: async inner => (await frame.$(inner)) !== null};
  }

  screenshot(name) {
    return this.page.screenshot({path: path.join(artefactDir(), screenshotName(this.engine, name) + '.png')});
  }
}

// Chromium's pictures keep their names (the README takes them); the other engine's go beside them.
function screenshotName(engine, name) {
  return engine === 'chromium' ? name : `${engine}-${name}`;
}

async function openBrowser(engine) {
  const launch = ENGINES[engine];
  if (!launch) throw new Error(`no such engine: ${engine} (${Object.keys(ENGINES).join(', ')})`);
  const browser = await launch();
  return {
    engine,
    newPage: async () => new Page(engine, await browser.newPage()),
    close: () => browser.close(),
  };
}

module.exports = {openBrowser, screenshotName};
