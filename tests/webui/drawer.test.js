'use strict';
// The server drawer: its rows, the age and initials texts, editing, choosing, testing,
// saving and removing servers.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const env = h.useEnvironment(test);
const { NOW_S, SERVERS } = h;

async function openDrawer(page) {
  await page.click('[data-settings-toggle]');
  await h.advance(page, 16);
}

async function rows(page) {
  return page.$$eval('[data-server-list] .zd-srv', (nodes) => nodes.map((row) => ({
    active: row.classList.contains('is-active'),
    avatar: row.querySelector('.zd-srv__avatar').textContent,
    name: row.querySelector('strong').textContent,
    lines: [...row.querySelectorAll('small')].map((s) => s.textContent),
    buttons: [...row.querySelectorAll('.zd-srv__actions button')].map((b) => b.textContent),
    labels: [...row.querySelectorAll('.zd-srv__actions button')].map((b) => b.getAttribute('aria-label')),
  })));
}

const row = (page, name) => page.locator('.zd-srv', { has: page.locator(`strong:text-is("${name}")`) });
const server = (label, age, latency = 0, host) => ({
  url: `https://${host || label.toLowerCase().replace(/[^a-z0-9]+/g, '-')}.example/`,
  label,
  last_ok: age === null ? 0 : NOW_S - age,
  last_latency_ms: latency,
  last_opened: 0,
});

