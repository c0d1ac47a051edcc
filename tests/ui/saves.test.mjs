// The saves page against the real launcher: worlds written into instance
// folders, listed per instance, and the requests of its buttons.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { idle, reusedPage, startBrowser, startLauncher, waitToast } from './harness.mjs';

describe('saves page', () => {
  let app;
  let browser;
  let pages;
  const gameDir = () => path.join(path.dirname(app.dataDir), '.minecraft');
  const writeInst = (id, name) => {
    const dir = path.join(app.dataDir, 'instances');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, id + '.json'), JSON.stringify({ id, name, gameVersion: '1.20.1', loader: 'vanilla', icon: '草方块' }));
  };
  // A world whose level.dat has the given size and local modification time.
  const writeWorld = (id, folder, size, when) => {
    const dir = path.join(gameDir(), 'versions', id, 'saves', folder);
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'level.dat');
    fs.writeFileSync(file, Buffer.alloc(size, 1));
    fs.utimesSync(file, when, when);
    return dir;
  };

  before(async () => {
    app = await startLauncher({});
    browser = await startBrowser();
    pages = reusedPage(browser, app.base);
    const r = await fetch(app.base + '/api/saves');
    routes = r.ok;
  });
  let routes = false;
  afterEach((t) => pages.release(t));
  after(async () => {
    if (pages) await pages.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('worlds per instance, newest first; the editor only where the build carries it; folder requests; a vanished world is reported', async (t) => {
    if (!routes) { t.skip('the saves routes are not in this build'); return; }
    let page = await pages.load('saves');
    await page.waitForFunction(() => !/读取存档中/.test(document.querySelector('#savesList').textContent));
    assert.equal(await page.textContent('#savesList'), '还没有存档启动一次游戏并创建世界后，存档会出现在这里');

    writeInst('b', 'Beta');
    writeInst('a', 'Alpha');
    writeInst('none', 'No worlds');
    const newest = writeWorld('b', 'Castle', 1536, new Date(2024, 4, 1, 9, 7));
    writeWorld('b', 'Old Farm', 300, new Date(2023, 11, 31, 23, 59));
    writeWorld('b', '.hidden', 10, new Date(2024, 6, 1));
    fs.mkdirSync(path.join(gameDir(), 'versions', 'b', 'saves', 'no-level'), { recursive: true });
    writeWorld('a', 'Island', 2 * 1024 * 1024, new Date(2022, 0, 2, 3, 4));

    page = await pages.load('saves');
    await page.waitForSelector('#savesList .save-group');
    const groups = await page.$$eval('#savesList .save-group', (gs) => gs.map((g) => [
      g.querySelector('.save-head b').textContent, g.querySelector('.save-head .hint').textContent,
      Array.from(g.querySelectorAll('.save-row')).map((r) => r.querySelector('b').textContent + ' | ' + r.querySelector('.hint').textContent),
    ]));
    assert.deepEqual(groups, [
      ['Alpha', '1.20.1 · 1 个存档', ['Island | 2022-01-02 03:04 · 2.0 MB']],
      ['Beta', '1.20.1 · 2 个存档', ['Castle | 2024-05-01 09:07 · 1.5 KB', 'Old Farm | 2023-12-31 23:59 · 300 B']],
    ]);

    // This build carries no save editor: the card says so, and no world
    // offers an edit that could only fail.
    assert.equal(await page.textContent('#savesEditor'),
      'NBTExplorer 存档编辑器 不可用这个系统没有附带存档编辑器存档仍然列在下面；点「打开存档目录」可以在文件管理器里备份或整理它们。');
    assert.equal(await page.$eval('#savesEditor', (c) => c.classList.contains('off')), true);
    assert.equal(await page.$$eval('#savesList [data-edit]', (bs) => bs.length), 0);
    assert.equal(await page.textContent('#savesHint'), '查看每个实例的存档，打开存档目录自己备份或整理');
    const bodies = [];
    page.on('request', (r) => { if (/\/api\/(saves\/open|instances\/b\/opendir)$/.test(r.url())) bodies.push(r.postDataJSON()); });
    const dirOpened = page.waitForRequest((r) => r.url().endsWith('/api/instances/b/opendir'));
    await page.click('.save-group:nth-child(2) [data-opendir]');
    await dirOpened;
    assert.deepEqual(bodies, [{ subdir: 'saves' }]);

    // Where a build carries the editor, every world offers it.
    page = await pages.load('home');
    await page.route('**/api/saves', async (route) => {
      const real = await (await route.fetch()).json();
      route.fulfill({ json: { ...real, editorAvailable: true, editorNote: '' } });
    });
    await page.click('.rail [data-page=saves]');
    await page.waitForSelector('#savesList [data-edit]');
    assert.equal(await page.$eval('#savesEditor', (c) => c.classList.contains('off')), false);
    assert.match(await page.textContent('#savesEditor'), /^NBTExplorer 存档编辑器编辑前请先退出游戏/);
    const opened = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/saves/open')) opened.push(r.postDataJSON()); });
    fs.rmSync(newest, { recursive: true });
    await page.click('.save-group:nth-child(2) [data-edit="0"]');
    await waitToast(page, '存档不存在');
    assert.deepEqual(opened, [{ instance: 'b', folder: 'Castle' }]);

    // "刷新" reads the list again.
    await page.unroute('**/api/saves');
    await page.click('#savesRefresh');
    await page.waitForFunction(() => document.querySelectorAll('#savesList .save-row').length === 2);
    assert.equal(await page.textContent('.save-group:nth-child(2) .save-head .hint'), '1.20.1 · 1 个存档');
    assert.deepEqual(page.errors, []);
  });

  test('a list that arrives after the page was left is dropped', async (t) => {
    if (!routes) { t.skip('the saves routes are not in this build'); return; }
    const page = await pages.load('home');
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/saves', async (route) => { await held; await route.continue(); });
    await page.click('.rail [data-page=saves]');
    await page.waitForFunction(() => document.querySelector('#savesList').textContent === '读取存档中…');
    await page.click('.rail [data-page=home]');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/saves'));
    release();
    await answered;
    await idle(page, '/api/saves');
    assert.equal(await page.textContent('#savesList'), '读取存档中…');
  });
});
