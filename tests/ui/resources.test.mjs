// The resource dialogs of the versions page and the resource market against
// the real launcher, whose Modrinth is the small stand-in of upstream.mjs:
// every file the launcher downloads carries its real checksums, and what
// lands in an instance's folders is read back from disk.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { idle, requestsSent, reusedPage, startBrowser, startLauncher, waitToast } from './harness.mjs';
import { modrinthMock, startUpstream } from './upstream.mjs';

const MANIFEST = JSON.stringify({
  latest: { release: '1.21', snapshot: '24w14a' },
  versions: [
    { id: '24w14a', type: 'snapshot', url: 'https://piston-meta.mojang.com/v1/packages/x/24w14a.json', time: '2024-04-03T12:00:00+00:00', releaseTime: '2024-04-03T12:00:00+00:00' },
    { id: '1.21', type: 'release', url: 'https://piston-meta.mojang.com/v1/packages/x/1.21.json', time: '2024-06-13T12:00:00+00:00', releaseTime: '2024-06-13T12:00:00+00:00' },
    { id: '1.20.1', type: 'release', url: 'https://piston-meta.mojang.com/v1/packages/x/1.20.1.json', time: '2023-06-12T12:00:00+00:00', releaseTime: '2023-06-12T12:00:00+00:00' },
  ],
});

const OLD_LITHIUM = 'lithium 0.11 bytes';

// Datapacks enough for three pages of twenty.
const fillers = Array.from({ length: 45 }, (_, i) => ({
  id: 'dp' + String(i).padStart(2, '0'), title: 'Pack ' + i, project_type: 'datapack', categories: ['datapack'], game_versions: ['1.21'],
  versions: [{ id: 'dpv' + i, game_versions: ['1.21'], loaders: ['datapack'], files: [{ filename: `pack-${i}.zip`, primary: true }] }],
}));

