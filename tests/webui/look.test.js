'use strict';
// The look's contract with the behaviour (state hooks, hidden elements), the dark
// appearance, the narrow layouts and reduced motion, the content security policy, and
// the screenshots that a person looks at.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.useEnvironment(test);

const token = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const display = (page, selector) => page.$eval(selector, (n) => getComputedStyle(n).display);

test('screenshots of the main states', async () => {
  const home = await h.openPage(env, {});
  await h.finishTransitions(home.page);
  await h.shot(home.page, 'home-with-servers');

  await home.page.click('[data-settings-toggle]');
  await h.advance(home.page, 120);
  await h.finishTransitions(home.page);
  await h.shot(home.page, 'drawer-open', { fullPage: false });
  h.assertClean(home);
  await home.context.close();

  const first = await h.openPage(env, { db: { servers: [], active: '' } });
  await h.finishTransitions(first.page);
  await h.shot(first.page, 'first-run');
  h.assertClean(first);
  await first.context.close();

  const down = await h.openPage(env, { checks: [h.UNREACHABLE] });
  await down.page.click('.zd-help summary');
  await h.finishTransitions(down.page);
  await h.shot(down.page, 'home-server-down');
  h.assertClean(down);
  await down.context.close();

  const dark = await h.openPage(env, { colorScheme: 'dark', checks: [h.BACKEND_DOWN] });
  await h.finishTransitions(dark.page);
  await h.shot(dark.page, 'home-dark');
  await dark.page.click('[data-settings-toggle]');
  await h.advance(dark.page, 120);
  await dark.page.click('.zd-srv:nth-child(2) [title="Retirer"]');
  await h.finishTransitions(dark.page);
  await h.shot(dark.page, 'drawer-dark', { fullPage: false });
  h.assertClean(dark);
  await dark.context.close();

  const narrow = await h.openPage(env, { viewport: { width: 700, height: 900 } });
  await h.finishTransitions(narrow.page);
  await h.shot(narrow.page, 'home-700px');
  h.assertClean(narrow);
  await narrow.context.close();

  const phone = await h.openPage(env, { viewport: { width: 420, height: 900 }, db: { auto_open: true }, hold: ['check_active'] });
  await h.advance(phone.page, 100);
  await h.finishTransitions(phone.page);
  await h.shot(phone.page, 'splash-420px');
  h.assertClean(phone);
  await phone.context.close();

  const splashDark = await h.openPage(env, { colorScheme: 'dark', db: { auto_open: true }, hold: ['check_active'] });
  await h.advance(splashDark.page, 100);
  await h.finishTransitions(splashDark.page);
  await h.shot(splashDark.page, 'splash-dark', { fullPage: false });
  h.assertClean(splashDark);
  await splashDark.context.close();

  const blocked = await h.openPage(env, { bridge: false });
  await h.shot(blocked.page, 'without-bridge');
  h.assertClean(blocked);
  await blocked.context.close();
});

test('the dark appearance applies the dark column of tokens', async () => {
  const expected = {
    '--zd-primary': ['#3874ff', '#5e91f2'],
    '--zd-primary-soft': ['#e5edff', '#1b2a4d'],
    '--zd-night': ['#0b2854', '#0b2854'],
    '--zd-text': ['#31374a', '#cbd0dd'],
    '--zd-strong': ['#141824', '#eff2f6'],
    '--zd-muted': ['#6e7891', '#9fa6bc'],
    '--zd-bg': ['#f5f7fa', '#0f111a'],
    '--zd-surface': ['#fff', '#141824'],
    '--zd-border': ['#e3e6ed', '#31374a'],
    '--zd-field': ['#cbd0dd', '#3e465b'],
    '--zd-ok': ['#25b003', '#25b003'],
    '--zd-ok-soft': ['#d9fbd0', '#18331a'],
    '--zd-warn': ['#e5780b', '#e5780b'],
    '--zd-warn-soft': ['#fff2d9', '#3a2a10'],
    '--zd-bad': ['#ed2000', '#ed2000'],
    '--zd-bad-soft': ['#ffe0db', '#3d1712'],
  };
  for (const [scheme, column] of [['light', 0], ['dark', 1]]) {
    const o = await h.openPage(env, { colorScheme: scheme });
    for (const [name, values] of Object.entries(expected)) {
      assert.equal(await token(o.page, name), values[column], `${name} (${scheme})`);
    }
    const background = await o.page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    assert.equal(background, scheme === 'dark' ? 'rgb(15, 17, 26)' : 'rgb(245, 247, 250)');
    h.assertClean(o);
    await o.context.close();
  }
});

test('the view decides which panel shows, whatever other value it takes', async () => {
  const o = await h.openPage(env, {});
  for (const [value, shown] of [['loading', []], ['splash', ['splash']], ['first', ['first']], ['home', ['home']], ['other', []], ['', []]]) {
    await o.page.evaluate((v) => document.body.setAttribute('data-view', v), value);
    const panels = await o.page.$$eval('[data-panel]',
      (nodes) => nodes.filter((n) => getComputedStyle(n).display !== 'none').map((n) => n.getAttribute('data-panel')));
    assert.deepEqual(panels, shown, `data-view="${value}"`);
  }
  h.assertClean(o);
  await o.context.close();
});

