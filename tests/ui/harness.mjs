// Starts the real launcher (a copy of build/velmora-launcher in a temporary
// folder, with HOME and XDG_* pointed inside it) and a headless Chromium
// through playwright-core, for the interface tests.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const exePath = process.env.VELMORA_EXE || path.join(repo, 'build', 'velmora-launcher');
// Chromium's headless shell where installed: the same engine without the
// desktop browser's own services and compositing, about a third less CPU
// per page than the full browser in headless mode. VELMORA_CHROMIUM picks
// another browser.
const headlessShell = '/usr/bin/chromium-headless-shell';
const chromePath = process.env.VELMORA_CHROMIUM || (fs.existsSync(headlessShell) ? headlessShell : '/usr/bin/chromium');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until cond() (run here, may be async) is true, checking every
// `every` ms; fails after `timeout` ms, naming what it waited for. For states
// outside the page (files, mock servers); inside it use page.waitForFunction.
export async function until(cond, what = String(cond), { timeout = 30000, every = 20 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await cond()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(every);
  }
}

// Waits until what the page shows has settled enough to be measured: its
// fonts loaded (a fallback font has other widths), its images decoded, and
// two frames drawn since, so the layout that follows them has run. Never a
// fixed time: a loaded machine only makes this take longer.
export async function settled(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all(Array.from(document.images).filter((i) => !i.complete && i.loading !== 'lazy').map((i) => new Promise((r) => {
      i.addEventListener('load', r, { once: true });
      i.addEventListener('error', r, { once: true });
    })));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

export const refusingEndpoints = path.join(repo, 'tests', 'data', 'refusing-endpoints.json');

// One launcher process in a folder of its own. `config` (an object) is
// written as VELMORA/config.json before the start.
export async function startLauncher({ config, env = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-ui-'));
  const appDir = path.join(root, 'app');
  const home = path.join(root, 'home');
  const run = path.join(root, 'run');
  for (const d of [appDir, home, path.join(home, '.local/share'), path.join(home, '.config'), path.join(home, '.cache'), run]) {
    fs.mkdirSync(d, { recursive: true });
  }
  fs.chmodSync(run, 0o700);
  const exe = path.join(appDir, 'velmora-launcher');
  fs.copyFileSync(exePath, exe);
  fs.chmodSync(exe, 0o755);
  const dataDir = path.join(appDir, 'VELMORA');
  if (config) {
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config, null, 2));
  }
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: run,
    ...env,
  };
  // A launcher given no map of the outside services gets one that refuses
  // them all: it probes the mirrors as it starts, and a test must not reach
  // the internet however its machine is connected.
  if (childEnv.VELMORA_ENDPOINTS === undefined) childEnv.VELMORA_ENDPOINTS = refusingEndpoints;
  delete childEnv.VELMORA_UI_DIR;
  // VELMORA_UI_TEST_DIR=ui serves the interface's files from that folder
  // instead of the ones built in, for working on them without a rebuild.
  if (process.env.VELMORA_UI_TEST_DIR) childEnv.VELMORA_UI_DIR = path.resolve(process.env.VELMORA_UI_TEST_DIR);
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;
  const out = fs.openSync(path.join(root, 'output.txt'), 'w');
  const child = spawn(exe, ['-headless', '-port', '0'], { cwd: appDir, env: childEnv, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  let exited = null;
  child.on('exit', (code, sig) => { exited = { code, sig }; });

  const logPath = path.join(dataDir, 'logs', 'launcher.log');
  let base = '';
  for (let waited = 0; waited < 15000 && !base; waited += 50) {
    if (exited) break;
    if (fs.existsSync(logPath)) {
      const m = /已启动: (http:\/\/127\.0\.0\.1:\d+)/.exec(fs.readFileSync(logPath, 'utf8'));
      if (m) base = m[1];
    }
    if (!base) await sleep(50);
  }
  const stop = async () => {
    if (!exited) {
      child.kill('SIGKILL');
      for (let i = 0; i < 100 && !exited; i++) await sleep(20);
    }
    fs.rmSync(root, { recursive: true, force: true });
  };
  if (!base) {
    const output = fs.existsSync(path.join(root, 'output.txt')) ? fs.readFileSync(path.join(root, 'output.txt'), 'utf8') : '';
    await stop();
    throw new Error('launcher did not report its address' + (exited ? ' (exited ' + JSON.stringify(exited) + ')' : '') + '\n' + output);
  }
  return {
    base,
    dataDir,
    logPath,
    configPath: path.join(dataDir, 'config.json'),
    readConfig() { return JSON.parse(fs.readFileSync(path.join(dataDir, 'config.json'), 'utf8')); },
    stop,
  };
}

// Every browser window (one per context) would also load the address bar's
// two suggestion pages, several CPU-seconds each on a busy machine for
// nothing a test looks at, so those features are off.
export async function startBrowser() {
  return chromium.launch({
    executablePath: path.join(here, 'chromium.sh'),
    env: { ...process.env, VELMORA_CHROMIUM_REAL: chromePath },
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-quic', '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup'],
  });
}

// Notices leave on a timer, so a test that looks at the screen later can miss
// one on a busy machine. Every page of a context made here records each
// notice as it is shown, in window.__toasts ({ text, kind, taken }), and
// counts its requests by path: in flight in window.__inflight, sent in all
// in window.__sent; window.__reading counts answers whose body is being read.
function recordPage() {
  window.__inflight = {};
  window.__sent = {};
  window.__reading = 0;
  for (const name of ['json', 'text', 'blob', 'arrayBuffer']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function (...args) {
      const p = read.apply(this, args);
      window.__reading++;
      const done = () => { window.__reading--; };
      p.then(done, done);
      return p;
    };
  }
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    let path = '';
    try { path = new URL(input instanceof Request ? input.url : String(input), location.href).pathname; } catch { /* counted under '' */ }
    window.__inflight[path] = (window.__inflight[path] || 0) + 1;
    window.__sent[path] = (window.__sent[path] || 0) + 1;
    const done = () => { window.__inflight[path]--; };
    const p = realFetch(input, init);
    p.then(done, done);
    return p;
  };
  window.__toasts = [];
  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.target.id !== 'toasts') continue;
      for (const n of c.addedNodes) {
        if (n.nodeType !== 1 || !n.classList.contains('toast')) continue;
        window.__toasts.push({ text: n.textContent, kind: n.className.replace('toast', '').trim(), taken: false });
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// A browser context of the window's size whose pages record their notices.
export async function newContext(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1240, height: 820 }, ...options });
  await context.addInitScript(recordPage);
  return context;
}

