// The update check behind the general tab's button and the update dialog
// against the real launcher, with the manifest site, the mirror and the file
// share played by a local stand-in: the two answers of the check, the manual
// download links, the three sources, the download into the downloads page,
// what a system that cannot run the installer shows afterwards, and an
// accepted install where it can.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { openPage, startBrowser, startLauncher, waitToast } from './harness.mjs';
import { startUpstream } from './upstream.mjs';

const BYTES = Buffer.from('installer for v1.2.3');
const SHA = crypto.createHash('sha256').update(BYTES).digest('hex');

describe('launcher update', () => {
  let up;
  let app;
  let browser;
  let manifest = null; // null: the site is down
  let mirrorHits = 0;
  before(async () => {
    up = await startUpstream({
      'update/latest.json': (req, res) => {
        if (!manifest) { res.writeHead(503); res.end('down'); return; }
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify(manifest));
      },
      'updateMirror/downloads/VelMoraLauncher-Setup.exe': (req, res) => { mirrorHits++; res.end(BYTES); },
      'update/files/setup.exe': (req, res) => res.end(BYTES),
    });
    app = await startLauncher({ env: up.env });
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  const release = (extra = {}) => ({
    version: 'v1.2.3', url: 'https://update.velmora.invalid/files/setup.exe', sha256: SHA, size: BYTES.length,
    notes: '修复若干问题\n新增更新对话框', published: '2026-12-01', ...extra,
  });

  async function generalTab() {
    const page = await openPage(browser, app.base, 'settings');
    await page.click('#setTabs [data-tab="general"]');
    await page.waitForSelector('#stCheckUpdate');
    return page;
  }
  async function checkFor(page, title) {
    await page.click('#stCheckUpdate');
    await page.waitForFunction((t) => document.querySelector('#modalLayer.on') && document.querySelector('#modalTitle').textContent === t, title);
  }

  test('the check offline and with no newer version', async () => {
    manifest = null;
    const page = await generalTab();
    // The answer is held back while the button's busy state is read.
    let answer;
    const held = new Promise((r) => { answer = r; });
    await page.route('**/api/update/check', async (route) => { await held; await route.continue(); });
    const asked = page.waitForResponse((r) => r.url().endsWith('/api/update/check'));
    await page.click('#stCheckUpdate');
    assert.equal(await page.textContent('#stCheckUpdate'), '检查中…');
    assert.equal(await page.$eval('#stCheckUpdate', (b) => b.disabled), true);
    answer();
    await asked;
    await page.unroute('**/api/update/check');
    assert.equal((await waitToast(page, /^读取官网版本信息失败: /)).kind, 'err');
    await page.waitForFunction(() => !document.querySelector('#stCheckUpdate').disabled);
    assert.equal(await page.textContent('#stCheckUpdate'), '检查更新');

    manifest = release({ version: '1.0.64' });
    await checkFor(page, '已是最新版本 v1.0.64');
    assert.match(await page.textContent('#modalBody'), /^当前版本 v1\.0\.64已经是最新版本，无需更新。如果启动器使用中遇到问题/);
    await page.click('#modalFoot [data-act=close]');
    assert.equal(await page.$eval('#modalLayer', (l) => l.classList.contains('on')), false);
    assert.deepEqual(page.errors, []);
  });

  test('the dialog of a newer version: notes, manual links and the three sources', async () => {
    manifest = release();
    const page = await generalTab();
    await page.route('**/api/openurl*', (route) => route.fulfill({ json: { ok: true } }));
    const sent = [];
    await page.route('**/api/update/download', (route) => {
      sent.push(JSON.parse(route.request().postData()));
      route.fulfill({ status: 400, json: { ok: false, error: '更新包正在下载，请稍候' } });
    });
    await checkFor(page, '发现新版本 v1.2.3');
    const text = await page.textContent('#modalBody');
    assert.match(text, /当前版本 v1\.0\.64，最新版本 v1\.2\.3。/);
    assert.equal(await page.$eval('#modalBody .upd-notes', (e) => e.innerText), '修复若干问题\n新增更新对话框');
    assert.match(text, /手动下载（网盘密码会自动复制）/);
    assert.deepEqual(await page.$$eval('#modalBody [data-disk]', (bs) => bs.map((b) => b.textContent)), ['百度网盘', '123 云盘', '蓝奏云']);

    const open = page.waitForRequest('**/api/openurl*');
    await page.click('#modalBody [data-disk="1"]');
    const code = await page.evaluate(() => UPDATE_DISKS[1].code);
    await waitToast(page, '提取密码已复制：' + code);
    assert.equal(new URL((await open).url()).searchParams.get('url'), await page.evaluate(() => UPDATE_DISKS[1].url));

    assert.deepEqual(await page.$$eval('#modalFoot [data-src]', (bs) => bs.map((b) => b.textContent)), ['官网更新1', '备用更新1', '备用更新2']);
    // Each refusal is its own error notice.
    for (const src of ['official', 'backup1', 'backup2']) {
      await page.click(`#modalFoot [data-src="${src}"]`);
      assert.equal((await waitToast(page, '更新包正在下载，请稍候')).kind, 'err');
    }
    assert.deepEqual(sent, [{ source: 'official' }, { source: 'backup1' }, { source: 'backup2' }]);
    // Refused: the dialog stays.
    assert.equal(await page.textContent('#modalTitle'), '发现新版本 v1.2.3');
    assert.deepEqual(page.errors, []);
  });

  test('a download from the mirror on a system that cannot run the installer: kept, never installed or opened', async () => {
    manifest = release();
    mirrorHits = 0;
    const page = await generalTab();
    const asked = [];
    page.on('request', (r) => { if (/\/api\/update\/(install|open)$/.test(r.url())) asked.push(r.url()); });
    await checkFor(page, '发现新版本 v1.2.3');
    assert.match(await page.textContent('#modalBody .tip'), /^更新包是 Windows 安装程序，这个系统不能运行它/);
    await page.click('#modalFoot [data-src="backup1"]');
    await waitToast(page, '已从备用更新1加入下载，进度在下载页显示');
    assert.equal(await page.evaluate(() => S.page), 'downloads');
    await waitToast(page, '更新包下载完成');
    await page.waitForFunction(() => document.querySelector('#modalTitle').textContent === '更新包已下载');
    assert.match(await page.textContent('#modalBody'), /^v1\.2\.3的安装包已经下载完成。它是 Windows 安装程序，这个系统不能运行它/);
    assert.match(await page.textContent('#modalBody .mono'), /VELMORA\/cache\/updates\/VelMoraLauncher-Setup\.exe$/);
    assert.deepEqual(await page.$$eval('#modalFoot button', (bs) => bs.map((b) => b.textContent)), ['关闭']);
    assert.equal(mirrorHits, 1);
    assert.deepEqual(asked, []);
    assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('#toasts .toast')).some((t) => /静默安装/.test(t.textContent))), false);
    await page.click('#modalFoot [data-act=close]');
    assert.equal(await page.$eval('#modalLayer', (l) => l.classList.contains('on')), false);

    // Where the system can open it, the dialog closes with a notice.
    await page.evaluate(() => showUpdateDownloaded('1.2.3'));
    await page.route('**/api/update/open', (route) => route.fulfill({ json: { ok: true, path: '/x' } }));
    await page.click('#modalFoot [data-act=open]');
    await waitToast(page, '已打开安装包，请退出启动器后完成安装');
    assert.equal(await page.$eval('#modalLayer', (l) => l.classList.contains('on')), false);
    assert.deepEqual(page.errors, []);
  });

  test('a failed download, and an accepted install', async () => {
    manifest = release({ sha256: '0'.repeat(64) });
    const page = await generalTab();
    await checkFor(page, '发现新版本 v1.2.3');
    await page.click('#modalFoot [data-src="official"]');
    await waitToast(page, '更新包下载失败：更新包 SHA-256 校验失败');

    // A system that runs the installer (as a Windows build reports it).
    manifest = release();
    await page.route('**/api/update/check', async (route) => {
      const real = await (await route.fetch()).json();
      route.fulfill({ json: { ...real, canInstall: true } });
    });
    await page.route('**/api/update/install', (route) => route.fulfill({ json: { ok: true, installer: '/x' } }));
    await page.evaluate(() => go('settings'));
    await page.click('#setTabs [data-tab="general"]');
    await checkFor(page, '发现新版本 v1.2.3');
    await page.click('#modalFoot [data-src="official"]');
    await page.waitForFunction(() => document.querySelector('#modalTitle').textContent === '正在安装更新');
    assert.equal(await page.innerHTML('#modalFoot'), '');
    assert.match(await page.textContent('#modalBody'), /可以手动运行 VELMORA\\cache\\updates\\VelMoraLauncher-Setup\.exe。/);
    assert.deepEqual(page.errors, []);
  });
});
