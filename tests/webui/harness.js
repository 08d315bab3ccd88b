'use strict';
// Shared machinery of the page tests: a local server that sends the page with the
// application's content security policy, headless Chromium, a scripted native side in
// place of the application, a fake clock, and a watch for policy violations and errors.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const WEBUI = path.resolve(__dirname, '..', '..', 'webui');
const ARTIFACTS = path.resolve(process.env.ZANO_TEST_ARTIFACTS || path.join(__dirname, 'artifacts'));
const CHROMIUM = process.env.ZANO_CHROMIUM || '/usr/bin/chromium';

// The fake clock's "now": Friday 4 December 2026, 12:00 UTC.
const NOW = Date.parse('2026-12-04T12:00:00Z');
const NOW_S = NOW / 1000;

const QUICK = [
  { id: 'dashboards', label: 'Tableaux de bord' },
  { id: 'tasks', label: 'Mes tâches et attributions' },
  { id: 'requests', label: 'Requêtes' },
  { id: 'team', label: 'Kavo' },
  { id: 'cloud', label: 'Cloud' },
  { id: 'mail', label: 'Webmail' },
  { id: 'agenda', label: 'Agenda' },
  { id: 'bureau', label: 'Outils du bureau' },
];

const SERVERS = [
  { url: 'https://zano.ministere.example/', label: 'Ministère — production', last_ok: NOW_S - 120, last_latency_ms: 84, last_opened: NOW_S - 3600 },
  { url: 'https://recette.ministere.example:8443/', label: '', last_ok: NOW_S - 7200, last_latency_ms: 132, last_opened: 0 },
  { url: 'https://zano.siege.example/', label: 'Siège', last_ok: 0, last_latency_ms: 0, last_opened: 0 },
];

const OK = { address_ok: true, web_ok: true, backend_ok: true, latency_ms: 84, message: 'Serveur ZANO disponible (84 ms).' };
const BACKEND_DOWN = { address_ok: true, web_ok: true, backend_ok: false, latency_ms: 90, message: 'Le Backend ne répond pas.' };
const UNREACHABLE = { address_ok: true, web_ok: false, backend_ok: false, latency_ms: 0, message: 'Serveur injoignable : délai dépassé.' };
const INVALID_ADDRESS = 'Adresse invalide : utilisez une adresse Web en HTTPS.';

function sha256Source(file) {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(WEBUI, file))).digest('base64');
  return `'sha256-${digest}'`;
}

// The policy the application sends with its embedded pages, with the two script digests
// added to the script sources as the framework does.
function contentSecurityPolicy() {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    + `script-src 'self' 'unsafe-inline' ${sha256Source('main.js')} ${sha256Source('platform-toolbar.js')}`;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
};