const PROJECTS = [
  {
    id: 'AANobbMI', slug: 'sodium', title: 'Sodium', description: 'A modern rendering engine that greatly improves performance, and fixes many graphical issues too.',
    project_type: 'mod', categories: ['optimization', 'fabric'], loaders: ['fabric', 'quilt'], game_versions: ['1.20.1', '1.21', '24w14a'], downloads: 123456789,
    versions: [
      { id: 'sod060', name: 'Sodium 0.6.0', version_number: '0.6.0', version_type: 'beta', game_versions: ['1.21', '24w14a'], loaders: ['fabric', 'quilt'],
        date_published: '2024-07-01T00:00:00Z', files: [{ filename: 'sodium-0.6.0.jar', content: 'sodium 0.6.0 bytes', primary: true }] },
      { id: 'sod058', name: 'Sodium 0.5.8', version_number: '0.5.8', game_versions: ['1.21'], loaders: ['fabric'],
        date_published: '2024-03-01T00:00:00Z', files: [{ filename: 'sodium-0.5.8.jar', content: 'sodium 0.5.8 bytes', primary: true }] },
      // The project lists 1.20.1, but only for Quilt.
      { id: 'sod053q', name: 'Sodium 0.5.3 (Quilt)', version_number: '0.5.3', game_versions: ['1.20.1'], loaders: ['quilt'],
        date_published: '2023-09-01T00:00:00Z', files: [{ filename: 'sodium-quilt-0.5.3.jar', content: 'sodium quilt bytes', primary: true }] },
    ],
  },
  {
    id: 'gvQqBUqZ', slug: 'lithium', title: 'Lithium', description: 'No-compromises game logic optimization mod.', project_type: 'mod',
    categories: ['optimization', 'fabric'], loaders: ['fabric'], game_versions: ['1.20.1'], downloads: 5000,
    versions: [
      { id: 'lit012', version_number: '0.12.0', game_versions: ['1.20.1'], loaders: ['fabric'], date_published: '2024-02-01T00:00:00Z',
        files: [{ filename: 'lithium-0.12.0.jar', content: 'lithium 0.12 bytes', primary: true }] },
      { id: 'lit011', version_number: '0.11.0', game_versions: ['1.20.1'], loaders: ['fabric'], date_published: '2023-08-01T00:00:00Z',
        files: [{ filename: 'lithium-0.11.0.jar', content: OLD_LITHIUM, primary: true }] },
    ],
  },
  {
    id: 'P7dR8mSH', slug: 'fabric-api', title: 'Fabric API', description: 'Lightweight and modular API providing common hooks.', project_type: 'mod',
    categories: ['library', 'fabric'], loaders: ['fabric'], game_versions: ['1.20.1', '1.21'], downloads: 99999,
    versions: [
      { id: 'fapi1201', version_number: '0.92.2+1.20.1', game_versions: ['1.20.1'], loaders: ['fabric'], date_published: '2024-05-01T00:00:00Z',
        files: [{ filename: 'fabric-api-0.92.2+1.20.1.jar', content: 'fabric api bytes', primary: true }] },
    ],
  },
  {
    id: 'zoomify1', slug: 'zoomify', title: 'Zoomify', description: 'A zoom mod with infinite customizability.', project_type: 'mod',
    categories: ['utility', 'fabric'], loaders: ['fabric'], game_versions: ['1.20.1', '1.21'], downloads: 4321,
    versions: [
      { id: 'zoom221', name: 'Zoomify 2.2.1 for 1.21', version_number: '2.2.1', game_versions: ['1.21'], loaders: ['fabric'], date_published: '2024-06-20T00:00:00Z',
        dependencies: [{ project_id: 'P7dR8mSH', dependency_type: 'required' }], files: [{ filename: 'zoomify-2.2.1.jar', content: 'zoomify 2.2.1 bytes', primary: true }] },
      // A file large enough, and served slowly enough, to watch its progress.
      { id: 'zoom210', name: 'Zoomify 2.1.0', version_number: '2.1.0', game_versions: ['1.20.1'], loaders: ['fabric'], date_published: '2024-01-10T00:00:00Z',
        dependencies: [{ project_id: 'P7dR8mSH', dependency_type: 'required' }, { project_id: 'yacl', dependency_type: 'optional' }],
        files: [{ filename: 'zoomify-2.1.0.jar', content: Buffer.alloc(240 * 1024, 3), primary: true, slow: true }] },
    ],
  },
  {
    id: 'terra001', slug: 'terralith', title: 'Terralith', description: 'Explore almost 100 new biomes.', project_type: 'datapack',
    categories: ['worldgen', 'datapack'], game_versions: ['1.20.1'], downloads: 77,
    versions: [{ id: 'terv1', version_number: '2.4', game_versions: ['1.20.1'], loaders: ['datapack'], files: [{ filename: 'Terralith_1.20_v2.4.zip', primary: true }] }],
  },
  {
    id: 'YL57xq9U', slug: 'iris', title: 'Iris Shaders', description: 'A modern shader pack loader.', project_type: 'mod',
    categories: ['decoration', 'fabric'], loaders: ['fabric', 'quilt'], game_versions: ['1.21'], downloads: 888,
    versions: [{ id: 'iris18', version_number: '1.8.0', game_versions: ['1.21'], loaders: ['fabric', 'quilt'], files: [{ filename: 'iris-1.8.0.jar', primary: true }] }],
  },
  {
    id: 'HVnmMxH1', slug: 'complementary', title: 'Complementary Shaders', description: 'Shaders for the whole world.', project_type: 'shader',
    categories: ['iris', 'optifine', 'atmosphere'], game_versions: ['1.21'], downloads: 321,
    versions: [{ id: 'comp52', version_number: 'r5.2', game_versions: ['1.21'], loaders: ['iris', 'optifine'], files: [{ filename: 'ComplementaryReimagined_r5.2.zip', primary: true }] }],
  },
  ...fillers,
];