test('the drawer opens and closes from its controls', async (t) => {
  const closers = {
    // The open drawer covers the button, so it is reached from the keyboard.
    'the "Serveurs" button': (page) => page.$eval('[data-settings-toggle]', (b) => b.click()),
    'the close button': (page) => page.click('.zd-drawer [data-drawer-close]'),
    'the backdrop': (page) => page.mouse.click(100, 400),
    'the Escape key': (page) => page.keyboard.press('Escape'),
  };
  for (const [name, close] of Object.entries(closers)) {
    await t.test(name, async () => {
      const o = await h.openPage(env, {});
      await openDrawer(o.page);
      assert.equal(await h.attribute(o.page, '#server-settings', 'aria-hidden'), 'false');
      assert.equal(await h.attribute(o.page, '[data-settings-toggle]', 'aria-expanded'), 'true');
      assert.equal(await o.page.$eval('#server-settings', (d) => d.classList.contains('is-open')), true);
      assert.equal(await o.page.$eval('.zd-backdrop', (b) => b.hidden), false);
      await h.advance(o.page, 120);
      assert.equal(await o.page.evaluate(() => document.activeElement.id), 'server');
      await h.finishTransitions(o.page);

      await close(o.page);
      await h.settle(o.page);
      assert.equal(await h.attribute(o.page, '#server-settings', 'aria-hidden'), 'true');
      assert.equal(await h.attribute(o.page, '[data-settings-toggle]', 'aria-expanded'), 'false');
      assert.equal(await o.page.$eval('#server-settings', (d) => d.classList.contains('is-open')), false);
      await h.advance(o.page, 219);
      assert.equal(await o.page.$eval('.zd-backdrop', (b) => b.hidden), false, 'the backdrop fades with the slide');
      await h.advance(o.page, 1);
      assert.equal(await o.page.$eval('.zd-backdrop', (b) => b.hidden), true);
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('the server rows show each server in stored order', async () => {
  const o = await h.openPage(env, { db: { active: SERVERS[1].url } });
  await openDrawer(o.page);
  assert.deepEqual(await rows(o.page), [
    {
      active: false, avatar: 'MP', name: 'Ministère — production',
      lines: ['https://zano.ministere.example/', 'Vérifié il y a 2 min · 84 ms'],
      buttons: ['Utiliser', '✎', '🗑'], labels: [null, 'Modifier Ministère — production', 'Retirer Ministère — production'],
    },
    {
      active: true, avatar: 'RM', name: 'recette.ministere.example:8443',
      lines: ['https://recette.ministere.example:8443/', 'Actif · vérifié il y a 2 h'],
      buttons: ['✎', '🗑'], labels: ['Modifier recette.ministere.example:8443', 'Retirer recette.ministere.example:8443'],
    },
    {
      active: false, avatar: 'S', name: 'Siège',
      lines: ['https://zano.siege.example/', 'Vérifié jamais vérifié'],
      buttons: ['Utiliser', '✎', '🗑'], labels: [null, 'Modifier Siège', 'Retirer Siège'],
    },
  ]);
  assert.deepEqual(await o.page.$$eval('.zd-srv .zd-icon', (b) => b.map((n) => n.title)),
    ['Modifier', 'Retirer', 'Modifier', 'Retirer', 'Modifier', 'Retirer']);
  h.assertClean(o);
  await o.context.close();
});

test('the age of the last successful check', async () => {
  const ages = [
    [null, 'jamais vérifié'],
    [0, 'à l’instant'],
    [59, 'à l’instant'],
    [60, 'il y a 1 min'],
    [89, 'il y a 1 min'],
    [90, 'il y a 2 min'],
    [3590, 'il y a 60 min'],
    [3600, 'il y a 1 h'],
    [5400, 'il y a 2 h'],
    [86399, 'il y a 24 h'],
    [86400, '3 déc. 2026'],
    [86400 * 40, '25 oct. 2026'],
    [-300, 'à l’instant'], // a clock that went back: never a negative age
  ];
  const servers = [server('Actif', 1, 0, 'actif'), ...ages.map(([age], i) => server(`Cas ${i}`, age, 0, `cas-${i}`))];
  const o = await h.openPage(env, { db: { servers, active: servers[0].url } });
  await openDrawer(o.page);
  const shown = (await rows(o.page)).slice(1).map((r) => r.lines[1]);
  assert.deepEqual(shown, ages.map(([, text]) => `Vérifié ${text}`));
  h.assertClean(o);
  await o.context.close();
});

test('the latency shows only on other rows, and only when known', async () => {
  const servers = [server('Actif', 30, 250, 'actif'), server('Rapide', 30, 12, 'rapide'), server('Inconnu', 30, 0, 'inconnu')];
  const o = await h.openPage(env, { db: { servers, active: servers[0].url } });
  await openDrawer(o.page);
  assert.deepEqual((await rows(o.page)).map((r) => r.lines[1]),
    ['Actif · vérifié à l’instant', 'Vérifié à l’instant · 12 ms', 'Vérifié à l’instant']);
  h.assertClean(o);
  await o.context.close();
});

test('the initials of a server name', async () => {
  const cases = [
    ['Ministère — production', 'MP'],
    ['', 'ZM'], // the host zano.ministere-finances.example
    ['!!! — ...', 'Z'],
    ['Siège', 'S'],
    ['élan vital du sud', 'ÉV'],
    ['3e bureau', '3B'],
    ['  Direction   générale  ', 'DG'],
    ['e\u0301quipe centrale', 'ÉC'], // a decomposed accent stays with its letter
    ['Ωmega βeta', 'ΩΒ'],
    ['Ré<b>seau</b>', 'RB'],
  ];
  const servers = cases.map(([label], i) => ({
    ...server(label || 'x', 10, 0, i === 1 ? 'zano.ministere-finances' : `cas-${i}`), label,
  }));
  const o = await h.openPage(env, { db: { servers, active: servers[0].url } });
  assert.equal(await h.text(o.page, '[data-active-initials]'), 'MP');
  await openDrawer(o.page);
  assert.deepEqual((await rows(o.page)).map((r) => r.avatar), cases.map(([, initials]) => initials));
  h.assertClean(o);
  await o.context.close();
});

test('markup in a label or an address is shown as text', async () => {
  const label = '<img src=x onerror="console.error(1)"><b>Gras</b> & co';
  const url = 'https://zano.example/?<script>';
  const servers = [{ url, label, last_ok: 0, last_latency_ms: 0, last_opened: 0 }, { ...SERVERS[2], label: '<i>second</i>' }];
  const quick = [{ id: 'x', label: '<em>Module</em>' }];
  const o = await h.openPage(env, { db: { servers, active: url, quick }, checks: [{ ...h.OK, message: '<u>ok</u>' }] });
  await openDrawer(o.page);
  await o.page.click('.zd-srv:nth-child(1) .zd-icon[title="Retirer"]');
  assert.equal(await h.text(o.page, '[data-active-label]'), label);
  assert.equal(await h.text(o.page, '[data-status-detail]'), '<u>ok</u>');
  assert.equal(await h.text(o.page, '.zd-chip span'), '<em>Module</em>');
  assert.deepEqual((await rows(o.page)).map((r) => r.name), [label, '<i>second</i>']);
  assert.equal(await h.text(o.page, '.zd-srv__confirm span'),
    `Retirer « ${label} » de ce PC ? Un autre serveur enregistré deviendra actif.`);
  const injected = await o.page.evaluate(() => [
    ...document.querySelectorAll('img[src="x"], u, i:not(:empty), script:not([src])'),
    ...[...document.querySelectorAll('b, em')].filter((n) => /Gras|Module/.test(n.textContent)),
  ].map((n) => n.outerHTML));
  assert.deepEqual(injected, []);
  h.assertClean(o);
  await o.context.close();
});

test('editing a row fills the form with its address and label', async () => {
  const o = await h.openPage(env, {});
  await openDrawer(o.page);
  await row(o.page, 'Siège').locator('[title="Modifier"]').click();
  assert.equal(await o.page.inputValue('#server'), 'https://zano.siege.example/');
  assert.equal(await o.page.inputValue('[data-server-label]'), 'Siège');
  assert.equal(await o.page.evaluate(() => document.activeElement.id), 'server');
  await row(o.page, 'recette.ministere.example:8443').locator('[title="Modifier"]').click();
  assert.equal(await o.page.inputValue('#server'), 'https://recette.ministere.example:8443/');
  assert.equal(await o.page.inputValue('[data-server-label]'), '', 'a row without label leaves the label empty');
  h.assertClean(o);
  await o.context.close();
});

test('"Utiliser" makes a server active and shows the home view', async () => {
  const o = await h.openPage(env, {});
  await openDrawer(o.page);
  const before = (await h.calls(o.page, 'check_active')).length;
  await row(o.page, 'Siège').locator('text=Utiliser').click();
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'select_server')).map((c) => c[1]), [{ url: 'https://zano.siege.example/' }]);
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal(await h.text(o.page, '[data-active-label]'), 'Siège');
  assert.deepEqual((await rows(o.page)).map((r) => r.active), [false, false, true]);
  assert.equal((await h.calls(o.page, 'check_active')).length, before + 1);
  h.assertClean(o);
  await o.context.close();
});

test('"Utiliser" while the platform is open only explains why not', async () => {
  const o = await h.openPage(env, { db: { platform_open: true } });
  await openDrawer(o.page);
  await row(o.page, 'Siège').locator('text=Utiliser').click();
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '[data-result]'), 'Fermez d’abord la fenêtre de la plateforme pour changer de serveur.');
  assert.equal((await h.calls(o.page, 'select_server')).length, 0);
  h.assertClean(o);
  await o.context.close();
});