// A fresh page on the launcher's interface, with its script errors collected.
export async function openPage(browser, base, fragment = '') {
  const context = await newContext(browser);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(base + '/' + (fragment ? '#' + fragment : ''));
  await shellUp(page);
  return page;
}

// The shell is up once the first screen's data has filled the version label
// and the page shows.
function shellUp(page) {
  return page.waitForFunction(() => typeof S === 'object' && S.boot && S.boot.version &&
    document.querySelector('#railVer').textContent !== 'v1.0.0' && !document.documentElement.classList.contains('booting'));
}

// The page a helper below keeps for the cases of a file: take(make) hands
// over the kept page, or the one make() opens when there is none (fresh is
// then true); release(t), called from afterEach, drops it after a case that
// failed, so whatever that case left behind never reaches the next one.
function pageHolder() {
  let page = null;
  const drop = async () => {
    const p = page;
    page = null;
    if (p) await p.context().close().catch(() => {});
  };
  return {
    async take(make) {
      if (page && page.isClosed()) page = null;
      if (page) return { page, fresh: false };
      page = await make();
      return { page, fresh: true };
    },
    async release(t) {
      if (!t || !t.passed) await drop();
    },
    close: drop,
  };
}

// One page whose context is kept for the cases of a file that need the
// interface as it loads but nothing else a new context gives: load() loads
// it afresh there, a new document with the origin's storage emptied, no
// route of an earlier case and no script errors, for about half the CPU of
// a new context.
export function reusedPage(browser, base) {
  const held = pageHolder();
  return {
    async load(fragment = '') {
      const { page, fresh } = await held.take(() => openPage(browser, base, fragment));
      if (fresh) return page;
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await page.evaluate(() => { localStorage.clear(); sessionStorage.clear(); });
      await page.goto('about:blank');
      page.errors.length = 0;
      await page.goto(base + '/' + (fragment ? '#' + fragment : ''));
      await shellUp(page);
      return page;
    },
    release: held.release,
    close: held.close,
  };
}