test('the hidden attribute wins over every class', async () => {
  const o = await h.openPage(env, { checks: [h.UNREACHABLE] });
  const selectors = ['.zd-backdrop', '[data-diag]', '[data-first-diag]', '[data-quick-block]', '[data-offline-hint]'];
  for (const selector of selectors) {
    await o.page.$eval(selector, (n) => { n.hidden = true; });
    assert.equal(await display(o.page, selector), 'none', selector);
    await o.page.$eval(selector, (n) => { n.hidden = false; });
    assert.notEqual(await display(o.page, selector), 'none', `${selector} without the attribute`);
  }
  h.assertClean(o);
  await o.context.close();
});

test('the status dot and the retry button follow the status', async () => {
  const o = await h.openPage(env, {});
  const dot = () => o.page.$eval('.zd-status > i', (n) => {
    const s = getComputedStyle(n);
    return [s.backgroundColor, s.animationName];
  });
  const cases = [
    ['checking', ['rgb(56, 116, 255)', 'zd-pulse'], true],
    ['ok', ['rgb(37, 176, 3)', 'none'], false],
    ['degraded', ['rgb(229, 120, 11)', 'none'], true],
    ['down', ['rgb(237, 32, 0)', 'none'], true],
  ];
  for (const [status, look, retry] of cases) {
    await o.page.$eval('[data-status]', (n, s) => n.setAttribute('data-status', s), status);
    assert.deepEqual(await dot(), look, status);
    assert.equal(await display(o.page, '[data-recheck]') !== 'none', retry, status);
  }
  h.assertClean(o);
  await o.context.close();
});

test('a window of 700 px: one column, a brand bar without points or version', async () => {
  const o = await h.openPage(env, { viewport: { width: 700, height: 900 } });
  assert.equal(await display(o.page, '.zd-brand__points'), 'none');
  assert.equal(await display(o.page, '.zd-brand__foot'), 'none');
  assert.equal(await o.page.isVisible('[data-version]'), false);
  const [brand, main] = await o.page.$$eval('.zd-brand, .zd-main', (n) => n.map((e) => e.getBoundingClientRect().toJSON()));
  assert.equal(brand.width, 700);
  assert.ok(main.top >= brand.bottom, 'the main column comes below the bar');
  assert.equal(await o.page.$eval('.zd-help__grid', (n) => getComputedStyle(n).gridTemplateColumns.split(' ').length), 1);
  assert.equal(await o.page.$eval('.zd-actions', (n) => getComputedStyle(n).gridTemplateColumns.split(' ').length), 2);
  h.assertClean(o);
  await o.context.close();

  const wide = await h.openPage(env, { viewport: { width: 1000, height: 800 } });
  assert.equal(await wide.page.isVisible('[data-version]'), true);
  assert.equal(await wide.page.$eval('.zd-help__grid', (n) => getComputedStyle(n).gridTemplateColumns.split(' ').length), 2);
  h.assertClean(wide);
  await wide.context.close();
});

test('a window of 480 px puts the actions in one column', async () => {
  const o = await h.openPage(env, { viewport: { width: 480, height: 900 } });
  assert.equal(await o.page.$eval('.zd-actions', (n) => getComputedStyle(n).gridTemplateColumns.split(' ').length), 1);
  h.assertClean(o);
  await o.context.close();
});

test('reduced motion slows the splash ring and drops the panel animation', async () => {
  for (const [motion, ring, panel] of [['no-preference', '1s', 'zd-rise'], ['reduce', '3s', 'none']]) {
    const o = await h.openPage(env, { reducedMotion: motion, db: { auto_open: true }, hold: ['check_active'] });
    assert.equal(await o.page.$eval('.zd-ring', (n) => getComputedStyle(n, '::before').animationDuration), ring, motion);
    assert.equal(await o.page.$eval('.zd-splash', (n) => getComputedStyle(n).animationName), panel, motion);
    h.assertClean(o);
    await o.context.close();
  }
});

test('the drawer is off screen and invisible when closed', async () => {
  const o = await h.openPage(env, {});
  const look = () => o.page.$eval('#server-settings', (n) => {
    const s = getComputedStyle(n);
    return { visibility: s.visibility, left: Math.round(n.getBoundingClientRect().left), shadow: s.boxShadow !== 'none' };
  });
  assert.deepEqual(await look(), { visibility: 'hidden', left: 1280 + Math.round(460 * 0.05), shadow: false });
  await o.page.click('[data-settings-toggle]');
  await h.advance(o.page, 16);
  await h.finishTransitions(o.page);
  assert.deepEqual(await look(), { visibility: 'visible', left: 1280 - 460, shadow: true });
  h.assertClean(o);
  await o.context.close();
});

test('the policy is in force: an inline script is refused and reported', async () => {
  // Shows that the clean-page checks of the other tests could see a violation.
  const o = await h.openPage(env, {});
  await o.page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'document.body.dataset.inline = "ran"';
    document.body.append(script);
  });
  await h.settle(o.page);
  assert.equal(await o.page.evaluate(() => document.body.dataset.inline), undefined);
  assert.ok(o.problems.some((p) => p.includes('CSP violation: script-src')), o.problems.join('\n'));
  await o.context.close();
});

test('the page loads only its own files', async () => {
  env.server.requests.length = 0;
  const o = await h.openPage(env, {});
  await h.finishTransitions(o.page);
  const files = [...new Set(env.server.requests)].filter((p) => p !== '/favicon.ico').sort();
  assert.deepEqual(files, ['/assets/velmora.png', '/assets/zano-mark.png', '/index.html', '/main.js', '/styles.css']);
  h.assertClean(o);
  await o.context.close();
});