test('the removal question', async (t) => {
  const cases = [
    { name: 'another server', row: 'Siège', db: {}, text: 'Retirer « Siège » de ce PC ?' },
    { name: 'the active server among others', row: 'Ministère — production', db: {},
      text: 'Retirer « Ministère — production » de ce PC ? Un autre serveur enregistré deviendra actif.' },
    { name: 'the only server', row: 'Ministère — production', db: { servers: [SERVERS[0]] },
      text: 'Retirer « Ministère — production » de ce PC ?' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const o = await h.openPage(env, { db: c.db });
      await openDrawer(o.page);
      const r = row(o.page, c.row);
      await r.locator('[title="Retirer"]').click();
      await r.locator('[title="Retirer"]').click();
      assert.equal(await r.locator('.zd-srv__confirm').count(), 1, 'one question per row');
      assert.equal(await r.locator('.zd-srv__confirm span').textContent(), c.text);
      assert.deepEqual(await r.locator('.zd-srv__confirm button').evaluateAll((b) => b.map((n) => [n.textContent, n.className])),
        [['Retirer', 'zd-btn is-small is-remove'], ['Annuler', 'zd-btn is-small is-ghost']]);
      assert.equal(await o.page.evaluate(() => document.activeElement.textContent), 'Retirer');
      await r.locator('.zd-srv__confirm >> text=Annuler').click();
      assert.equal(await r.locator('.zd-srv__confirm').count(), 0);
      assert.equal((await h.calls(o.page, 'remove_server')).length, 0);
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('removing a server that is not active', async () => {
  const o = await h.openPage(env, {});
  await openDrawer(o.page);
  await row(o.page, 'Siège').locator('[title="Retirer"]').click();
  await o.page.click('.zd-srv__confirm .is-remove');
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'remove_server')).map((c) => c[1]), [{ url: 'https://zano.siege.example/' }]);
  assert.deepEqual((await rows(o.page)).map((r) => r.name), ['Ministère — production', 'recette.ministere.example:8443']);
  assert.equal(await h.text(o.page, '[data-result]'), '« Siège » a été retiré de ce PC.');
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal(await h.attribute(o.page, '#server-settings', 'aria-hidden'), 'false', 'the drawer stays open');
  h.assertClean(o);
  await o.context.close();
});

test('removing the active server makes another one active', async () => {
  const o = await h.openPage(env, {});
  await openDrawer(o.page);
  await row(o.page, 'Ministère — production').locator('[title="Retirer"]').click();
  await o.page.click('.zd-srv__confirm .is-remove');
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal(await h.text(o.page, '[data-active-label]'), 'recette.ministere.example:8443');
  assert.deepEqual((await rows(o.page)).map((r) => r.active), [true, false]);
  h.assertClean(o);
  await o.context.close();
});

test('removing the last server closes the drawer and shows the first-run view', async () => {
  const o = await h.openPage(env, { db: { servers: [SERVERS[0]] } });
  await openDrawer(o.page);
  await o.page.click('.zd-srv .zd-icon[title="Retirer"]');
  await o.page.click('.zd-srv__confirm .is-remove');
  await h.settle(o.page);
  assert.equal(await h.currentView(o.page), 'first');
  assert.equal(await h.attribute(o.page, '#server-settings', 'aria-hidden'), 'true');
  assert.equal(await h.text(o.page, '[data-server-list]'), 'Aucun serveur enregistré.');
  assert.equal(await h.text(o.page, '[data-result]'), '« Ministère — production » a été retiré de ce PC.');
  h.assertClean(o);
  await o.context.close();
});

test('removing the active server while the platform is open is refused in the question', async () => {
  const o = await h.openPage(env, { db: { platform_open: true } });
  await openDrawer(o.page);
  await row(o.page, 'Ministère — production').locator('[title="Retirer"]').click();
  await o.page.click('.zd-srv__confirm .is-remove');
  await h.settle(o.page);
  assert.equal(await h.text(o.page, '.zd-srv__confirm span'),
    'Fermez d’abord la fenêtre de la plateforme ouverte sur ce serveur, puis recommencez.');
  assert.equal((await h.calls(o.page, 'remove_server')).length, 0);

  // Another server may go while the platform is open.
  await row(o.page, 'Siège').locator('[title="Retirer"]').click();
  await row(o.page, 'Siège').locator('.is-remove').click();
  await h.settle(o.page);
  assert.equal((await h.calls(o.page, 'remove_server')).length, 1);
  h.assertClean(o);
  await o.context.close();
});

test('a refused removal says why in the question and allows another try', async () => {
  const o = await h.openPage(env, { fail: { remove_server: 'Configuration non enregistrable.' }, hold: ['remove_server'] });
  await openDrawer(o.page);
  const r = row(o.page, 'Siège');
  await r.locator('[title="Retirer"]').click();
  await r.locator('.is-remove').click();
  assert.deepEqual(await r.locator('.zd-srv__confirm button').evaluateAll((b) => b.map((n) => n.disabled)), [true, true]);
  await h.native(o.page, () => window.__native.release('remove_server'));
  await h.settle(o.page);
  assert.equal(await r.locator('.zd-srv__confirm span').textContent(), 'Retrait impossible : Configuration non enregistrable.');
  assert.deepEqual(await r.locator('.zd-srv__confirm button').evaluateAll((b) => b.map((n) => n.disabled)), [false, false]);
  h.assertClean(o);
  await o.context.close();
});

test('saving from the drawer stores the server and shows it active', async () => {
  const o = await h.openPage(env, { hold: ['save_server'] });
  await openDrawer(o.page);
  await o.page.fill('#server', 'nouveau.institution.example');
  await o.page.fill('[data-server-label]', 'Nouveau site');
  await o.page.press('#server', 'Enter');
  await h.settle(o.page);
  // While the call runs: the pending steps and both buttons disabled.
  assert.deepEqual(await o.page.$$eval('[data-diag] li', (items) => items.map((i) => [i.textContent, i.getAttribute('data-state')])), [
    ['Adresse valide et sécurisée (HTTPS)', null],
    ['Serveur Web ZANO joignable', null],
    ['Service de données (Backend) disponible', null],
  ]);
  assert.deepEqual(await o.page.$$eval('[data-probe], [data-test]', (b) => b.map((n) => n.disabled)), [true, true]);
  await o.page.press('#server', 'Enter');

  await h.native(o.page, () => window.__native.release('save_server'));
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'save_server')).map((c) => c[1]),
    [{ address: 'nouveau.institution.example', label: 'Nouveau site' }], 'a running save blocks a second one');
  assert.deepEqual(await o.page.$$eval('[data-diag] li', (items) => items.map((i) => i.getAttribute('data-state'))),
    ['ok', 'ok', 'ok', null]);
  assert.equal(await h.text(o.page, '[data-diag] .is-summary'), h.OK.message);
  assert.deepEqual(await o.page.$$eval('[data-probe], [data-test]', (b) => b.map((n) => n.disabled)), [false, false]);
  assert.equal(await o.page.inputValue('#server'), '');
  assert.equal(await o.page.inputValue('[data-server-label]'), '');
  assert.equal((await rows(o.page))[0].name, 'Nouveau site');
  assert.equal((await rows(o.page))[0].active, true);
  assert.equal(await h.currentView(o.page), 'home');
  assert.equal(await h.text(o.page, '[data-active-label]'), 'Nouveau site');
  assert.equal(await h.text(o.page, '[data-result]'), 'Serveur vérifié et enregistré sur ce PC.');
  assert.equal(await h.attribute(o.page, '#server-settings', 'aria-hidden'), 'false', 'the drawer stays open');
  h.assertClean(o);
  await o.context.close();
});

