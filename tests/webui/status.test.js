'use strict';
// The status of the active server: checks, retries and their countdown, the network
// pill, and the small controls of the home view.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.useEnvironment(test);
const { OK, UNREACHABLE, BACKEND_DOWN } = h;

async function status(page) {
  return {
    status: await h.attribute(page, '[data-status]', 'data-status'),
    title: await h.text(page, '[data-status-title]'),
    detail: await h.text(page, '[data-status-detail]'),
    hint: await page.$eval('[data-offline-hint]', (node) => !node.hidden),
    retry: await page.$eval('[data-recheck]', (node) => getComputedStyle(node).display !== 'none'),
  };
}

const retryIn = (page) => h.text(page, '[data-retry-in]');
// The warning box as the user reads it (hidden parts left out).
const hintText = (page) => page.$eval('[data-offline-hint] p', (node) => node.innerText);
const HINT = 'Vous pouvez continuer à travailler dans Mes espaces hors connexion : les formulaires préparés '
  + 's’enregistrent sur ce PC puis partent à la prochaine synchronisation.';
const checks = async (page) => (await h.calls(page, 'check_active')).length;

test('a status check shows the server host while it runs', async () => {
  const o = await h.openPage(env, { hold: ['check_active'] });
  assert.deepEqual(await status(o.page), {
    status: 'checking', title: 'Vérification de la connexion…', detail: 'zano.ministere.example', hint: false, retry: true,
  });
  h.assertClean(o);
  await o.context.close();
});

test('the status follows the diagnostic', async (t) => {
  const cases = [
    { name: 'all checks pass', diag: OK, status: 'ok', title: 'Serveur disponible', hint: false, retry: false },
    { name: 'a slow answer still passes', diag: { ...OK, latency_ms: 3000, message: 'Serveur lent (3000 ms).' }, status: 'ok', title: 'Serveur disponible', hint: false, retry: false },
    { name: 'back end down', diag: BACKEND_DOWN, status: 'degraded', title: 'Service de données indisponible', hint: true, retry: true },
    { name: 'web front end unreachable', diag: UNREACHABLE, status: 'down', title: 'Serveur injoignable', hint: true, retry: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const o = await h.openPage(env, { checks: [c.diag] });
      assert.deepEqual(await status(o.page),
        { status: c.status, title: c.title, detail: c.diag.message, hint: c.hint, retry: c.retry });
      assert.equal(await retryIn(o.page), c.hint ? 'dans 15 s' : '');
      if (c.hint) assert.equal(await hintText(o.page), `${HINT} Nouvelle tentative automatique dans 15 s.`);
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('a failing server is checked again after 15, 30, 60 and 60 s; the first success opens the platform once', async () => {
  const o = await h.openPage(env, {
    db: { auto_open: true },
    checks: [UNREACHABLE, UNREACHABLE, UNREACHABLE, UNREACHABLE, OK, UNREACHABLE],
  });
  // The automatic check failed: the home view, with the opening still pending.
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal((await status(o.page)).status, 'down');
  assert.equal(await checks(o.page), 1);

  let expected = 1;
  for (const delay of [15, 30, 60, 60]) {
    assert.equal(await retryIn(o.page), `dans ${delay} s`);
    await h.advance(o.page, 1000);
    assert.equal(await retryIn(o.page), `dans ${delay - 1} s`);
    await h.advance(o.page, (delay - 2) * 1000);
    assert.equal(await retryIn(o.page), 'dans 1 s');
    assert.equal(await checks(o.page), expected, `no check before ${delay} s`);
    await h.advance(o.page, 1000);
    expected += 1;
    assert.equal(await checks(o.page), expected, `a check after ${delay} s`);
  }
  // The fourth retry passed: the pending automatic opening happens now.
  assert.equal((await status(o.page)).status, 'ok');
  assert.equal(await retryIn(o.page), '');
  assert.deepEqual((await h.calls(o.page, 'open_platform')).map((c) => c[1]), [{ target: 'home' }]);
  assert.equal(await h.text(o.page, '[data-result]'),
    'Plateforme ouverte automatiquement. Cette fenêtre reste disponible pour changer de serveur.');

  // Nothing is pending after a success, and the next failure starts again at 15 s.
  await h.advance(o.page, 120000);
  assert.equal(await checks(o.page), expected);
  await o.page.evaluate(() => window.refreshDesktopState());
  await h.settle(o.page);
  assert.equal((await status(o.page)).status, 'down');
  assert.equal(await retryIn(o.page), 'dans 15 s');
  assert.equal((await h.calls(o.page, 'open_platform')).length, 1, 'the automatic opening happens once');
  h.assertClean(o);
  await o.context.close();
});

test('"Réessayer" checks at once and starts the waits again at 15 s', async () => {
  const o = await h.openPage(env, { checks: [UNREACHABLE] });
  await h.advance(o.page, 15000);
  assert.equal(await retryIn(o.page), 'dans 30 s');
  await o.page.click('[data-recheck]');
  await h.settle(o.page);
  assert.equal(await checks(o.page), 3);
  assert.equal(await retryIn(o.page), 'dans 15 s');
  // Only one retry is pending: the one that the click replaced does not fire at 30 s.
  await h.advance(o.page, 15000);
  assert.equal(await checks(o.page), 4);
  await h.advance(o.page, 29000);
  assert.equal(await checks(o.page), 4);
  h.assertClean(o);
  await o.context.close();
});

test('a rejected check says why and schedules no retry', async () => {
  const o = await h.openPage(env, { fail: { check_active: 'Aucun serveur n’est encore configuré.' } });
  const s = await status(o.page);
  assert.equal(s.status, 'down');
  assert.equal(s.title, 'Vérification impossible');
  assert.equal(s.detail, 'Aucun serveur n’est encore configuré.');
  assert.equal(s.hint, true);
  assert.equal(await retryIn(o.page), '');
  assert.equal(await hintText(o.page), HINT, 'no retry is announced when none will come');
  await h.advance(o.page, 180000);
  assert.equal(await checks(o.page), 1);
  h.assertClean(o);
  await o.context.close();
});

test('offline and back online: the pill, the status title, and an immediate check', async () => {
  const o = await h.openPage(env, { checks: [UNREACHABLE] });
  assert.equal(await h.text(o.page, '[data-net]'), 'Réseau disponible');
  await h.advance(o.page, 15000);
  assert.equal(await retryIn(o.page), 'dans 30 s');

  await o.context.setOffline(true);
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '[data-net]'), 'Hors connexion');
  assert.equal(await o.page.$eval('[data-net]', (n) => n.classList.contains('is-offline')), true);
  await h.advance(o.page, 30000);
  assert.equal((await status(o.page)).title, 'Ce PC est hors connexion');
  assert.equal(await retryIn(o.page), 'dans 60 s');

  const before = await checks(o.page);
  await o.context.setOffline(false);
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '[data-net]'), 'Réseau disponible');
  assert.equal(await o.page.$eval('[data-net]', (n) => n.classList.contains('is-offline')), false);
  assert.equal(await checks(o.page), before + 1);
  assert.equal((await status(o.page)).title, 'Serveur injoignable');
  assert.equal(await retryIn(o.page), 'dans 15 s');
  h.assertClean(o);
  await o.context.close();
});

