'use strict';
// Which view the page shows, and when it opens the platform by itself.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.useEnvironment(test);

async function visiblePanels(page) {
  return page.$$eval('[data-panel]', (panels) => panels
    .filter((panel) => getComputedStyle(panel).display !== 'none')
    .map((panel) => panel.getAttribute('data-panel')));
}

function drawn(page) {
  return page.evaluate(() => getComputedStyle(document.body).display !== 'none');
}

test('the page shows no panel while the desktop state is on its way', async () => {
  const o = await h.openPage(env, { hold: ['desktop_state'] });
  assert.equal(await h.currentView(o.page), 'loading');
  assert.deepEqual(await visiblePanels(o.page), []);
  await h.native(o.page, () => window.__native.release('desktop_state'));
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'home');
  assert.deepEqual(await visiblePanels(o.page), ['home']);
  h.assertClean(o);
  await o.context.close();
});

// Laying the page out is the slow part of its start; it waits until the view is known, so
// that an automatic opening is not held back, but no longer than 100 ms.
test('the page is drawn once its first view is known, or after 100 ms of waiting', async (t) => {
  const cases = [
    { name: 'home view', db: { auto_open: false }, view: 'home' },
    { name: 'first-run view', db: { servers: [], active: '' }, view: 'first' },
    { name: 'automatic opening whose check passes', db: { auto_open: true }, view: 'splash' },
    { name: 'automatic opening whose check is under way', db: { auto_open: true }, hold: ['check_active'], view: 'splash', waits: true },
    { name: 'desktop state on its way', hold: ['desktop_state'], view: 'loading', waits: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const o = await h.openPage(env, { db: c.db, hold: c.hold });
      assert.equal(await drawn(o.page), !c.waits);
      if (c.waits) {
        await h.advance(o.page, 99);
        assert.equal(await drawn(o.page), false);
        await h.advance(o.page, 1);
        assert.equal(await drawn(o.page), true);
      }
      assert.equal(await h.currentView(o.page), c.view);
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('the view at start follows the desktop state', async (t) => {
  const cases = [
    { name: 'no server registered', db: { servers: [], active: '', auto_open: true }, view: 'first', opened: 0 },
    { name: 'automatic opening switched off', db: { auto_open: false }, view: 'home', opened: 0 },
    { name: 'automatic opening on, platform closed', db: { auto_open: true }, view: 'splash', opened: 1 },
    { name: 'automatic opening on, platform already open', db: { auto_open: true, platform_open: true }, view: 'home', opened: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const o = await h.openPage(env, { db: c.db });
      assert.equal(await h.currentView(o.page), c.view);
      assert.deepEqual(await visiblePanels(o.page), [c.view]);
      const opens = await h.calls(o.page, 'open_platform');
      assert.equal(opens.length, c.opened);
      if (c.opened) assert.deepEqual(opens[0][1], { target: 'home' });
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('automatic opening shows the splash with the server name, then says what happened', async () => {
  const o = await h.openPage(env, { db: { auto_open: true }, hold: ['check_active'] });
  assert.equal(await h.currentView(o.page), 'splash');
  assert.equal(await h.text(o.page, 'h1:has([data-splash-host])'), 'Connexion à Ministère — production…');
  assert.equal((await h.calls(o.page, 'open_platform')).length, 0, 'nothing opens before the check passes');

  await h.native(o.page, () => window.__native.release('check_active'));
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'splash', 'the native side hides the window; the page stays on the splash');
  assert.equal(await h.text(o.page, '[data-result]'),
    'Plateforme ouverte automatiquement. Cette fenêtre reste disponible pour changer de serveur.');
  h.assertClean(o);
  await o.context.close();
});

test('the splash names the server by its host when it has no label', async () => {
  const servers = [{ ...h.SERVERS[1] }];
  const o = await h.openPage(env, { db: { auto_open: true, servers, active: servers[0].url }, hold: ['check_active'] });
  assert.equal(await h.text(o.page, '[data-splash-host]'), 'recette.ministere.example:8443');
  h.assertClean(o);
  await o.context.close();
});

// The page is built anew each time its window gives its web process back, and again when the
// window is raised; only the native side can tell the run's first start from the others.
test('automatic opening happens at most once per run, whatever path the page took', async (t) => {
  const cases = [
    { name: 'opened from the splash', db: { auto_open: true }, opened: 1 },
    {
      name: 'opened from the first-run form',
      db: { servers: [], active: '', auto_open: true },
      opened: 1,
      act: async (page) => {
        await page.fill('[data-first-address]', 'zano.institution.example');
        await page.click('[data-first-form] button[type=submit]');
        await h.settle(page);
      },
    },
    {
      name: 'kept on the page with "Rester sur cet écran"',
      db: { auto_open: true },
      hold: ['check_active'],
      opened: 0,
      act: async (page) => {
        await h.advance(page, 100);
        await page.click('[data-cancel-auto]');
        await h.native(page, () => window.__native.release('check_active'));
        await h.settle(page);
      },
    },
    {
      name: 'switched on during the run',
      db: { auto_open: false },
      opened: 0,
      act: async (page) => {
        await page.click('.zd-switch');
        await h.settle(page);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const o = await h.openPage(env, { db: c.db, hold: c.hold });
      if (c.act) await c.act(o.page);
      assert.equal((await h.calls(o.page, 'open_platform')).length, c.opened);
      assert.equal(await o.page.evaluate(() => window.__native.db.auto_open), true);
      // The user closes the platform; later the page is rebuilt, more than once.
      await o.page.evaluate(() => { window.__native.db.platform_open = false; });
      for (const round of [1, 2]) {
        await h.rebuild(o.page);
        // The hold of a case applies to every page built; its check may go on now.
        await h.native(o.page, () => window.__native.release('check_active'));
        await h.settle(o.page);
        assert.equal(await h.currentView(o.page), 'home', `rebuild ${round}`);
        assert.equal(await o.page.getAttribute('[data-status]', 'data-status'), 'ok', `rebuild ${round}`);
        assert.equal((await h.calls(o.page, 'open_platform')).length, 0, `rebuild ${round}`);
      }
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('"Rester sur cet écran" cancels the automatic opening even when the check then passes', async () => {
  const o = await h.openPage(env, { db: { auto_open: true }, hold: ['check_active'] });
  await h.advance(o.page, 100);
  await o.page.click('[data-cancel-auto]');
  await h.native(o.page, () => window.__native.release('check_active'));
  await h.settle(o.page);
  // The second check, started by the home view, is held too.
  await h.native(o.page, () => window.__native.release('check_active'));
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal((await h.calls(o.page, 'open_platform')).length, 0);
  assert.equal(await o.page.getAttribute('[data-status]', 'data-status'), 'ok');
  h.assertClean(o);
  await o.context.close();
});

test('the home view shows the active server and its state', async () => {
  const o = await h.openPage(env, { db: { auto_open: true, platform_open: true } });
  assert.equal(await h.text(o.page, '[data-active-label]'), 'Ministère — production');
  assert.equal(await h.text(o.page, '[data-active-host]'),
    'https://zano.ministere.example/ · dernière connexion réussie : il y a 2 min');
  assert.equal(await h.text(o.page, '[data-active-initials]'), 'MP');
  assert.equal(await o.page.isChecked('[data-auto-open]'), true);
  assert.equal(await h.text(o.page, '[data-open] > span'), 'Revenir à la plateforme');
  assert.equal(await h.text(o.page, '[data-version]'), 'v0.4.0 · Linux');
  assert.equal(await h.text(o.page, '[data-open] kbd'), 'Ctrl+O');
  assert.equal(await h.text(o.page, '[data-net]'), 'Réseau disponible');
  assert.equal(await o.page.getAttribute('[data-status]', 'data-status'), 'ok');
  assert.equal(await h.text(o.page, '[data-status-title]'), 'Serveur disponible');
  assert.equal(await h.text(o.page, '[data-status-detail]'), h.OK.message);
  h.assertClean(o);
  await o.context.close();
});

test('the key cap follows the operating system of the desktop state', async (t) => {
  for (const [os, key] of [['macOS', '⌘O'], ['Linux', 'Ctrl+O'], ['Windows', 'Ctrl+O']]) {
    await t.test(os, async () => {
      const o = await h.openPage(env, { db: { os } });
      assert.equal(await h.text(o.page, '[data-open] kbd'), key);
      assert.equal(await h.text(o.page, '[data-version]'), `v0.4.0 · ${os}`);
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('quick-access chips open their module, in the order of the state, once per load', async () => {
  const quick = [...h.QUICK, { id: 'later', label: 'Module ajouté plus tard' }];
  const o = await h.openPage(env, { db: { quick } });
  const chips = () => o.page.$$eval('[data-quick] .zd-chip', (nodes) => nodes.map((n) => [
    n.tagName, n.querySelector('b').textContent, n.querySelector('b').getAttribute('aria-hidden'), n.querySelector('span').textContent]));
  const expected = [
    ['BUTTON', '◔', 'true', 'Tableaux de bord'], ['BUTTON', '☑', 'true', 'Mes tâches et attributions'],
    ['BUTTON', '✉', 'true', 'Requêtes'], ['BUTTON', '☏', 'true', 'Kavo'], ['BUTTON', '☁', 'true', 'Cloud'],
    ['BUTTON', '@', 'true', 'Webmail'], ['BUTTON', '▦', 'true', 'Agenda'], ['BUTTON', '✎', 'true', 'Outils du bureau'],
    ['BUTTON', '›', 'true', 'Module ajouté plus tard'],
  ];
  assert.deepEqual(await chips(), expected);
  assert.equal(await o.page.isVisible('[data-quick-block]'), true);

  // A later render (the check after "Réessayer") adds no second set.
  await o.page.locator('[data-recheck]').dispatchEvent('click');
  await h.settle(o.page);
  assert.equal((await chips()).length, expected.length);

  await o.page.click('.zd-chip:has-text("Kavo")');
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'open_platform')).map((c) => c[1]), [{ target: 'team' }]);
  h.assertClean(o);
  await o.context.close();
});

test('the quick-access block stays hidden without entries', async () => {
  const o = await h.openPage(env, { db: { quick: [] } });
  assert.equal(await o.page.isHidden('[data-quick-block]'), true);
  h.assertClean(o);
  await o.context.close();
});

test('the open button, the tiles and the shortcut open the platform at their target', async () => {
  const o = await h.openPage(env, {});
  await o.page.click('[data-open]');
  await o.page.click('[data-open-offline]');
  await o.page.click('[data-open-outbox]');
  await o.page.keyboard.press('Control+o');
  await o.page.keyboard.press('Meta+O');
  await o.page.keyboard.press('Control+Shift+O');
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'open_platform')).map((c) => c[1].target),
    ['home', 'offline', 'outbox', 'home', 'home', 'home']);
  assert.equal(await h.text(o.page, '[data-result]'), '');
  h.assertClean(o);
  await o.context.close();
});

test('the shortcut does nothing outside the home view', async () => {
  const o = await h.openPage(env, { db: { servers: [], active: '' } });
  await o.page.keyboard.press('Control+o');
  await h.settle(o.page);
  assert.equal((await h.calls(o.page, 'open_platform')).length, 0);
  h.assertClean(o);
  await o.context.close();
});

test('a refused opening shows the refusal and the home view', async () => {
  const refusal = 'La plateforme d’un autre serveur est ouverte. Fermez-la après avoir enregistré votre travail, puis réessayez.';
  const o = await h.openPage(env, { db: { auto_open: true }, fail: { open_platform: refusal } });
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal(await h.text(o.page, '[data-result]'), refusal);
  h.assertClean(o);
  await o.context.close();
});

test('a failed start shows the first-run view and the failure', async () => {
  const o = await h.openPage(env, { fail: { desktop_state: 'Commande réservée aux réglages locaux.' } });
  assert.equal(await h.currentView(o.page), 'first');
  assert.equal(await h.text(o.page, '[data-result]'), 'Commande réservée aux réglages locaux.');
  h.assertClean(o);
  await o.context.close();
});

test('the first-run view puts the focus into the address field', async () => {
  const o = await h.openPage(env, { db: { servers: [], active: '' } });
  await h.advance(o.page, 50);
  assert.equal(await o.page.evaluate(() => document.activeElement.hasAttribute('data-first-address')), true);
  h.assertClean(o);
  await o.context.close();
});

test('a first-run save opens the platform and leads to the home view', async () => {
  const o = await h.openPage(env, { db: { servers: [], active: '' }, hold: ['open_platform'] });
  await o.page.fill('[data-first-address]', 'zano.institution.example');
  await o.page.fill('[data-first-label]', '  Institution  ');
  await o.page.press('[data-first-label]', 'Enter');
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'save_server'))[0][1],
    { address: 'zano.institution.example', label: '  Institution  ' });
  assert.equal(await h.text(o.page, '[data-result]'), 'Serveur vérifié et enregistré. Ouverture de la plateforme…');
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal(await h.text(o.page, '[data-active-label]'), 'Institution');

  await h.native(o.page, () => window.__native.release('open_platform'));
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'open_platform')).map((c) => c[1]), [{ target: 'home' }]);
  assert.equal(await h.text(o.page, '[data-result]'),
    'Plateforme ouverte automatiquement. Cette fenêtre reste disponible pour changer de serveur.');
  h.assertClean(o);
  await o.context.close();
});

test('a first-run save that fails keeps the first-run view and the typed text', async () => {
  const o = await h.openPage(env, {
    db: { servers: [], active: '' },
    diagnostics: { 'https://zano.institution.example/': h.BACKEND_DOWN },
  });
  await o.page.fill('[data-first-address]', 'zano.institution.example');
  await o.page.click('[data-first-form] button[type=submit]');
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'first');
  assert.equal(await o.page.inputValue('[data-first-address]'), 'zano.institution.example');
  assert.deepEqual(await o.page.$$eval('[data-first-diag] li', (items) => items.map((i) => i.getAttribute('data-state'))),
    ['ok', 'ok', 'bad', null]);
  assert.equal((await h.calls(o.page, 'open_platform')).length, 0);
  h.assertClean(o);
  await o.context.close();
});

test('after the last server is removed, the first-run form starts empty', async () => {
  const o = await h.openPage(env, { db: { servers: [], active: '' } });
  await o.page.fill('[data-first-address]', 'zano.institution.example');
  await o.page.fill('[data-first-label]', 'Institution');
  await o.page.press('[data-first-label]', 'Enter');
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'home');
  // The user closes the platform window; the native side raises this page with a refresh.
  await o.page.evaluate(() => { window.__native.db.platform_open = false; window.refreshDesktopState(); });
  await h.settle(o.page);

  await o.page.click('[data-settings-toggle]');
  await h.advance(o.page, 16);
  await o.page.click('.zd-srv .zd-icon[title="Retirer"]');
  await o.page.click('.zd-srv__confirm .is-remove');
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'first');
  assert.equal(await o.page.inputValue('[data-first-address]'), '');
  assert.equal(await o.page.inputValue('[data-first-label]'), '');
  assert.deepEqual(await o.page.$eval('[data-first-diag]', (list) => [list.hidden, list.children.length]), [true, 0]);

  // Text typed into the form that already shows survives a refresh from the native side.
  await o.page.fill('[data-first-address]', 'autre.institution.example');
  await o.page.evaluate(() => window.refreshDesktopState());
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'first');
  assert.equal(await o.page.inputValue('[data-first-address]'), 'autre.institution.example');
  h.assertClean(o);
  await o.context.close();
});

test('the native hooks do nothing before the first desktop state, then act', async () => {
  const o = await h.openPage(env, { hold: ['desktop_state'] });
  await o.page.evaluate(() => { window.showServerSettings(); window.refreshDesktopState(); });
  await h.advance(o.page, 300);
  assert.equal(await o.page.getAttribute('#server-settings', 'aria-hidden'), 'true');
  assert.equal(await o.page.evaluate(() => window.__native.count('desktop_state')), 1, 'only the start asked for the state');

  await h.native(o.page, () => window.__native.release('desktop_state'));
  await h.settle(o.page);
  await o.page.evaluate(() => window.showServerSettings());
  await h.advance(o.page, 20);
  assert.equal(await o.page.getAttribute('#server-settings', 'aria-hidden'), 'false');
  assert.equal(await o.page.evaluate(() => document.querySelector('#server-settings').classList.contains('is-open')), true);
  h.assertClean(o);
  await o.context.close();
});

test('refreshDesktopState shows the view that the server count calls for', async () => {
  const o = await h.openPage(env, {});
  assert.equal(await h.currentView(o.page), 'home');

  await o.page.evaluate(() => { window.__native.db.servers = []; window.__native.db.active = ''; });
  await o.page.evaluate(() => window.refreshDesktopState());
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'first');

  await o.page.evaluate((s) => { window.__native.db.servers = s; window.__native.db.active = s[0].url; }, h.SERVERS);
  const checksBefore = (await h.calls(o.page, 'check_active')).length;
  await o.page.evaluate(() => window.refreshDesktopState());
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal((await h.calls(o.page, 'check_active')).length, checksBefore + 1, 'the home view checks the server');

  await o.page.evaluate(() => { window.__native.fail.desktop_state = 'Fenêtre locale indisponible.'; });
  await o.page.evaluate(() => window.refreshDesktopState());
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '[data-result]'), 'Fenêtre locale indisponible.');
  h.assertClean(o);
  await o.context.close();
});

test('opened without the bridge: first-run view, a message, every control disabled', async () => {
  const o = await h.openPage(env, { bridge: false });
  assert.equal(await h.currentView(o.page), 'first');
  assert.equal(await h.text(o.page, '[data-result]'), 'Ouvrez cet écran dans ZANO Desktop.');
  const enabled = await o.page.$$eval('button, input, select, textarea',
    (controls) => controls.filter((c) => !c.disabled).map((c) => c.outerHTML));
  assert.deepEqual(enabled, []);
  assert.equal(await o.page.locator('#server-settings button, #server-settings input').count() > 0, true);
  h.assertClean(o);
  await o.context.close();
});

test('the page adds only its two hooks to the window object', async () => {
  const o = await h.openPage(env, {});
  const added = await o.page.evaluate(() => Object.getOwnPropertyNames(window)
    .filter((name) => name !== '__globalsBefore' && !window.__globalsBefore.includes(name)).sort());
  assert.deepEqual(added, ['refreshDesktopState', 'showServerSettings']);
  h.assertClean(o);
  await o.context.close();
});