test('a save that does not pass every check stores nothing', async (t) => {
  const cases = [
    { name: 'back end down', diag: h.BACKEND_DOWN, states: ['ok', 'ok', 'bad'] },
    { name: 'web front end unreachable', diag: h.UNREACHABLE, states: ['ok', 'bad', 'skip'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const o = await h.openPage(env, { diagnostics: { 'https://panne.example/': c.diag } });
      await openDrawer(o.page);
      await o.page.fill('#server', 'https://panne.example');
      await o.page.fill('[data-server-label]', 'En panne');
      await o.page.click('[data-test]');
      await h.settle(o.page);
      assert.deepEqual(await o.page.$$eval('[data-diag] li', (items) => items.map((i) => i.getAttribute('data-state'))),
        [...c.states, null]);
      assert.equal(await h.text(o.page, '[data-diag] .is-summary'), c.diag.message);
      assert.equal(await o.page.inputValue('#server'), 'https://panne.example');
      assert.equal(await o.page.inputValue('[data-server-label]'), 'En panne');
      assert.equal((await rows(o.page)).length, 3);
      assert.equal(await h.text(o.page, '[data-active-label]'), 'Ministère — production');
      h.assertClean(o);
      await o.context.close();
    });
  }
});

test('an address refused by the rules: "Tester et enregistrer" and "Tester"', async () => {
  const o = await h.openPage(env, {});
  await openDrawer(o.page);
  await o.page.fill('#server', 'pas une adresse');
  await o.page.click('[data-test]');
  await h.settle(o.page);
  assert.deepEqual(await o.page.$$eval('[data-diag] li', (items) => items.map((i) => [i.getAttribute('data-state'), i.textContent])), [
    ['bad', 'Adresse valide et sécurisée (HTTPS)'],
    ['skip', 'Serveur Web ZANO joignable'],
    ['skip', 'Service de données (Backend) disponible'],
    [null, h.INVALID_ADDRESS],
  ]);

  await o.page.click('[data-probe]');
  await h.settle(o.page);
  assert.deepEqual((await h.calls(o.page, 'probe_server')).map((c) => c[1]), [{ address: 'pas une adresse' }]);
  assert.deepEqual(await o.page.$$eval('[data-diag] li', (items) => items.map((i) => i.getAttribute('data-state'))),
    ['bad', 'skip', 'skip', null]);
  assert.equal(await h.text(o.page, '[data-diag] .is-summary'), h.INVALID_ADDRESS);
  h.assertClean(o);
  await o.context.close();
});

