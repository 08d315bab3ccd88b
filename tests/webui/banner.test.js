'use strict';
// The update banner in headless Chromium: the script the application evaluates in a page
// (printed by the application's own code, tests/webui/update_banner_script.cpp), run in
// stand-in pages served from 127.0.0.1 with the page's clock under the test's hand.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { servePages, useEnvironment } = require('./harness');

const INSTALL_ROUTE = '/__zano_update__/install';
const BANNER = '#zano-update-banner';
// Each test ends well within this, or fails saying what it waited for.
const TEST_TIMEOUT = { timeout: 60000 };
const WAIT_MS = 15000;

// The program that prints the banner's script: set by ctest, else the default test build.
const TOOL = process.env.ZANO_UPDATE_BANNER_SCRIPT
  || path.resolve(__dirname, '..', '..', 'build-test', 'tests', 'webui', 'zano_update_banner_script');

// The script the application evaluates for this payload.
function bannerScript({ title, text, accept = null }) {
  if (!fs.existsSync(TOOL)) {
    throw new Error(`no banner script program at ${TOOL}: build the tests (scripts/test.sh) or set ZANO_UPDATE_BANNER_SCRIPT`);
  }
  return execFileSync(TOOL, [JSON.stringify({ title, text, accept })], { encoding: 'utf8', timeout: WAIT_MS });
}

const OFFER = { title: 'Mise à jour de ZANO Desktop', text: 'Version 0.5.0 disponible.', accept: 'Mettre à jour' };
const NOTICE = { title: 'ZANO Desktop', text: 'ZANO Desktop est à jour.' };

// The stand-in page.
function startServer() {
  return servePages((url, res) => {
    if (url.pathname !== '/page/') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><html><head><title>Plateforme</title></head><body><main>Contenu</main></body></html>');
  });
}

const env = useEnvironment(test, startServer);

// The stand-in page with the page's clock installed and paused, so that only the test moves it.
async function open() {
  const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.install({ time: Date.parse('2026-12-04T12:00:00Z') });
  await page.clock.pauseAt(Date.parse('2026-12-04T12:01:00Z'));
  await page.goto(`${env.server.origin}/page/`, { waitUntil: 'load' });
  return { page, errors, close: () => context.close() };
}

// Evaluated as the application evaluates it: a script in the page's global scope.
async function show(page, payload) {
  await page.evaluate((script) => { (0, eval)(script); }, bannerScript(payload));
}

// The banners in the page, as the user sees them.
function banners(page) {
  return page.$$eval(BANNER, (nodes) => nodes.map((b) => ({
    parent: b.parentElement.tagName,
    role: b.getAttribute('role'),
    title: b.querySelector('strong').textContent,
    text: b.children[1].textContent,
    buttons: [...b.querySelectorAll('button')].map((button) => button.textContent),
  })));
}

test('an offer has "Plus tard" then its accept button; a notice has "Fermer" alone', TEST_TIMEOUT, async () => {
  const cases = [
    { payload: OFFER, buttons: ['Plus tard', 'Mettre à jour'] },
    { payload: NOTICE, buttons: ['Fermer'] },
    { payload: { ...NOTICE, accept: '' }, buttons: ['Fermer'] },
  ];
  for (const c of cases) {
    const o = await open();
    try {
      await show(o.page, c.payload);
      assert.deepEqual(await banners(o.page), [{
        parent: 'BODY', role: 'alertdialog', title: c.payload.title, text: c.payload.text, buttons: c.buttons,
      }], JSON.stringify(c.payload));
      assert.deepEqual(o.errors, []);
    } finally {
      await o.close();
    }
  }
});

test('"Plus tard" and "Fermer" remove the banner', TEST_TIMEOUT, async () => {
  for (const [payload, label] of [[OFFER, 'Plus tard'], [NOTICE, 'Fermer']]) {
    const o = await open();
    try {
      await show(o.page, payload);
      await o.page.click(`${BANNER} button >> text="${label}"`);
      assert.deepEqual(await banners(o.page), [], label);
    } finally {
      await o.close();
    }
  }
});

