'use strict';
// The page's pure functions, taken from ui/app.js itself: the script runs in a bare context
// whose document has no elements and whose requests never answer, so only its definitions
// remain to call.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');
const {UI_DIR} = require('./support');

function loadScript() {
  const context = vm.createContext({
    document: {getElementById: () => null, addEventListener() {}},
    fetch: () => new Promise(() => {}),
    setTimeout() {},
    clearTimeout() {},
  });
  vm.runInContext(fs.readFileSync(path.join(UI_DIR, 'app.js'), 'utf8'), context, {filename: 'app.js'});
  return context;
}

const page = loadScript();

test('clock writes hours, minutes and seconds', () => {
  const cases = [
    [0, '00:00:00'],
    [5, '00:00:05'],
    [59.9, '00:00:59'],
    [3725, '01:02:05'],
    [86399, '23:59:59'],
    [90000, '25:00:00'],
    [360000, '100:00:00'],
    [-5, '00:00:00'],
    [undefined, '00:00:00'],
    [null, '00:00:00'],
    ['61', '00:00:00'],
    [NaN, '00:00:00'],
  ];
  for (const [seconds, expected] of cases) assert.equal(page.clock(seconds), expected, `clock(${seconds})`);
});

test('plural picks the Russian form for a number of days', () => {
  const forms = ['день', 'дня', 'дней'];
  const cases = [
    [1, 'день'], [21, 'день'], [101, 'день'], [1001, 'день'],
    [2, 'дня'], [3, 'дня'], [4, 'дня'], [24, 'дня'], [102, 'дня'],
    [0, 'дней'], [5, 'дней'], [11, 'дней'], [12, 'дней'], [14, 'дней'], [19, 'дней'], [111, 'дней'],
    [112, 'дней'], [-1, 'дней'], [-2, 'дней'], [-21, 'дней'],
  ];
  for (const [n, expected] of cases) assert.equal(page.plural(n, ...forms), expected, `plural(${n})`);
});

test('a notice stays longer the longer it is, at most nine seconds', () => {
  const cases = [
    ['', 2600],
    ['a', 2640],
    ['Подписка получена', 2600 + 40 * 17],
    ['x'.repeat(20), 3400],
    ['x'.repeat(159), 8960],
    ['x'.repeat(160), 9000],
    ['x'.repeat(200), 9000],
    ['😀', 2680],  // counted in UTF-16 code units
  ];
  for (const [message, expected] of cases) {
    assert.equal(page.noticeDuration(message), expected, `noticeDuration of ${message.length} units`);
  }
});

test('two answers are the same only when every byte is', () => {
  const bytes = text => new TextEncoder().encode(text);
  const document = '{"version":"2.3.4","seconds":41,"servers":[{"remark":"Рига"}]}';  // not a multiple of four
  const cases = [
    [bytes(document), bytes(document), true],
    [bytes(document), bytes(document.replace('41', '42')), false],   // in the whole words
    [bytes(document), bytes(document.replace(']}', ')}')), false],   // in the bytes after them
    [bytes(document), bytes(document + ' '), false],
    [bytes(''), bytes(''), true],
    [bytes('abcd'), bytes('abce'), false],
    [bytes(document), null, false],
    [null, null, false],
  ];
  for (const [a, b, same] of cases) assert.equal(page.sameBytes(a, b), same, `${a && a.length} and ${b && b.length} bytes`);
});

test('a list counts as drawn already when every field its rows show is the same', () => {
  const riga = {tag: 'srv-0', remark: 'Рига', address: 'a', protocol: 'vless', network: 'tcp', security: 'tls', ping: 87, port: 443};
  const oslo = {...riga, tag: 'srv-1', remark: 'Осло'};
  const cases = [
    [[riga, oslo], [{...riga}, {...oslo}], true],
    [[riga, oslo], [riga, {...oslo, port: 8443, id: 'other'}], true],  // fields no row shows
    [[riga, oslo], [oslo, riga], false],
    [[riga, oslo], [riga], false],
    [[riga], [{...riga, ping: -1}], false],
    [[riga], [{...riga, security: 'none'}], false],
    [[riga], [{...riga, remark: ''}], false],
    [[null, 5, riga], [null, 5, {...riga}], true],
    [[5], ['5'], false],
    [[], [], true],
    [null, [], false],  // nothing drawn yet
  ];
  for (const [drawn, list, same] of cases) {
    assert.equal(page.sameServers(list, drawn), same, `${JSON.stringify(drawn)} then ${JSON.stringify(list)}`);
  }
});
