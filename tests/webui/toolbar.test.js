'use strict';
// The script injected into platform pages (the shell record, then webui/platform-toolbar.js)
// in headless Chromium, on stand-in platform pages served from 127.0.0.1. The script is added
// the way the shell adds it: before any script of each document.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { servePages, useEnvironment } = require('./harness');

const TOOLBAR = fs.readFileSync(path.resolve(__dirname, '..', '..', 'webui', 'platform-toolbar.js'), 'utf8');
const DEFAULT_ROUTE = '/__zano_desktop_server_settings__';
const BUTTON = '#zano-desktop-server';

// The injected text, as the shell writes it (the application's unit tests check the same form).
function shellRecord(fields) {
  const f = { version: '0.4.0', os: 'linux', settingsRoute: DEFAULT_ROUTE, ...fields };
  return `window.ZANODesktopShell=Object.freeze({version:${JSON.stringify(f.version)},os:${JSON.stringify(f.os)},`
    + `settingsRoute:${JSON.stringify(f.settingsRoute)}});`;
}
const injected = (fields) => `${shellRecord(fields)}\n${TOOLBAR}`;

// Stand-in platform pages. Each page notes in window.__seen whether the button was there when
// its own scripts ran and when DOMContentLoaded fired.
const NOTE = `<script>window.__seen = { atScript: !!document.getElementById('zano-desktop-server') };
document.addEventListener('DOMContentLoaded', () => { window.__seen.atReady = !!document.getElementById('zano-desktop-server'); });</script>`;
const PAGES = {
  '/navbar/': `<!doctype html><html><head>${NOTE}</head><body>
    <nav class="navbar-top" style="display:flex"><a href="/">Accueil</a><span id="last">Profil</span></nav>
    <div class="navbar-top" id="second"></div><main style="height:3000px">Contenu</main></body></html>`,
  '/plain/': `<!doctype html><html><head>${NOTE}</head><body style="margin:0">
    <div id="overlay" style="position:fixed;top:0;right:0;width:200px;height:100px;z-index:1999;background:#eee"></div>
    <main style="height:3000px">Contenu</main></body></html>`,
  '/center/': `<!doctype html><html><head>${NOTE}</head><body><nav class="navbar-top"></nav>
    <script>window.ZANODesktopCenter = { open() {} };</script></body></html>`,
  '/center-late/': `<!doctype html><html><head>${NOTE}</head><body><nav class="navbar-top"></nav>
    <img src="/slow.png" alt="">
    <script>setTimeout(() => { window.ZANODesktopCenter = { open() {} }; fetch('/late-ran'); }, 0);</script></body></html>`,
  '/hijack/': `<!doctype html><html><head><script>
    window.__attempts = {};
    try { window.ZANODesktopShell.settingsRoute = 'https://evil.example/'; window.__attempts.sloppy = 'no error'; }
    catch (e) { window.__attempts.sloppy = e.name; }
    (function () { 'use strict';
      try { window.ZANODesktopShell.settingsRoute = '/x/'; window.__attempts.strict = 'no error'; }
      catch (e) { window.__attempts.strict = e.name; } })();
    try { Object.defineProperty(window.ZANODesktopShell, 'os', { value: 'windows' }); } catch (e) { window.__attempts.define = e.name; }
    try { delete window.ZANODesktopShell.version; } catch (e) { window.__attempts.remove = e.name; }
    window.__frozen = Object.isFrozen(window.ZANODesktopShell);
    window.__record = JSON.stringify(window.ZANODesktopShell);
    window.ZANODesktopShell = { version: '9', os: 'evil', settingsRoute: '/__hijacked__/' };
  </script></head><body><nav class="navbar-top"></nav></body></html>`,
  '/empty/': '<!doctype html><html><head></head><body></body></html>',
};

