'use strict';
// The page for the keyboard against a scripted program: every action reachable, a held key acting
// once, the focus kept through the polls, the rows brought into view.
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {waitFor, screenshot} = require('./support');
const {signedIn, QR, signedOut, server, openPage, polled, visible} = require('./page_fixture');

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
