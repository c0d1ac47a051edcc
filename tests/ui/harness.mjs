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
const chromePath = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
  delete childEnv.VELMORA_UI_DIR;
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

export async function startBrowser() {
  return chromium.launch({
    executablePath: chromePath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-quic'],
  });
}

// A fresh page on the launcher's interface, with its script errors collected.
export async function openPage(browser, base, fragment = '') {
  const context = await browser.newContext({ viewport: { width: 1240, height: 820 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(base + '/' + (fragment ? '#' + fragment : ''));
  // The shell is up once the first screen's data has filled the version label.
  await page.waitForFunction(() => typeof S === 'object' && S.boot && S.boot.version && document.querySelector('#railVer').textContent !== 'v1.0.0');
  return page;
}

// Runs action and waits until the settings route has answered the POST it caused.
export async function saved(page, action) {
  const done = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'POST');
  await action();
  const resp = await done;
  return resp.json();
}

// The texts of the notices shown at the moment.
export async function toasts(page) {
  return page.$$eval('#toasts .toast', (els) => els.map((e) => ({ text: e.textContent, kind: e.className.replace('toast', '').trim() })));
}

export async function waitToast(page, text) {
  await page.waitForFunction((t) => Array.from(document.querySelectorAll('#toasts .toast')).some((e) => e.textContent === t), text);
}
