'use strict';
// The page's polls and commands against a scripted program: what an unchanged, odd or missing
// answer does, and the one request each action sends.
const assert = require('node:assert/strict');
const {test} = require('node:test');
const {VERSION, waitFor} = require('./support');
const {signedIn, server, openPage, rendered, show, polled, textOf, hasClass, visible} = require('./page_fixture');

test('a poll of an unchanged state writes nothing, and a hovered row keeps its look', async () => {
  const servers = [server(0, {ping: 12}), server(1, {ping: -1}), server(2)];
  const state = signedIn({servers, selected: 'srv-1', connected: true, seconds: 42, days_left: 3});
  const {program, page, close} = await openPage(state);
  try {
    await page.click('nav .nav[data-tab="servers"]');
    await page.hover('#servers .server:nth-child(2)');
    await page.evaluate(() => {
      window.changes = [];
      new MutationObserver(records => window.changes.push(...records.map(r => r.type + ' ' + (r.target.id || r.target.className))))
        .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
    });
    await polled(program, 3);
    assert.deepEqual(await page.evaluate(() => window.changes), []);
    assert.equal(await page.$eval('#servers .server:nth-child(2)', r => r.matches(':hover')), true);

    // …while a change writes only what differs.
    program.setState({...state, seconds: 43});
    await waitFor(() => page.evaluate(() => window.changes.length > 0), {message: 'a write'});
    await polled(program);
    const changes = await page.evaluate(() => window.changes);
    assert.deepEqual([...new Set(changes)].sort(), ['childList panel-sub', 'childList timer']);
  } finally {
    await close();
  }
});