test('coming back online outside the home view checks nothing', async () => {
  const o = await h.openPage(env, { db: { servers: [], active: '' } });
  await o.context.setOffline(true);
  await o.context.setOffline(false);
  await h.settle(o.page);
  assert.equal(await checks(o.page), 0);
  h.assertClean(o);
  await o.context.close();
});

test('the automatic-opening switch stores the choice and says what it means', async () => {
  const o = await h.openPage(env, {});
  await o.page.click('.zd-switch');
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '[data-result]'), 'La plateforme s’ouvrira automatiquement au prochain démarrage.');
  await o.page.click('.zd-switch');
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '[data-result]'), 'Cet écran s’affichera au prochain démarrage.');
  assert.deepEqual((await h.calls(o.page, 'set_auto_open')).map((c) => c[1]), [{ enabled: true }, { enabled: false }]);
  assert.equal(await o.page.evaluate(() => window.__native.db.auto_open), false);
  h.assertClean(o);
  await o.context.close();
});

test('a refused automatic-opening change puts the switch back and says why', async () => {
  const o = await h.openPage(env, { fail: { set_auto_open: 'Configuration non enregistrable.' } });
  await o.page.click('.zd-switch');
  await h.settle(o.page);
  assert.equal(await o.page.isChecked('[data-auto-open]'), false);
  assert.equal(await h.text(o.page, '[data-result]'), 'Configuration non enregistrable.');
  h.assertClean(o);
  await o.context.close();
});

test('the update check says it is looking, then clears the line 4 s after the answer', async () => {
  const o = await h.openPage(env, { hold: ['check_update'] });
  await o.page.click('[data-check-update]');
  assert.equal(await h.text(o.page, '[data-result]'), 'Recherche d’une mise à jour…');
  await h.advance(o.page, 10000);
  assert.equal(await h.text(o.page, '[data-result]'), 'Recherche d’une mise à jour…', 'kept while the call runs');
  await h.native(o.page, () => window.__native.release('check_update'));
  await h.settle(o.page);
  await h.advance(o.page, 3999);
  assert.equal(await h.text(o.page, '[data-result]'), 'Recherche d’une mise à jour…');
  await h.advance(o.page, 1);
  assert.equal(await h.text(o.page, '[data-result]'), '');
  h.assertClean(o);
  await o.context.close();
});

test('a rejected update check shows the rejection', async () => {
  const o = await h.openPage(env, { fail: { check_update: 'Commande réservée aux réglages locaux.' } });
  await o.page.click('[data-check-update]');
  await h.settle(o.page);
  await h.advance(o.page, 5000);
  assert.equal(await h.text(o.page, '[data-result]'), 'Commande réservée aux réglages locaux.');
  h.assertClean(o);
  await o.context.close();
});
