'use strict';
// The page for a screen reader and axe-core against a scripted program.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {test} = require('node:test');
const {waitFor, screenshot} = require('./support');
const {browser, signedIn, QR, signedOut, server, openPage, polled, textOf} = require('./page_fixture');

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
    const cdp = await browser().context.newCDPSession(page);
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