test('documents without a version, or with fields of other types, change nothing and throw nothing', async () => {
  const servers = [server(0, {remark: 'Рига', ping: 5}), server(1, {remark: 'Осло'})];
  const good = signedIn({servers, selected: 'srv-0', days_left: 21, connected: true, seconds: 61});
  const {program, page, close} = await openPage(good);
  try {
    const picture = () => page.evaluate(() => document.body.innerHTML);
    const before = await picture();
    for (const ignored of [null, [], 'text', 5, {...good, version: undefined, authorized: false},
                           {...good, version: '', connected: false}, {authorized: false}]) {
      program.setState(ignored);
      await polled(program);
      assert.equal(await picture(), before, `after ${JSON.stringify(ignored)}`);
    }

    // Fields of unexpected types read as absent; nothing throws.
    const odd = {version: VERSION, authorized: true, connected: 'yes', seconds: '61', servers: null,
                 selected: 7, days_left: '21', ru_direct: 1, notice: {}, busy: [], proxy_ports: 'x', login: 5};
    program.setState(odd);
    await polled(program);
    assert.equal(await textOf(page, '#timer'), '00:00:00');
    assert.equal(await textOf(page, '#home-status'), 'Не подключено');
    assert.equal(await textOf(page, '#home-sub'), '');
    assert.equal(await hasClass(page, '#ru-switch', 'on'), false);
    assert.equal(await textOf(page, '#ports'), 'SOCKS , HTTP ');
    assert.deepEqual(await page.$$eval('#servers > *', e => e.map(x => x.textContent)), ['Серверов пока нет']);

    program.setState(signedIn({servers: [null, 5, 'srv-9', server(0), {...server(0), remark: 'двойник'}, {tag: 'x', remark: {}, ping: 'fast'}]}));
    await polled(program);
    assert.deepEqual(await page.$$eval('#servers .server', r => r.map(x => [x.querySelector('.name').textContent, x.querySelector('.type').textContent])),
      [['Сервер 0', 'vless / tcp'], ['', ' / ']]);

    for (const login of [{}, {code: null}, {code: 482913, seconds: '9', qr: 3}, 'code']) {
      program.setState({version: VERSION, authorized: false, login});
      await polled(program);
      assert.equal(await visible(page, '#login'), true);
    }
    assert.equal(await textOf(page, '#digits'), '482 913');
    assert.equal(await visible(page, '#login-empty'), true, 'a login that is not an object holds no code');
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('when the program does not answer, the page keeps its picture and says so on toggle and sign-in', async () => {
  const {program, page, close} = await openPage(signedIn({servers: [server(0)]}));
  try {
    await page.click('nav .nav[data-tab="settings"]');
    await waitFor(async () => await textOf(page, '#log-path') !== '' || program.commands().includes('/api/log'));
    const picture = await page.evaluate(() => document.body.innerHTML);
    program.refuse = true;
    await polled(program);
    assert.equal(await page.evaluate(() => document.body.innerHTML), picture);

    await page.click('nav .nav[data-tab="home"]');
    await page.click('#power');
    await waitFor(() => hasClass(page, '#notice', 'show'));
    assert.equal(await textOf(page, '#notice'), 'программа не отвечает');
    await page.evaluate(() => document.getElementById('notice').classList.remove('show'));
    await page.evaluate(() => showCode());
    await waitFor(() => hasClass(page, '#notice', 'show'));
    assert.equal(await textOf(page, '#notice'), 'программа не отвечает');

    await page.click('nav .nav[data-tab="settings"]');
    await page.waitForTimeout(200);
    assert.equal(await textOf(page, '#log'), 'пока пусто');

    // Quit shows the closing screen anyway, and nothing is drawn after it.
    await page.click('.card.danger');
    await waitFor(() => page.evaluate(() => document.body.textContent.includes('Программа закрыта')));
    program.refuse = false;
    const polls = program.polls();
    await page.waitForTimeout(2200);
    assert.ok(program.polls() <= polls + 1);
    assert.deepEqual(await page.$$eval('body > *', e => e.map(x => [x.className, x.textContent])),
      [['screen', 'Программа закрыта. Окно можно закрыть.']]);
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});

test('each action sends its one request', async () => {
  const servers = [server(0), server(1, {tag: 'сервер 2'})];
  const {program, page, close} = await openPage(undefined);
  try {
    // Before any state: the power button and the switch send nothing.
    await page.evaluate(() => { toggle(); toggleRu(); });
    program.setState(signedIn({servers, connected: false, ru_direct: true}));
    await waitFor(() => rendered(page));
    assert.deepEqual(program.commands(), []);

    const cases = [
      [() => page.click('nav .nav[data-tab="servers"]'), []],
      [() => page.click('#servers .server:nth-child(2)'), ['/api/select?tag=%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80%202']],
      [() => page.selectOption('#sort', 'name'), ['/api/sort?by=name']],
      [() => page.selectOption('#sort', 'ping'), ['/api/sort?by=ping']],
      [() => page.click('text=Пинг всех'), ['/api/ping']],
      [() => page.click('#panel-btn'), ['/api/connect']],
      [() => page.click('nav .nav[data-tab="settings"]'), ['/api/log']],
      [() => page.click('#ru-switch'), ['/api/rudirect?on=0']],
      [() => page.click('.card.switch'), ['/api/rudirect?on=0']],
      [() => page.click('text=Обновить подписку'), ['/api/refresh']],
      [() => page.click('.card.about'), []],
      [() => page.click('nav .nav[data-tab="home"]'), []],
      [() => page.click('#power'), ['/api/connect']],
    ];
    for (const [act, expected] of cases) {
      const from = program.commands().length;
      await act();
      await waitFor(() => program.commands().length >= from + expected.length);
      await page.waitForTimeout(100);  // nothing else follows
      assert.deepEqual(program.commands().slice(from), expected, String(act));
    }

    await show(page, program, signedIn({servers, connected: true, ru_direct: false}));
    for (const [act, expected] of [[() => page.click('#power'), '/api/disconnect'],
                                   [() => page.evaluate(() => toggleRu()), '/api/rudirect?on=1']]) {
      const from = program.commands().length;
      await act();
      await waitFor(() => program.commands().length > from);
      assert.deepEqual(program.commands().slice(from), [expected]);
    }

    // While busy, the buttons are disabled and the toggle sends nothing.
    await show(page, program, signedIn({servers, connected: true, busy: 'Подключаюсь…'}));
    const from = program.commands().length;
    await page.click('#power', {force: true});
    await page.evaluate(() => toggle());
    await page.waitForTimeout(200);
    assert.deepEqual(program.commands().slice(from), []);
    assert.equal(await page.$eval('#power', b => getComputedStyle(b).opacity), '0.5');

    // A failed connect shows the answer's error at once.
    program.answers['/api/connect'] = {error: 'ядро не отозвалось за 6s', ok: false};
    await show(page, program, signedIn({servers}));
    await page.click('#power');
    await waitFor(() => hasClass(page, '#notice', 'show'));
    assert.equal(await textOf(page, '#notice'), 'ядро не отозвалось за 6s');

    // The tabs: one shows, its entry is active, and the home tab needs no state.
    for (const name of ['servers', 'settings', 'home']) {
      await page.evaluate(name => go(name), name);
      assert.deepEqual(await page.$$eval('.tab', tabs => tabs.filter(t => !t.classList.contains('hidden')).map(t => t.id)), [`tab-${name}`]);
      assert.deepEqual(await page.$$eval('.nav.active', b => b.map(x => x.dataset.tab)), [name]);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await close();
  }
});