function startServer() {
  let lateRanNow;
  const lateRan = new Promise((resolve) => { lateRanNow = resolve; });
  return servePages((url, res) => {
    if (url.pathname === '/slow.png') {
      // Holds the load event back until the page's own late script has run (it asks for
      // /late-ran), however slow the machine; 10 s at most.
      const release = () => { clearTimeout(limit); if (!res.headersSent) { res.writeHead(404); res.end(); } };
      const limit = setTimeout(release, 10000);
      lateRan.then(release);
      return;
    }
    if (url.pathname === '/late-ran') {
      lateRanNow();
      res.writeHead(204);
      res.end();
      return;
    }
    const body = PAGES[url.pathname] || '<!doctype html><title>autre</title><p>autre page</p>';
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body);
  });
}

const env = useEnvironment(test, startServer);

// A fresh page with the script injected (or not, with `script` null) and `pathname` loaded.
async function open(pathname, { script = injected(), width = 1280 } = {}) {
  const context = await env.browser.newContext({ viewport: { width, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  if (script !== null) await page.addInitScript({ content: script });
  await page.goto(env.server.origin + pathname, { waitUntil: 'load' });
  return { page, errors, close: () => context.close() };
}

const buttonCount = (page) => page.$$eval(BUTTON, (nodes) => nodes.length);

test('the button goes last into the first top bar, after the load event', async () => {
  const o = await open('/navbar/');
  try {
    assert.equal(await buttonCount(o.page), 1);
    const placed = await o.page.$eval(BUTTON, (b) => ({
      parent: b.parentElement.tagName,
      previous: b.previousElementSibling && b.previousElementSibling.id,
      last: b.parentElement.lastElementChild === b,
      type: b.type,
      text: b.textContent,
      position: b.style.position,
      css: b.style.cssText,
    }));
    assert.deepEqual(placed, {
      parent: 'NAV', previous: 'last', last: true, type: 'button', text: 'Connexion serveur', position: '',
      css: buttonCss(),
    });
    assert.equal(await o.page.$eval('#second', (n) => n.children.length), 0);
    // Not there yet for the page's own scripts nor at DOMContentLoaded: it waits for "load".
    assert.deepEqual(await o.page.evaluate(() => window.__seen), { atScript: false, atReady: false });
    assert.deepEqual(o.errors, []);
  } finally {
    await o.close();
  }
});

// The inline style as the browser writes back the style text the script sets.
function buttonCss() {
  return 'flex-shrink: 0; border: 1px solid rgb(203, 208, 221); border-radius: 20px; padding: 6px 12px; '
    + 'margin: 0px 8px; color: rgb(56, 116, 255); background: rgb(255, 255, 255); '
    + 'font: 600 12px system-ui; cursor: pointer;';
}

test('without a top bar the button is fixed at the top right, above the page', async () => {
  for (const width of [1280, 700]) {
    const o = await open('/plain/', { width });
    try {
      const box = await o.page.$eval(BUTTON, (b) => {
        const r = b.getBoundingClientRect();
        const s = getComputedStyle(b);
        // The 8-pixel side margin of the button's style lies within the 12 pixels.
        return { top: r.top, rightGap: document.documentElement.clientWidth - r.right - parseFloat(s.marginRight), position: s.position,
          zIndex: s.zIndex, parent: b.parentElement.tagName, last: document.body.lastElementChild === b };
      });
      assert.deepEqual(box, { top: 12, rightGap: 12, position: 'fixed', zIndex: '2000', parent: 'BODY', last: true });
      // It stays in place while the page scrolls, and wins over content below z-index 2000.
      await o.page.evaluate(() => window.scrollTo(0, 1000));
      const hit = await o.page.evaluate(() => {
        const r = document.getElementById('zano-desktop-server').getBoundingClientRect();
        return { top: r.top, hit: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).id };
      });
      assert.deepEqual(hit, { top: 12, hit: 'zano-desktop-server' });
    } finally {
      await o.close();
    }
  }
});

test('a page with its own desktop centre never gets the button', async () => {
  for (const pathname of ['/center/', '/center-late/']) {
    const o = await open(pathname);
    try {
      assert.equal(await buttonCount(o.page), 0, pathname);
      assert.deepEqual(o.errors, []);
    } finally {
      await o.close();
    }
  }
});

test('a document already complete gets the button at once, and only one', async () => {
  const o = await open('/navbar/', { script: null });
  try {
    assert.equal(await buttonCount(o.page), 0);
    // Run the injected text in a document whose ready state is already "complete".
    const mountedAtOnce = await o.page.evaluate((script) => {
      if (document.readyState !== 'complete') return 'not complete';
      (0, eval)(script);
      return document.querySelectorAll('#zano-desktop-server').length;
    }, injected());
    assert.equal(mountedAtOnce, 1);
    // The toolbar a second time, and a load event dispatched by the page: still one button.
    await o.page.evaluate((toolbar) => {
      (0, eval)(toolbar);
      window.dispatchEvent(new Event('load'));
    }, TOOLBAR);
    assert.equal(await buttonCount(o.page), 1);
  } finally {
    await o.close();
  }
});

test('the load listener mounts once and then removes itself', async () => {
  const o = await open('/navbar/');
  try {
    await o.page.evaluate(() => {
      document.getElementById('zano-desktop-server').remove();
      window.dispatchEvent(new Event('load'));
    });
    assert.equal(await buttonCount(o.page), 0);
  } finally {
    await o.close();
  }
});

test('a click navigates the page to the settings route of the shell record', async () => {
  const cases = [
    { script: injected(), expected: DEFAULT_ROUTE },
    { script: injected({ settingsRoute: '/custom/route/' }), expected: '/custom/route/' },
    // Without the record, or with an empty route, the script falls back to the reserved route.
    { script: TOOLBAR, expected: DEFAULT_ROUTE },
    { script: injected({ settingsRoute: '' }), expected: DEFAULT_ROUTE },
  ];
  for (const c of cases) {
    const o = await open('/navbar/', { script: c.script });
    try {
      await Promise.all([o.page.waitForURL(`**${c.expected}`), o.page.click(BUTTON)]);
      assert.equal(new URL(o.page.url()).pathname, c.expected);
      assert.ok(env.server.requests.includes(c.expected));
    } finally {
      await o.close();
    }
  }
});

test('the shell record is frozen, and the route was read before the page ran', async () => {
  const o = await open('/hijack/');
  try {
    const seen = await o.page.evaluate(() => ({ attempts: window.__attempts, frozen: window.__frozen, record: window.__record }));
    assert.deepEqual(seen, {
      attempts: { sloppy: 'no error', strict: 'TypeError', define: 'TypeError' },
      frozen: true,
      record: JSON.stringify({ version: '0.4.0', os: 'linux', settingsRoute: DEFAULT_ROUTE }),
    });
    // The page replaced the window property itself; the button still goes to the reserved route.
    assert.equal(await o.page.evaluate(() => window.ZANODesktopShell.settingsRoute), '/__hijacked__/');
    await Promise.all([o.page.waitForURL(`**${DEFAULT_ROUTE}`), o.page.click(BUTTON)]);
    assert.equal(new URL(o.page.url()).pathname, DEFAULT_ROUTE);
  } finally {
    await o.close();
  }
});

test('the script adds nothing to the window object but the shell record', async () => {
  const names = async (script) => {
    const o = await open('/empty/', { script });
    try {
      assert.equal(await buttonCount(o.page), 1 * (script !== null));
      return new Set(await o.page.evaluate(() => Object.getOwnPropertyNames(window)));
    } finally {
      await o.close();
    }
  };
  const bare = await names(null);
  const withScript = await names(injected());
  const added = [...withScript].filter((name) => !bare.has(name));
  assert.deepEqual(added, ['ZANODesktopShell']);
  const toolbarOnly = await names(TOOLBAR);
  assert.deepEqual([...toolbarOnly].filter((name) => !bare.has(name)), []);
});