test('accepting disables the button, says "Préparation…" and goes to the install route', TEST_TIMEOUT, async () => {
  const o = await open();
  try {
    // The application's navigation handler takes the install route and the page stays: here
    // the request is noted and stopped the way a cancelled navigation is, with no error page.
    let noted;
    const asked = new Promise((resolve) => { noted = resolve; });
    await o.page.route(`**${INSTALL_ROUTE}`, (route) => {
      noted(route.request());
      return route.abort('aborted');
    });
    await show(o.page, OFFER);
    await o.page.click(`${BANNER} button >> text="Mettre à jour"`);
    const request = await Promise.race([asked, new Promise((resolve) => { setTimeout(resolve, WAIT_MS, null); })]);
    assert.ok(request, `no request for ${INSTALL_ROUTE} within ${WAIT_MS} ms`);
    assert.equal(request.url(), `${env.server.origin}${INSTALL_ROUTE}`);
    assert.equal(request.isNavigationRequest(), true);
    assert.equal(request.frame(), o.page.mainFrame());
    const accept = await o.page.$eval(`${BANNER} button:last-child`, (b) => ({ disabled: b.disabled, text: b.textContent }));
    assert.deepEqual(accept, { disabled: true, text: 'Préparation…' });
    assert.deepEqual((await banners(o.page)).map((b) => b.buttons), [['Plus tard', 'Préparation…']]);
    assert.equal(o.page.url(), `${env.server.origin}/page/`);
  } finally {
    await o.close();
  }
});

test('a notice goes after 20 seconds; an offer stays', TEST_TIMEOUT, async () => {
  for (const [payload, leaves] of [[NOTICE, true], [OFFER, false]]) {
    const o = await open();
    try {
      await show(o.page, payload);
      await o.page.clock.runFor(19999);
      assert.equal((await banners(o.page)).length, 1, `${payload.title}: still there just before 20 s`);
      await o.page.clock.runFor(1);
      assert.equal((await banners(o.page)).length, leaves ? 0 : 1, `${payload.title}: at 20 s`);
      await o.page.clock.runFor(600000);
      assert.equal((await banners(o.page)).length, leaves ? 0 : 1, `${payload.title}: ten minutes on`);
    } finally {
      await o.close();
    }
  }
});

test('a later banner replaces an earlier one, and the earlier one\'s timer leaves it alone', TEST_TIMEOUT, async () => {
  const o = await open();
  try {
    await show(o.page, OFFER);
    await show(o.page, { ...NOTICE, text: 'premier' });
    assert.deepEqual((await banners(o.page)).map((b) => b.text), ['premier']);
    await o.page.clock.runFor(10000);
    await show(o.page, { ...NOTICE, text: 'second' });
    assert.deepEqual((await banners(o.page)).map((b) => b.text), ['second']);
    // The first notice's 20 seconds end here; the second has 10 to go.
    await o.page.clock.runFor(10000);
    assert.deepEqual((await banners(o.page)).map((b) => b.text), ['second']);
    await o.page.clock.runFor(10000);
    assert.deepEqual(await banners(o.page), []);
  } finally {
    await o.close();
  }
});

test('titles, texts and labels are shown as text, never read as markup', TEST_TIMEOUT, async () => {
  const o = await open();
  try {
    const hostile = {
      title: '<img src="/title.png" onerror="window.__ran=\'title\'">Titre',
      text: 'Notes <b>gras</b> &amp; <script>window.__ran="text"</script>\nligne 2',
      accept: '<i onmouseover="window.__ran=\'accept\'">Installer</i>',
    };
    await show(o.page, hostile);
    assert.deepEqual(await banners(o.page), [{
      parent: 'BODY', role: 'alertdialog', title: hostile.title, text: hostile.text, buttons: ['Plus tard', hostile.accept],
    }]);
    const elements = await o.page.$$eval(`${BANNER} *`, (nodes) => nodes.map((n) => n.tagName));
    assert.deepEqual(elements, ['STRONG', 'DIV', 'DIV', 'BUTTON', 'BUTTON']);
    await o.page.hover(`${BANNER} button:last-child`);
    assert.equal(await o.page.evaluate(() => window.__ran), undefined);
    assert.ok(!env.server.requests.includes('/title.png'), 'the title\'s image was never fetched');
  } finally {
    await o.close();
  }
});

test('a page without a body gets the banner on its root element', TEST_TIMEOUT, async () => {
  const o = await open();
  try {
    await o.page.evaluate(() => document.body.remove());
    await show(o.page, OFFER);
    const placed = await o.page.$eval(BANNER, (b) => ({ parent: b.parentElement.tagName, body: document.body }));
    assert.deepEqual(placed, { parent: 'HTML', body: null });
    assert.deepEqual((await banners(o.page)).map((b) => b.buttons), [['Plus tard', 'Mettre à jour']]);
    await o.page.click(`${BANNER} button >> text="Plus tard"`);
    assert.deepEqual(await banners(o.page), []);
    assert.deepEqual(o.errors, []);
  } finally {
    await o.close();
  }
});