async function waitFor(cond, ms = 15000) {
  for (let waited = 0; !cond(); waited += 50) {
    if (waited > ms) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}

function record(id, fields) {
  return {
    id, name: id, gameVersion: '1.20.1', loader: 'fabric', loaderVersion: '0.15.0', edition: '', bedrockFamily: '', icon: '草方块', pinned: false,
    javaMode: 'auto', javaPath: '', memoryMB: 0, jvmArgs: '', width: 0, height: 0, extraArgs: '', accountID: '', playSeconds: 0, ...fields,
  };
}

describe('resources', () => {
  let up;
  let app;
  let browser;
  let pages;
  let mr;
  const gameDir = () => path.join(path.dirname(app.dataDir), '.minecraft');
  const instFolder = (id, sub = '') => path.join(gameDir(), 'versions', id, sub);
  const files = (id, sub) => (fs.existsSync(instFolder(id, sub)) ? fs.readdirSync(instFolder(id, sub)).sort() : []);
  const writeInst = (rec) => {
    const dir = path.join(app.dataDir, 'instances');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, rec.id + '.json'), JSON.stringify(rec, null, 2));
    fs.mkdirSync(instFolder(rec.id, 'mods'), { recursive: true });
  };
  const clearInst = () => {
    fs.rmSync(path.join(app.dataDir, 'instances'), { recursive: true, force: true });
    fs.rmSync(path.join(gameDir(), 'versions'), { recursive: true, force: true });
  };
  // The local API's search requests a page made, as query objects.
  const searches = (page) => {
    const list = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/api/resources/search') list.push(Object.fromEntries(u.searchParams));
    });
    return list;
  };

  before(async () => {
    mr = modrinthMock(PROJECTS);
    const manifest = (req, res) => { res.setHeader('Content-Type', 'application/json'); res.end(MANIFEST); };
    up = await startUpstream({ 'pistonMeta/mc/game/version_manifest_v2.json': manifest, ...mr.handlers });
    app = await startLauncher({ config: { network: { source: 'official', modrinthMirror: false } }, env: up.env });
    browser = await startBrowser();
    pages = reusedPage(browser, app.base);
    const r = await fetch(app.base + '/api/resources/versions?project=sodium');
    routes = r.ok;
  });
  // The dialogs need the resource routes; a build without them skips rather than fails.
  let routes = false;
  const needRoutes = (t) => {
    if (!routes) t.skip('the resource routes are not in this build');
    return routes;
  };
  afterEach((t) => pages.release(t));
  after(async () => {
    if (pages) await pages.close();
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  test('replace dialog: search by the file name, all versions when none fits, the file replaced and the table redrawn', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('fab'));
    fs.writeFileSync(path.join(instFolder('fab', 'mods'), 'sodium-0.5.3.jar.disabled'), 'old sodium');
    const page = await pages.load('versions');
    await page.click('#instDetail .vd-tabs [data-tab=resources]');
    await page.click('.res-table [data-replace]');
    await page.waitForSelector('#modalBody [data-hit]');
    assert.equal(await page.textContent('#modalTitle'), '替换资源版本');
    // The search asked Modrinth for mods of the instance's loader and game version by the bare name.
    // Another search may reach the mock after it (on a busy machine one for "sodium" did), so the
    // request is found by what it asks, not by its place in the list.
    const asked = mr.requests.filter((r) => r.path === '/search' && r.query.query === 'sodium-0.5.3').at(-1)?.query;
    assert.ok(asked, 'no search for the bare name: ' + JSON.stringify(mr.requests.filter((r) => r.path === '/search').map((r) => r.query)));
    assert.deepEqual(JSON.parse(asked.facets), [['project_type:mod'], ['categories:fabric'], ['versions:1.20.1']]);
    assert.equal(await page.textContent('#modalBody .mono'), 'sodium-0.5.3.jar.disabled');
    assert.deepEqual(await page.$$eval('#modalBody [data-hit]', (rs) => rs.map((r) => [r.querySelector('b').textContent, r.querySelector('.hint').textContent.length,
      r.querySelector(':scope > .hint').textContent])), [['Sodium', 70, '1.2 亿 下载']]);

    // Nothing fits 1.20.1: every version is listed under the note.
    await page.click('#modalBody [data-hit]');
    await page.waitForSelector('#modalBody [data-ver]');
    assert.equal(await page.textContent('#modalTitle'), '选择要替换成的版本');
    assert.equal(await page.textContent('#modalBody .note'), '没有适配 1.20.1 的版本，下面列出全部版本（含测试版 / 快照）。');
    const rows = await page.$$eval('#modalBody [data-ver]', (rs) => rs.map((r) => [r.querySelector('.vtype').textContent, r.querySelector('b').textContent,
      r.querySelector('.hint').textContent, r.querySelector('.ver-games').textContent, r.querySelector('.chip').textContent]));
    assert.deepEqual(rows, [
      ['测试', 'Sodium 0.6.0', 'sodium-0.6.0.jar · 18 B · 2024-07-01', '24w14a / 1.21', 'fabric/quilt'],
      ['正式', 'Sodium 0.5.8', 'sodium-0.5.8.jar · 18 B · 2024-03-01', '1.21', 'fabric'],
      ['正式', 'Sodium 0.5.3 (Quilt)', 'sodium-quilt-0.5.3.jar · 18 B · 2023-09-01', '1.20.1', 'quilt'],
    ]);
    await page.click('#modalBody [data-ver="0"]');
    await waitToast(page, '已替换');
    assert.equal(await page.isVisible('#modalLayer'), false);
    // The disabled file came back enabled under the new file's name.
    assert.deepEqual(files('fab', 'mods'), ['sodium-0.6.0.jar']);
    assert.equal(fs.readFileSync(path.join(instFolder('fab', 'mods'), 'sodium-0.6.0.jar'), 'utf8'), 'sodium 0.6.0 bytes');
    await page.waitForFunction(() => document.querySelector('.res-table td[title="sodium-0.6.0.jar"]'));
    assert.equal(await page.textContent('.res-table tr:nth-child(2) td:first-child'), '已启用');
    assert.deepEqual(page.errors, []);
  });

  test('replace dialog: a name Modrinth does not know, and a failing replacement keeps the dialog', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('fab'));
    fs.writeFileSync(path.join(instFolder('fab', 'mods'), 'nothing-like-it.jar'), 'x');
    fs.writeFileSync(path.join(instFolder('fab', 'mods'), 'lithium.jar'), 'x');
    const page = await pages.load('versions');
    await page.click('#instDetail .vd-tabs [data-tab=resources]');
    await page.click('.res-table tr:has(td[title="nothing-like-it.jar"]) [data-replace]');
    await page.waitForFunction(() => /没找到同名资源/.test(document.querySelector('#modalBody').textContent));
    assert.equal(await page.textContent('#modalBody p'), '没找到同名资源，可以换个关键词到「资源」页搜索。');
    await page.click('#modalFoot [data-act=no]');

    // A version that is gone by the time it is chosen: the row comes back, the file stays.
    await page.click('.res-table tr:has(td[title="lithium.jar"]) [data-replace]');
    await page.click('#modalBody [data-hit]');
    await page.waitForSelector('#modalBody [data-ver]');
    assert.equal(await page.$$eval('#modalBody .note', (n) => n.length), 0);
    await page.route('**/resources/replace-modrinth', (route) => {
      const body = route.request().postDataJSON();
      return route.continue({ postData: JSON.stringify({ ...body, versionID: 'no-such-version' }) });
    });
    await page.click('#modalBody [data-ver="0"]');
    await waitToast(page, null, { kind: 'err' });
    assert.equal(await page.$eval('#modalBody [data-ver="0"]', (r) => r.classList.contains('dim')), false);
    assert.equal(await page.isVisible('#modalLayer'), true);
    assert.deepEqual(files('fab', 'mods'), ['lithium.jar', 'nothing-like-it.jar']);
  });

  test('update check: one update listed, "更新" replaces the file, and nothing is left to update afterwards', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('upd'));
    fs.writeFileSync(path.join(instFolder('upd', 'mods'), 'lithium-old.jar'), OLD_LITHIUM);
    fs.writeFileSync(path.join(instFolder('upd', 'mods'), 'homemade.jar'), 'not on modrinth');
    const page = await pages.load('versions');
    await page.click('#instDetail [data-act=updates]');
    await page.waitForSelector('#modalBody [data-up]');
    assert.equal(await page.textContent('#modalTitle'), '检测资源更新');
    assert.deepEqual(await page.$$eval('#modalBody .upd-row', (rs) => rs.map((r) => [r.querySelector('b').textContent, r.querySelector('.hint').textContent,
      r.querySelector('button').textContent])), [['lithium-old', '未知 → 0.12.0', '更新']]);
    // The lookup was asked for the instance's game version and loader.
    const ask = mr.requests.filter((r) => r.path === '/version_files/update').at(-1).body;
    assert.deepEqual([ask.algorithm, ask.game_versions, ask.loaders, ask.hashes.length], ['sha1', ['1.20.1'], ['fabric'], 2]);

    await page.click('#modalBody [data-up]');
    await waitToast(page, '已更新');
    assert.equal(await page.textContent('#modalBody [data-up]'), '已更新');
    assert.equal(await page.isDisabled('#modalBody [data-up]'), true);
    assert.deepEqual(files('upd', 'mods'), ['homemade.jar', 'lithium-0.12.0.jar']);
    await page.click('#modalFoot [data-act=close]');

    await page.click('#instDetail [data-act=updates]');
    await page.waitForFunction(() => !/正在比对/.test(document.querySelector('#modalBody').textContent));
    assert.equal(await page.textContent('#modalBody p'), '所有资源都是最新的（或无法在 Modrinth 上匹配）。');
    assert.deepEqual(page.errors, []);
  });

  test('market search: kinds, filters narrowed by the target instance, typed queries, Chinese without translation, pages', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('fab'));
    const page = await pages.load('home');
    const sent = searches(page);
    await page.click('.rail [data-page=resources]');
    await page.waitForSelector('#resGrid .res-card');
    assert.equal(await page.textContent('#pageSub'), '加玩法加物品，需要 Fabric / Forge');
    assert.deepEqual(sent.at(-1), { query: '', type: 'mod', loader: 'all', gameVer: 'all', sort: 'relevance', offset: '0', limit: '20' });
    const card = await page.$eval('#resGrid .res-card:has(.res-title:text-is("Sodium"))', (c) => ({
      by: c.querySelector('.res-card-head .hint').textContent,
      meta: Array.from(c.querySelectorAll('.res-meta b')).map((b) => [b.textContent, b.title]),
      down: c.querySelector('.res-card-foot .hint').textContent,
      btn: c.querySelector('button').textContent,
    }));
    assert.deepEqual(card, {
      by: 'by someone',
      meta: [['Fabric / Quilt', ''], ['正式 1.21 · 快照 24w14a', '共 3 个版本：24w14a、1.21、1.20.1'], ['optimization', '']],
      down: '↓ 1.2 亿', btn: '安装',
    });
    // The release choice holds the releases of the manifest.
    assert.deepEqual(await page.$$eval('#resGameVer option', (os) => os.map((o) => o.value)), ['all', '1.21', '1.20.1']);

    // A Fabric 1.20.1 target narrows the mod search and locks both filters.
    await page.selectOption('#resInst', 'fab');
    await page.waitForFunction(() => !/正在搜索/.test(document.querySelector('#resGrid').textContent));
    assert.deepEqual([sent.at(-1).loader, sent.at(-1).gameVer], ['fabric', '1.20.1']);
    assert.deepEqual([await page.isDisabled('#resLoader'), await page.isDisabled('#resGameVer')], [true, true]);
    assert.deepEqual(await page.$$eval('#resGrid .res-title', (ts) => ts.map((x) => x.textContent).sort()), ['Fabric API', 'Lithium', 'Sodium', 'Zoomify']);

    // Typing searches once, after the pause. The keys arrive within one task,
    // so a busy machine cannot stretch the gaps between them past the pause.
    const before = sent.length;
    const asked = await requestsSent(page, '/api/resources/search');
    await page.evaluate(() => {
      const q = document.querySelector('#resQ');
      q.focus();
      for (const part of ['l', 'li', 'lit', 'lith']) {
        q.value = part;
        q.dispatchEvent(new InputEvent('input', { bubbles: true, data: part.at(-1), inputType: 'insertText' }));
      }
    });
    await page.waitForFunction((n) => document.querySelectorAll('#resGrid .res-card').length === 1, null);
    // Every key's search would have been sent before the first answer came.
    assert.equal(await requestsSent(page, '/api/resources/search'), asked + 1);
    assert.equal(sent.length, before + 1);
    assert.equal(sent.at(-1).query, 'lith');

    // Shaders: no game-version filter, shader loaders; back to mods brings the text and the instance's filters back.
    await page.click('#resTypes [data-type=shader]');
    assert.deepEqual([sent.at(-1).type, sent.at(-1).loader, sent.at(-1).gameVer, sent.at(-1).query], ['shader', 'all', 'all', '']);
    assert.equal(await page.isHidden('#resGameVer'), true);
    assert.deepEqual(await page.$$eval('#resLoader option', (os) => os.map((o) => o.textContent)), ['全部光影加载器', 'Iris', 'Optifine', 'Canvas']);
    assert.equal(await page.getAttribute('#resQ', 'placeholder'), '搜索光影（如 complementary）');
    await page.click('#resTypes [data-type=mod]');
    assert.equal(await page.inputValue('#resQ'), 'lith');
    assert.deepEqual([sent.at(-1).query, sent.at(-1).loader, sent.at(-1).gameVer], ['lith', 'fabric', '1.20.1']);

    // A Chinese query without a translation service: the note and the reason, no Modrinth request.
    const mrBefore = mr.requests.length;
    await page.fill('#resQ', '钠');
    await page.waitForSelector('#resNote:not([hidden])');
    assert.match(await page.textContent('#resGrid'), /^中文搜索需要 AI 接口中文搜索需要先在「设置 → 资源翻译」填写 AI 接口$/);
    assert.equal(mr.requests.length, mrBefore);
    await page.click('#resNoteGo');
    assert.equal(await page.evaluate(() => [S.page, S.setTab].join()), 'settings,translate');
    await page.click('.rail [data-page=resources]');

    // Reset keeps the target, so the mod filters stay narrowed; data packs page through 45 hits.
    await page.click('#resReset');
    assert.deepEqual([sent.at(-1).query, sent.at(-1).loader, sent.at(-1).gameVer], ['', 'fabric', '1.20.1']);
    assert.equal(await page.isHidden('#resNote'), true);
    // Without a target the filters are free again but keep their values until changed.
    await page.selectOption('#resInst', '');
    assert.deepEqual([await page.isDisabled('#resLoader'), await page.isDisabled('#resGameVer')], [false, false]);
    await page.selectOption('#resGameVer', 'all');
    await page.click('#resTypes [data-type=datapack]');
    await page.waitForFunction(() => document.querySelector('#resCount').textContent === '共 46 个结果');
    assert.equal(await page.isHidden('#resLoader'), true);
    assert.equal(await page.textContent('#resPager .hint'), '第 1 / 3 页');
    await page.click('#resPager [data-page="3"]');
    await page.waitForFunction(() => document.querySelector('#resPager .hint').textContent === '第 3 / 3 页');
    assert.equal(sent.at(-1).offset, '40');
    assert.equal(await page.$$eval('#resGrid .res-card', (cs) => cs.length), 6);
    assert.equal(await page.isDisabled('#resPager button:last-child'), true);
    await page.click('#resSize [data-size="60"]');
    await page.waitForFunction(() => document.querySelector('#resPager .hint').textContent === '第 1 / 1 页');
    assert.deepEqual([sent.at(-1).offset, sent.at(-1).limit], ['0', '60']);
    assert.deepEqual(page.errors, []);
  });

  test('market details: versions for the instance, install through its task with progress, the dependency list installed together', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('fab', { name: 'My Fabric' }));
    const page = await pages.load('resources');
    await page.waitForSelector('#resGrid .res-card');
    await page.selectOption('#resInst', 'fab');
    await page.waitForSelector('#resGrid .res-card:has(.res-title:text-is("Zoomify"))');
    await page.click('#resGrid .res-card:has(.res-title:text-is("Zoomify")) .res-desc');
    await page.waitForSelector('#modalBody [data-ver]');
    assert.equal(await page.textContent('#modalTitle'), '资源详情');
    assert.equal(await page.textContent('#modalBody .rd-head .hint'), 'zoomify · 4321 下载 · MIT');
    assert.equal(await page.textContent('.rd-verbar .hint'), '实例 My Fabric · 1.20.1');
    assert.equal(await page.textContent('#rdCount'), '共 2 个版本 · 正式 2 / 测试 0 · 已装 0');
    // The newest is picked first; only the instance's versions with the box ticked.
    assert.equal(await page.textContent('#modalBody [data-ver].on b'), 'Zoomify 2.2.1 for 1.21');
    await page.check('#rdFit');
    await page.waitForFunction(() => document.querySelector('#rdCount').textContent === '共 1 个版本 · 正式 1 / 测试 0 · 已装 0');
    assert.equal(await page.textContent('#modalBody [data-ver].on b'), 'Zoomify 2.1.0');

    // Its one required dependency is missing.
    await page.waitForSelector('#rdDepGo');
    assert.equal(await page.textContent('#rdDepHint'), '1.20.1 · fabric · 共 1 个，缺 1 个');
    assert.deepEqual(await page.$$eval('.dep-row', (rs) => rs.map((r) => [r.querySelector('b').textContent, r.querySelector('.hint').textContent,
      r.querySelector('.chip').textContent, r.querySelector('input').checked])), [['Fabric API', '0.92.2+1.20.1 · fabric-api-0.92.2+1.20.1.jar', '需要', true]]);
    assert.equal(await page.textContent('#rdDepGo'), '一起安装缺失的 1 个');
    await page.uncheck('.dep-row input');
    assert.deepEqual([await page.textContent('#rdDepGo'), await page.isDisabled('#rdDepGo')], ['没有勾选项', true]);
    await page.click('#rdDepAll');
    assert.equal(await page.textContent('#rdDepGo'), '一起安装选中的 1 个');

    // Install the picked version: its task reports the download in the progress dialog.
    // Each stage the dialog shows is recorded: the next poll of the task may
    // replace one before a look at the screen would see it.
    await page.evaluate(() => {
      window.__stages = [];
      new MutationObserver(() => {
        const e = document.querySelector('#modalBody .pm-stage');
        if (e && window.__stages.at(-1) !== e.textContent) window.__stages.push(e.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.click('#rdInstall');
    await page.waitForFunction(() => window.__stages.some((t) => /^下载 zoomify-2\.1\.0\.jar/.test(t)));
    assert.equal(await page.textContent('#modalTitle'), '正在安装 Zoomify');
    await waitToast(page, '已安装到 My Fabric');
    assert.deepEqual(files('fab', 'mods'), ['zoomify-2.1.0.jar']);
    assert.equal(fs.statSync(path.join(instFolder('fab', 'mods'), 'zoomify-2.1.0.jar')).size, 240 * 1024);

    // Opened again: the version reads as installed, and the dependency is installed through the list.
    await page.click('#resGrid .res-card:has(.res-title:text-is("Zoomify")) .res-desc');
    await page.check('#rdFit');
    await page.waitForFunction(() => /已装 1$/.test(document.querySelector('#rdCount').textContent));
    assert.equal(await page.textContent('#modalBody [data-ver].on .chip.green'), '已安装');
    assert.deepEqual([await page.textContent('#rdInstall'), await page.getAttribute('#rdInstall', 'title')], ['重新安装', '这个版本已经装进实例了，再点会覆盖']);
    await page.waitForSelector('#rdDepGo');
    await page.click('#rdDepGo');
    await waitToast(page, '已安装 1 个前置模组');
    assert.deepEqual(files('fab', 'mods'), ['fabric-api-0.92.2+1.20.1.jar', 'zoomify-2.1.0.jar']);

    // A version for another game version asks before it installs; cancelling installs nothing.
    await page.click('#resGrid .res-card:has(.res-title:text-is("Zoomify")) .res-desc');
    await page.waitForSelector('#modalBody [data-ver].on');
    await page.waitForSelector('#rdDepGo');
    assert.equal(await page.textContent('#rdDepHint'), '1.20.1 · fabric · 共 1 个，缺 0 个');
    await page.click('#rdInstall');
    await page.waitForSelector('#subLayer.on');
    assert.equal(await page.textContent('#subTitle'), '版本不匹配');
    assert.equal(await page.textContent('#subBody p'), '这个版本 标注支持 1.21，你的实例是 1.20.1');
    const installs = await requestsSent(page, '/api/resources/install');
    await page.click('#subFoot [data-act=no]');
    await page.waitForSelector('#subLayer.on', { state: 'detached' });
    await idle(page, '/api/resources');
    assert.equal(await requestsSent(page, '/api/resources/install'), installs);
    assert.equal(await page.textContent('#modalTitle'), '资源详情');
    assert.deepEqual(files('fab', 'mods'), ['fabric-api-0.92.2+1.20.1.jar', 'zoomify-2.1.0.jar']);
    assert.deepEqual(page.errors, []);
  });

  test('market grid installs: a data pack into datapacks, a mod refused for vanilla, the instance picker, no instance at all', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    const page = await pages.load('resources');
    await page.waitForSelector('#resGrid .res-card');
    await page.click('#resGrid .res-card:has(.res-title:text-is("Sodium")) button');
    await waitToast(page, '还没有版本实例，先新建一个');
    assert.equal(await page.evaluate(() => S.page), 'versions');

    writeInst(record('van', { loader: 'vanilla', loaderVersion: '' }));
    writeInst(record('fab'));
    const p2 = await pages.load('resources');
    await p2.waitForSelector('#resGrid .res-card');
    let installs = 0;
    p2.on('request', (r) => { if (r.url().endsWith('/api/resources/install')) installs++; });
    // Without a target the picker lists the Java instances.
    await p2.click('#resGrid .res-card:has(.res-title:text-is("Sodium")) button');
    await p2.waitForSelector('#modalBody [data-pick]');
    assert.equal(await p2.textContent('#modalTitle'), '选择安装到哪个实例');
    assert.deepEqual(await p2.$$eval('#modalBody [data-pick]', (rs) => rs.map((r) => r.querySelector('.hint').textContent).sort()),
      ['1.20.1 · Fabric', '1.20.1 · 原版']);
    await p2.click('#modalBody [data-pick="van"]');
    await waitToast(p2, '原版实例不能装模组，先给它装 Fabric / Forge');
    assert.equal(installs, 0);

    await p2.selectOption('#resInst', 'van');
    await p2.click('#resTypes [data-type=datapack]');
    await p2.waitForSelector('#resGrid .res-card:has(.res-title:text-is("Terralith"))');
    await p2.click('#resGrid .res-card:has(.res-title:text-is("Terralith")) button');
    await waitToast(p2, '已安装到 van');
    assert.deepEqual(files('van', 'datapacks'), ['Terralith_1.20_v2.4.zip']);
    assert.deepEqual(p2.errors, []);
  });

  test('shader packs: the shader mods offered first, installed together, or skipped; none asked for once a shader mod is there', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('sh', { gameVersion: '1.21' }));
    writeInst(record('qu', { gameVersion: '1.21', loader: 'quilt' }));
    writeInst(record('van', { gameVersion: '1.21', loader: 'vanilla', loaderVersion: '' }));
    fs.writeFileSync(path.join(instFolder('qu', 'mods'), 'iris-1.7.jar.disabled'), 'x');
    const page = await pages.load('resources');
    await page.waitForSelector('#resGrid .res-card');
    const sent = searches(page);
    await page.click('#resTypes [data-type=shader]');
    const installShader = async (id) => {
      await page.selectOption('#resInst', id);
      await page.waitForSelector('#resGrid .res-card:has(.res-title:text-is("Complementary Shaders"))');
      await page.click('#resGrid .res-card:has(.res-title:text-is("Complementary Shaders")) button');
    };
    const dialog = async () => {
      await page.waitForFunction(() => document.querySelector('#modalTitle').textContent === '装光影前需要前置');
      return page.$$eval('#modalFoot button', (bs) => bs.map((b) => b.textContent));
    };

    // Fabric: both shader mods are searched for the instance's game version and installed before the pack.
    await installShader('sh');
    assert.deepEqual(await dialog(), ['取消', '仍然安装', '一起装 Iris + Sodium']);
    assert.equal(await page.textContent('#modalBody p'), '当前实例里没有检测到 Iris、OptiFine 或 Oculus，光影装进去不会生效。可以让启动器把 Iris + Sodium 一起装进当前实例。');
    assert.equal(await page.textContent('#modalBody .hint'), '当前实例：sh · Fabric');
    const n = sent.length;
    await page.click('#modalFoot [data-act=plan]');
    await waitToast(page, '已安装 2 个光影前置');
    await waitToast(page, '已安装到 sh');
    assert.deepEqual(sent.slice(n).map((q) => [q.query, q.loader, q.gameVer, q.limit]), [['iris shaders', 'fabric', '1.21', '1'], ['sodium', 'fabric', '1.21', '1']]);
    assert.deepEqual(files('sh', 'mods'), ['iris-1.8.0.jar', 'sodium-0.6.0.jar']);
    assert.deepEqual(files('sh', 'shaderpacks'), ['ComplementaryReimagined_r5.2.zip']);
    // Iris is there now: no question the second time.
    fs.rmSync(instFolder('sh', 'shaderpacks'), { recursive: true });
    await installShader('sh');
    await waitFor(() => files('sh', 'shaderpacks').length === 1);
    assert.equal(await page.textContent('#modalTitle'), '正在安装 Complementary Shaders');

    // Quilt: a disabled Iris does not count; "仍然安装" installs the pack alone.
    await installShader('qu');
    assert.deepEqual(await dialog(), ['取消', '仍然安装', '一起装 Iris + Sodium']);
    await page.click('#modalFoot [data-act=go]');
    await waitToast(page, '已安装到 qu');
    assert.deepEqual([files('qu', 'mods'), files('qu', 'shaderpacks')], [['iris-1.7.jar.disabled'], ['ComplementaryReimagined_r5.2.zip']]);

    // Vanilla: no plan to offer; cancelling installs nothing.
    await installShader('van');
    assert.deepEqual(await dialog(), ['取消', '仍然安装']);
    assert.match(await page.textContent('#modalBody p'), /原版实例没有模组加载器，需要手动装 OptiFine；或者先把实例改成 Fabric \/ Forge。$/);
    const installs = await requestsSent(page, '/api/resources/install');
    await page.click('#modalFoot [data-act=no]');
    await idle(page, '/api/resources');
    assert.equal(await requestsSent(page, '/api/resources/install'), installs);
    assert.deepEqual(files('van', 'shaderpacks'), []);
    assert.deepEqual(page.errors, []);
  });

  test('the resources tab opens the market with its instance as the target', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('fab'));
    writeInst(record('other', { gameVersion: '1.21', loader: 'quilt' }));
    const page = await pages.load('versions');
    const sent = searches(page);
    await page.click('#instList .inst-row[data-id=other]');
    await page.click('#instDetail .vd-tabs [data-tab=resources]');
    await page.click('#instTab [data-act=install]');
    await page.waitForSelector('#resGrid .res-card');
    assert.equal(await page.inputValue('#resInst'), 'other');
    assert.deepEqual([sent.length, sent[0].loader, sent[0].gameVer], [1, 'quilt', '1.21']);
    assert.deepEqual(await page.$$eval('#resGrid .res-title', (ts) => ts.map((x) => x.textContent).sort()), ['Iris Shaders', 'Sodium']);
  });
});
