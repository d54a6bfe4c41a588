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