// One page kept for those cases of a file that need no fresh one: a fresh
// context costs seconds of CPU to load the interface. open() makes the page;
// use() hands it over as the last case left it, less what no case may
// inherit: its script errors, the notices recorded and on screen, and an open
// dialog.
export function keepPage(open) {
  const held = pageHolder();
  return {
    async use() {
      const { page, fresh } = await held.take(open);
      if (fresh) return page;
      page.errors.length = 0;
      await page.evaluate(() => {
        window.__toasts = [];
        for (const t of document.querySelectorAll('#toasts .toast')) t.remove();
        if (document.querySelector('#subLayer.on')) closeSubModal(false);
        if (document.querySelector('#modalLayer.on')) closeModal();
      });
      return page;
    },
    release: held.release,
    close: held.close,
  };
}

// Runs action and waits until the settings route has answered the POST it caused.
export async function saved(page, action) {
  const done = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'POST');
  await action();
  const resp = await done;
  return resp.json();
}

// Waits until the page has no request in flight to a path that starts with
// prefix (made through fetch since the page loaded), has read every answer,
// and has run one task more, so what an answer set off has happened: for a
// check that something did not happen after a request, instead of a pause.
export async function idle(page, prefix) {
  await page.waitForFunction((p) => window.__reading === 0 && Object.entries(window.__inflight).every(([k, n]) => n === 0 || !k.startsWith(p)), prefix);
  await nextTask(page);
}

// Lets the page run its pending work up to one task from now (a message
// through a channel, which the test clock does not hold back).
export async function nextTask(page) {
  await page.evaluate(() => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); }));
}

// How many requests the page has sent (through fetch, since it loaded) to
// path, or with { under: true } to every path that starts with it.
export async function requestsSent(page, path, { under = false } = {}) {
  return page.evaluate(([p, u]) => Object.entries(window.__sent).reduce((n, [k, c]) => n + ((u ? k.startsWith(p) : k === p) ? c : 0), 0), [path, under]);
}

// Every notice the page has shown since it loaded, in order.
export async function toasts(page) {
  return page.evaluate(() => window.__toasts.map(({ text, kind }) => ({ text, kind })));
}

// Waits for a notice whose text is `text` (a string, a RegExp it must match,
// or null for any text), of the given kind when one is given, that no earlier
// wait has taken, and takes it: a notice shown twice satisfies two waits.
// Answers the notice.
export async function waitToast(page, text, { kind } = {}) {
  const want = text instanceof RegExp ? { re: text.source, flags: text.flags, kind } : { text, kind };
  const found = await page.waitForFunction((w) => {
    const re = w.re !== undefined ? new RegExp(w.re, w.flags) : null;
    const fits = (e) => (re ? re.test(e.text) : w.text === null || e.text === w.text) && (w.kind === undefined || e.kind === w.kind);
    const t = window.__toasts.find((e) => !e.taken && fits(e));
    if (!t) return false;
    t.taken = true;
    return { text: t.text, kind: t.kind };
  }, want);
  return found.jsonValue();
}

// Waits until the skin page's preview is up and answers how it draws: '3d'
// once the 3D figure is ready (its driver loaded, its programs built), '2d'
// where the page fell back to the flat figure.
export async function skinPreviewUp(page) {
  const h = await page.waitForFunction(() => {
    const c = document.querySelector('#skinCanvas');
    if (typeof SKIN !== 'object' || !SKIN.inited || !c) return false;
    if (c.dataset.mode === '2d') return '2d';
    const st = c.dataset.mode === '3d' && SkinRender3D.state();
    return st && st.ready ? '3d' : false;
  }, null, { timeout: 60000 });
  return h.jsonValue();
}