// A server on 127.0.0.1 that notes the path of every request; `answer(url, res)` answers it.
async function servePages(answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    answer(url, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Serves webui/ under the policy; `extra` holds further pages (platform page stand-ins)
// that are sent without it, as a remote server would.
async function startServer() {
  const policy = contentSecurityPolicy();
  const extra = new Map();
  const served = await servePages((url, res) => {
    // Chromium asks for an icon on its own; the page never refers to one.
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    if (extra.has(url.pathname)) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(extra.get(url.pathname));
      return;
    }
    const file = path.normalize(path.join(WEBUI, decodeURIComponent(url.pathname)));
    if (!file.startsWith(WEBUI + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Security-Policy': policy });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': policy,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    });
    res.end(fs.readFileSync(file));
  });
  return { ...served, extra };
}

async function launchBrowser() {
  // Playwright gives every launch a fresh temporary --user-data-dir of its own.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs in the page before its scripts: the native side of the application, scripted.
// Everything it answers is built from `db`, the way the real commands answer from the
// settings. Rejections are plain strings, as the application's bridge gives them.
//
// Like the application, the native side outlives the page: its settings and the run's one
// automatic opening are kept in the context's local storage (which the page never uses) when
// the page goes, and found again by the page built after it. A new context is a new run.
function installFakeNative(config) {
  const RUN_KEY = '__fake_native_run';
  const clone = (value) => JSON.parse(JSON.stringify(value));
  const kept = JSON.parse(localStorage.getItem(RUN_KEY) || 'null');
  const db = kept ? kept.db : clone(config.db);
  const appRun = kept ? kept.appRun : { autoOpenTaken: false };
  const keep = () => localStorage.setItem(RUN_KEY, JSON.stringify({ db, appRun }));
  window.addEventListener('pagehide', keep);
  const native = {
    db,
    appRun,
    calls: [],
    checks: clone(config.checks || []),
    diagnostics: clone(config.diagnostics || {}),
    fail: clone(config.fail || {}),
    held: {},
    hold(command) {
      this.held[command] = this.held[command] || [];
    },
    release(command) {
      const pending = this.held[command] || [];
      delete this.held[command];
      pending.forEach((run) => run());
      return pending.length;
    },
    count(command) {
      return this.calls.filter((call) => call[0] === command).length;
    },
  };
  Object.defineProperty(window, '__native', { value: native });

  const state = () => clone({
    active: db.active,
    auto_open: db.auto_open,
    servers: db.servers,
    version: '0.4.0',
    os: db.os,
    platform_open: db.platform_open,
    quick: db.quick,
  });

  // A rough stand-in for the address rules: enough to give the page canonical addresses
  // and a refusal for text that is no address at all.
  const canonical = (address) => {
    const text = String(address).trim();
    if (!text || /\s/.test(text)) throw config.invalidAddress;
    let url;
    try {
      url = new URL(/^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text}`);
    } catch (_) {
      throw config.invalidAddress;
    }
    if (url.protocol !== 'https:' || !url.hostname) throw config.invalidAddress;
    return `https://${url.host}/`;
  };
  const diagnosticFor = (url) => ({ url, ...(native.diagnostics[url] || config.ok) });
  const passed = (d) => d.address_ok && d.web_ok && d.backend_ok;

  const handlers = {
    desktop_state: () => state(),
    claim_auto_open: () => {
      const first = !appRun.autoOpenTaken;
      appRun.autoOpenTaken = true;
      return first && db.auto_open && Boolean(db.active) && !db.platform_open;
    },
    check_active: () => {
      if (!db.active) throw 'Aucun serveur n’est encore configuré.';
      const next = native.checks.length > 1 ? native.checks.shift() : native.checks[0] || config.ok;
      if (next.reject) throw next.reject;
      return { url: db.active, ...next };
    },
    probe_server: ({ address }) => {
      let url;
      try {
        url = canonical(address);
      } catch (message) {
        return { url: address, address_ok: false, web_ok: false, backend_ok: false, latency_ms: 0, message };
      }
      return diagnosticFor(url);
    },
    save_server: ({ address, label }) => {
      const url = canonical(address);
      const diagnostic = diagnosticFor(url);
      if (passed(diagnostic)) {
        const old = db.servers.find((s) => s.url === url);
        db.servers = db.servers.filter((s) => s.url !== url);
        db.servers.unshift({
          url,
          label: (label || '').trim() || new URL(url).host,
          last_ok: Math.floor(Date.now() / 1000),
          last_latency_ms: diagnostic.latency_ms,
          last_opened: old ? old.last_opened : 0,
        });
        db.active = url;
      }
      return { diagnostic, state: state() };
    },
    select_server: ({ url }) => {
      if (!db.servers.some((s) => s.url === url)) throw 'Serveur inconnu sur ce poste.';
      db.active = url;
      return state();
    },
    remove_server: ({ url }) => {
      db.servers = db.servers.filter((s) => s.url !== url);
      if (db.active === url) db.active = db.servers.length ? db.servers[0].url : '';
      return state();
    },
    set_auto_open: ({ enabled }) => {
      db.auto_open = enabled;
      return state();
    },
    open_platform: () => {
      db.platform_open = true;
      return null;
    },
    check_update: () => null,
  };

  const invoke = (command, args) => {
    native.calls.push([command, clone(args === undefined ? null : args)]);
    return new Promise((resolve, reject) => {
      const run = () => {
        try {
          if (Object.prototype.hasOwnProperty.call(native.fail, command)) throw native.fail[command];
          if (!handlers[command]) throw `command ${command} not found`;
          resolve(handlers[command](args || {}));
          keep();
        } catch (error) {
          reject(error);
        }
      };
      if (native.held[command]) native.held[command].push(run);
      else queueMicrotask(run);
    });
  };
  window.__ZANO__ = { core: { invoke } };
}

// Turns every policy violation into a console error, which the watch below collects.
function reportViolations() {
  document.addEventListener('securitypolicyviolation', (event) => {
    console.error(`CSP violation: ${event.violatedDirective} blocked ${event.blockedURI || '(inline)'}`);
  });
}

function snapshotGlobals() {
  Object.defineProperty(window, '__globalsBefore', { value: Object.getOwnPropertyNames(window) });
}

// Opens the page in a fresh context (fresh storage: a new run of the application).
//   db:          the native side's settings (servers, active, auto_open, platform_open, os)
//   checks:      diagnostics answered by check_active in turn (the last one repeats)
//   diagnostics: probe/save diagnostics by canonical address (default: all checks pass)
//   fail:        command -> rejection text
//   hold:        commands whose answers wait for native.release(command)
//   bridge:      false to open the page as an ordinary browser would
async function openPage(env, options = {}) {
  const context = await env.browser.newContext({
    viewport: options.viewport || { width: 1280, height: 800 },
    colorScheme: options.colorScheme || 'light',
    reducedMotion: options.reducedMotion || 'no-preference',
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(`console ${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    if (!request.url().startsWith(env.server.origin) && !request.url().startsWith('data:')) {
      problems.push(`request to another origin: ${request.url()}`);
    }
  });

  // The installed clock runs until it is paused; starting it a minute early keeps the
  // pause in its future however slowly this machine answers.
  await page.clock.install({ time: NOW - 60000 });
  await page.clock.pauseAt(NOW);
  await page.addInitScript(reportViolations);
  if (options.bridge !== false) {
    const db = {
      active: SERVERS[0].url,
      auto_open: false,
      servers: SERVERS,
      platform_open: false,
      os: 'Linux',
      quick: QUICK,
      ...(options.db || {}),
    };
    await page.addInitScript(installFakeNative, {
      db,
      checks: options.checks || [OK],
      diagnostics: options.diagnostics || {},
      fail: options.fail || {},
      ok: OK,
      invalidAddress: INVALID_ADDRESS,
    });
    if (options.hold) {
      await page.addInitScript((commands) => commands.forEach((c) => window.__native.hold(c)), options.hold);
    }
  }
  await page.addInitScript(snapshotGlobals);
  await page.goto(`${env.server.origin}/index.html`);
  if (options.settle !== false) await settle(page);
  return { page, context, problems };
}

// The page built anew in its window, as when the window gave its web process back while
// hidden: nothing of the old page is left, its session storage included; the native side
// stays as it was.
async function rebuild(page) {
  await page.evaluate(() => sessionStorage.clear());
  await page.reload();
  await settle(page);
}

// The scripted native side answers in microtasks, so one round trip to the page lets
// every answer chain that is not held run to its end; the fake clock does not move.
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

// Moves the fake clock on, then lets the answers it triggers arrive.
async function advance(page, ms) {
  await page.clock.runFor(ms);
  await settle(page);
}

async function text(page, selector) {
  return page.$eval(selector, (node) => node.textContent);
}

async function attribute(page, selector, name) {
  return page.$eval(selector, (node, n) => node.getAttribute(n), name);
}

async function currentView(page) {
  return page.evaluate(() => document.body.getAttribute('data-view'));
}

async function calls(page, command) {
  return page.evaluate((c) => window.__native.calls.filter((call) => !c || call[0] === c), command);
}

async function native(page, fn, arg) {
  return page.evaluate(fn, arg);
}

// The whole page by default; `fullPage: false` for states with fixed layers (the
// drawer and its backdrop cover the window, not the whole document).
async function shot(page, name, { fullPage = true } = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage });
}

// Waits for CSS transitions and animations that have an end (the drawer's slide).
async function finishTransitions(page) {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => null))));
}

function assertClean(opened) {
  assert.deepEqual(opened.problems, [], 'no console error, policy violation or foreign request');
}

// One browser and one server for a test file; each test opens its own context.
// The server (`start`, the local page's by default) and the browser of a test file, started
// before its tests and closed after them.
function useEnvironment(test, start = startServer) {
  const env = {};
  test.before(async () => {
    env.server = await start();
    env.browser = await launchBrowser();
  });
  test.after(async () => {
    if (env.browser) await env.browser.close();
    if (env.server) await env.server.close();
  });
  return env;
}

module.exports = {
  ARTIFACTS, WEBUI, NOW, NOW_S, QUICK, SERVERS, OK, BACKEND_DOWN, UNREACHABLE, INVALID_ADDRESS,
  contentSecurityPolicy, servePages, startServer, launchBrowser, openPage, rebuild, settle, advance, text, attribute, currentView,
  calls, native, shot, finishTransitions, assertClean, useEnvironment, os,
};