test('"Tester" shows the diagnostic and stores nothing', async () => {
  const o = await h.openPage(env, { diagnostics: { 'https://lent.example/': { ...h.OK, latency_ms: 3100, message: 'Serveur lent (3100 ms).' } }, hold: ['probe_server'] });
  await openDrawer(o.page);
  await o.page.fill('#server', 'https://lent.example');
  await o.page.click('[data-probe]');
  assert.equal(await o.page.$eval('[data-probe]', (b) => b.disabled), true);
  assert.equal(await o.page.$$eval('[data-diag] li[data-state]', (items) => items.length), 0);
  await h.native(o.page, () => window.__native.release('probe_server'));
  await h.settle(o.page);
  assert.equal(await o.page.$eval('[data-probe]', (b) => b.disabled), false);
  assert.deepEqual(await o.page.$$eval('[data-diag] li', (items) => items.map((i) => i.getAttribute('data-state'))),
    ['ok', 'ok', 'ok', null]);
  assert.equal(await h.text(o.page, '[data-diag] .is-summary'), 'Serveur lent (3100 ms).');
  assert.equal((await h.calls(o.page, 'save_server')).length, 0);
  assert.equal((await rows(o.page)).length, 3);
  assert.equal(await o.page.inputValue('#server'), 'https://lent.example');
  h.assertClean(o);
  await o.context.close();
});
