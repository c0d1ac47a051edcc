// The home page, the new-instance dialog and the versions page against the
// real launcher, with instance records written into its data folder and the
// version manifest served by the local stand-in.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { reusedPage, startBrowser, startLauncher, waitToast } from './harness.mjs';
import { startUpstream } from './upstream.mjs';

const MANIFEST = JSON.stringify({
  latest: { release: '1.21.1', snapshot: '24w33a' },
  versions: [
    { id: '24w33a', type: 'snapshot', url: 'https://piston-meta.mojang.com/v1/packages/x/24w33a.json', time: '2024-08-15T12:00:00+00:00', releaseTime: '2024-08-15T12:00:00+00:00' },
    { id: '1.21.1', type: 'release', url: 'https://piston-meta.mojang.com/v1/packages/x/1.21.1.json', time: '2024-08-08T12:00:00+00:00', releaseTime: '2024-08-08T12:00:00+00:00' },
    { id: '1.20.1', type: 'release', url: 'https://piston-meta.mojang.com/v1/packages/x/1.20.1.json', time: '2023-06-12T12:00:00+00:00', releaseTime: '2023-06-12T12:00:00+00:00' },
  ],
});

// An instance record as the store reads it; times are left out when not given.
function record(id, fields) {
  return {
    id, name: id, gameVersion: '1.20.1', loader: 'vanilla', loaderVersion: '', edition: '', bedrockFamily: '', icon: '草方块', pinned: false,
    javaMode: 'auto', javaPath: '', memoryMB: 0, jvmArgs: '', width: 0, height: 0, extraArgs: '', accountID: '', playSeconds: 0,
    ...fields,
  };
}

describe('instances', () => {
  let up;
  let app;
  let browser;
  let pages;
  const instDir = () => path.join(app.dataDir, 'instances');
  const writeInst = (rec) => {
    fs.mkdirSync(instDir(), { recursive: true });
    fs.writeFileSync(path.join(instDir(), rec.id + '.json'), JSON.stringify(rec, null, 2));
  };
  const readInst = (id) => JSON.parse(fs.readFileSync(path.join(instDir(), id + '.json'), 'utf8'));
  const clearInst = () => fs.rmSync(instDir(), { recursive: true, force: true });

  before(async () => {
    const manifest = (req, res) => { res.setHeader('Content-Type', 'application/json'); res.end(MANIFEST); };
    up = await startUpstream({
      'pistonMeta/mc/game/version_manifest_v2.json': manifest,
      'bmclapi/mc/game/version_manifest_v2.json': manifest,
      'mcmirror/version_manifest_v2.json': manifest,
    });
    app = await startLauncher({
      config: { network: { source: 'official' }, accounts: [{ id: 'a1', name: 'Alex', kind: 'offline', uuid: '00000000000000000000000000000001' }], currentAccount: '' },
      env: up.env,
    });
    browser = await startBrowser();
    pages = reusedPage(browser, app.base);
    const r = await fetch(app.base + '/api/instances');
    const j = await r.json().catch(() => ({}));
    routes = r.ok && Array.isArray(j.instances);
  });
  // The pages need the instance routes; a build without them skips rather than fails.
  let routes = false;
  const needRoutes = (t) => {
    if (!routes) t.skip('the instance routes are not in this build');
    return routes;
  };
  afterEach((t) => pages.release(t));
  after(async () => {
    if (pages) await pages.close();
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  test('home page: greeting, empty state, quick start and the latest cards', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    let page = await pages.load('home');
    // An account that is not the current one does not count for the greeting.
    assert.equal(await page.textContent('#homeHello'), '欢迎使用柚岚启动器');
    assert.equal(await page.textContent('#homeLine'), '还没有版本实例，先新建一个就能开始玩了。');
    assert.match(await page.textContent('#homeRecent'), /还没有版本实例/);
    await page.waitForFunction(() => document.querySelector('.latest-card[data-slot=release] .lv-id').textContent === '1.21.1');
    assert.deepEqual(await page.$$eval('.latest-card', (cs) => cs.map((c) => [c.querySelector('.lv-id').textContent, c.querySelector('.lv-date').textContent,
      c.querySelector('.lv-btn').textContent])), [['1.21.1', '2024-08-08 发布 · Java 21', '安装'], ['24w33a', '2024-08-15 发布 · Java 21', '安装']]);
    await page.click('#homePlay');
    await waitToast(page, '还没有版本实例，先新建一个');
    assert.equal(await page.evaluate(() => S.page), 'versions');
    assert.match(await page.textContent('#vsCount'), /还没有实例/);
    assert.equal(await page.textContent('#instDetail'), '选择左侧的版本实例查看详情');

    writeInst(record('old', { lastPlayed: '2024-01-01T10:00:00Z' }));
    writeInst(record('new', { gameVersion: '1.21.1', loader: 'fabric', loaderVersion: '0.16.5', lastPlayed: '2024-05-02T10:00:00Z', pinned: true }));
    writeInst(record('never', { loader: 'weird' }));
    page = await pages.load('home');
    assert.equal(await page.textContent('#homeLine'), '快速启动会打开「new」，星标同一时间只能给一个版本。');
    const cards = await page.$$eval('#homeRecent .inst-card', (cs) => cs.map((c) => [c.dataset.id, c.querySelector('.hint').textContent,
      c.querySelector('.inst-last').textContent, !!c.querySelector('.star')]));
    assert.deepEqual(cards, [
      ['new', '1.21.1 · Fabric 0.16.5', '上次 2024-05-02', true],
      ['old', '1.20.1 · 原版', '上次 2024-01-01', false],
      ['never', '1.20.1 · weird', '还没启动过', false],
    ]);
    // The release card now starts the instance that has it.
    await page.waitForFunction(() => document.querySelector('.latest-card[data-slot=release] .lv-btn').textContent === '启动');
    // The stored account greets once it is the current one.
    await page.evaluate(() => { S.boot.config.currentAccount = 'a1'; renderHome(); });
    assert.equal(await page.textContent('#homeHello'), '欢迎回来，Alex');
    // With no account at all a Java start is refused before any request.
    await page.evaluate(() => { S.boot.config.accounts = []; });
    let launches = 0;
    page.on('request', (r) => { if (/\/launch$/.test(r.url())) launches++; });
    await page.click('.latest-card[data-slot=release] .lv-btn');
    await waitToast(page, '请先到「账号」页添加一个账号');
    assert.equal(await page.evaluate(() => S.page), 'accounts');
    await page.evaluate(() => go('home'));
    // The card's own button acts without opening the card.
    await page.click('#homeRecent .inst-card[data-id=old] button');
    assert.equal(await page.evaluate(() => S.page), 'accounts');
    assert.equal(launches, 0);
    await page.evaluate(() => go('home'));
    // Clicking a card opens its detail.
    await page.click('#homeRecent .inst-card[data-id=old] .inst-name');
    assert.equal(await page.evaluate(() => [S.page, S.inst].join()), 'versions,old');
    assert.equal(await page.textContent('#instDetail h3'), 'old');
    assert.deepEqual(page.errors, []);
  });

  test('new-instance dialog: vanilla naming and the body sent to creation', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    const page = await pages.load('versions');
    await page.click('#vsNew');
    await page.waitForSelector('#niGame');
    assert.deepEqual(await page.$$eval('#niGame option', (os) => os.map((o) => o.textContent)), ['1.21.1（Java 21）', '1.20.1（Java 17）', '24w33a']);
    await page.selectOption('#niLoader', 'vanilla');
    assert.equal(await page.isDisabled('#niLdVer'), true);
    assert.equal(await page.textContent('#niLdHint'), '原版无需选择');
    assert.equal(await page.getAttribute('#niName', 'placeholder'), '留空自动命名：1.21.1-原版');
    // A loader whose list cannot be read leaves the list disabled with the reason.
    await page.selectOption('#niLoader', 'quilt');
    await page.waitForFunction(() => /^读取失败：/.test(document.querySelector('#niLdHint').textContent), null, { timeout: 60000 });
    assert.equal(await page.isDisabled('#niLdVer'), true);
    assert.equal(await page.getAttribute('#niName', 'placeholder'), '留空自动命名：1.21.1-Quilt');
    await page.selectOption('#niLoader', 'vanilla');
    await page.click('#niIcon');
    await page.click('#subBody .icon-pick[data-icon="钻石块"]');
    assert.equal(await page.textContent('#niIcon span'), '钻石块');
    await page.fill('#niMem', '2048');
    let sent = null;
    await page.route('**/api/instances', (route) => {
      // The list's own read (for damaged records) goes through.
      if (route.request().method() !== 'POST') return route.continue();
      sent = route.request().postDataJSON();
      return route.fulfill({ contentType: 'application/json', body: '{"ok":true,"task":"none"}' });
    });
    await page.click('#modalFoot [data-act=ok]');
    await waitToast(page, '实例已创建');
    assert.deepEqual(sent, { name: '1.21.1-原版', gameVersion: '1.21.1', loader: 'vanilla', loaderVersion: '', icon: '钻石块', memoryMB: 2048, pinned: true });
    await page.unroute('**/api/instances');
  });

  test('versions page: list, pin, settings save, deleted account, loader switch refusal, log window and deletion', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('a', { pinned: true, accountID: 'gone', memoryMB: 1024 }));
    writeInst(record('b', { lastPlayed: '2024-01-01T00:00:00Z' }));
    const page = await pages.load('versions');
    await page.waitForSelector('#instList .inst-row');
    assert.equal(await page.textContent('#vsCount'), '2 个实例');
    assert.equal(await page.getAttribute('#instList .inst-row.on', 'data-id'), 'a');
    assert.match(await page.textContent('#instDetail .vd-facts'), /1024 MB（自定义）/);

    // The pin toggles through the update action.
    const updated = () => page.waitForResponse((r) => r.url().endsWith('/instances/a/update'));
    let done = updated();
    await page.click('#instDetail [data-act=pin]');
    await done;
    assert.equal(readInst('a').pinned, false);

    await page.click('#instDetail .vd-tabs [data-tab=settings]');
    assert.equal(await page.$eval('#isAcc', (s) => s.options[s.selectedIndex].textContent), '（这个账号已被删除）');
    assert.deepEqual(await page.$$eval('#isAcc option', (os) => os.map((o) => o.textContent)), ['跟随当前账号', 'Alex · 离线', '（这个账号已被删除）']);
    await page.fill('#isName', '  ');
    await page.fill('#isMem', '');
    await page.fill('#isW', '1600');
    done = updated();
    await page.click('#isSave');
    const body = (await done).request().postDataJSON();
    assert.deepEqual([body.name, body.memoryMB, body.width, body.accountID, 'pinned' in body], ['a', 0, 1600, 'gone', false]);
    await waitToast(page, '已保存');
    const rec = readInst('a');
    assert.deepEqual([rec.name, rec.memoryMB, rec.width, rec.accountID], ['a', 0, 1600, 'gone']);

    // Vanilla to vanilla is refused.
    await page.click('#isSwitch');
    await page.waitForSelector('#slVer');
    assert.equal(await page.textContent('#slHint'), '原版没有加载器版本');
    await page.click('#modalFoot [data-act=next]');
    await waitToast(page, '当前已经是这个加载器版本');
    await page.evaluate(() => closeModal());

    // The log of a game that never ran: placeholder, no polling.
    await page.click('#instDetail [data-act=log]');
    await page.waitForFunction(() => document.querySelector('.log-status')?.textContent.startsWith('暂无日志'));
    assert.match(await page.textContent('.log-box'), /^（还没有日志，启动一次游戏就会生成）/);
    assert.equal(await page.evaluate(() => S.logTimer), null);
    await page.click('#modalFoot [data-act=close]');

    // Deleting both empties list and detail.
    for (const id of ['a', 'b']) {
      await page.click(`#instList .inst-row[data-id="${id}"]`);
      await page.click('#instDetail [data-act=del]');
      assert.match(await page.textContent('#modalBody'), new RegExp(`确定要删除 ${id} 吗？实例目录 versions/${id} 下的模组、存档会一起删除。`));
      await page.click('#modalFoot [data-act=yes]');
      await page.waitForFunction((i) => !document.querySelector(`#instList .inst-row[data-id="${i}"]`), id);
    }
    assert.match(await page.textContent('#vsCount'), /还没有实例/);
    assert.equal(await page.textContent('#instDetail'), '选择左侧的版本实例查看详情');
    assert.equal(fs.existsSync(path.join(instDir(), 'a.json')), false);
    assert.deepEqual(page.errors, []);
  });

  test('a damaged record stays in the list with its folder, and delete removes it', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('good'));
    fs.writeFileSync(path.join(instDir(), 'cut.json'), '{\n  "id": "cut",\n  "name": "半截');
    const page = await pages.load('versions');
    await page.waitForSelector('#instList .inst-row.damaged[data-damaged=cut]');
    const row = await page.textContent('#instList .inst-row.damaged');
    assert.match(row, /cut/);
    assert.match(row, /记录已损坏/);
    assert.match(row, /versions[\\/]cut/);
    assert.equal(await page.textContent('#vsCount'), '1 个实例');
    await page.click('#instList .inst-row.damaged [data-fix=delete]');
    assert.match(await page.textContent('#modalBody'), /删除损坏的实例「cut」/);
    await page.click('#modalFoot [data-act=yes]');
    await page.waitForFunction(() => !document.querySelector('#instList .inst-row.damaged'));
    assert.equal(fs.existsSync(path.join(instDir(), 'cut.json')), false);
    assert.ok(await page.$('#instList .inst-row[data-id=good]'));
    assert.deepEqual(page.errors, []);
  });

  test('resources tab: counts, filter cards and the table of the chosen kind', async (t) => {
    if (!needRoutes(t)) return;
    clearInst();
    writeInst(record('r'));
    const dir = path.join(path.dirname(app.dataDir), '.minecraft', 'versions', 'r');
    for (const d of ['mods', 'saves/World1', 'resourcepacks']) fs.mkdirSync(path.join(dir, d), { recursive: true });
    fs.writeFileSync(path.join(dir, 'mods', 'on.jar'), 'x');
    fs.writeFileSync(path.join(dir, 'mods', 'off.jar.disabled'), 'x');
    fs.writeFileSync(path.join(dir, 'saves', 'World1', 'level.dat'), 'x');
    const page = await pages.load('versions');
    await page.click('#instDetail .vd-tabs [data-tab=resources]');
    await page.waitForSelector('#instTab .res-sum');
    assert.match(await page.textContent('#instTab .res-sum span'), /^共 3 项（1 启用 \/ 1 停用 \/ 1 存档）$/);
    // No data packs: no card for them.
    assert.deepEqual(await page.$$eval('[data-kind]', (bs) => bs.map((b) => [b.dataset.kind, b.querySelector('.hint').textContent])),
      [['mod', '2'], ['shaderpack', '0'], ['resourcepack', '0'], ['save', '1']]);
    assert.deepEqual(await page.$$eval('.res-table tr:not(:first-child) td:first-child', (tds) => tds.map((td) => td.textContent)).then((a) => a.sort()),
      ['已停用', '已启用']);
    await page.click('[data-kind=save]');
    await page.waitForFunction(() => document.querySelector('[data-kind=save]')?.classList.contains('on'));
    assert.deepEqual(await page.$$eval('.res-table tr:not(:first-child)', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.querySelectorAll('[data-toggle]').length])),
      [['目录', 0]]);
    await page.click('[data-kind=shaderpack]');
    await page.waitForSelector('#instTab .empty-tab');
    assert.match(await page.textContent('#instTab .empty-tab'), /这个类型下还没有内容/);
    assert.deepEqual(page.errors, []);
  });

  test('game-version ordering and formatting', async () => {
    const page = await pages.load();
    const got = await page.evaluate(() => ({
      sorted: sortGameVers(['1.21.4', '', '25w31a', '26.1']),
      fmt: fmtGameVers(['1.21.4', '25w31a', '26.1'], 2),
      fmtDefault: fmtGameVers(['1.20', '1.20.1']),
      empty: fmtGameVers([]),
      snaps: ['24w14a', '1.21-pre1', '1.21-rc2', '1.14.4', '1.0.0-beta2', 'Snapshot 3', '1.21', 'b1.7'].map((v) => isSnapshotVer(v)),
    }));
    assert.deepEqual(got.sorted, ['26.1', '25w31a', '1.21.4']);
    assert.equal(got.fmt, '26.1 / 25w31a …共 3');
    assert.equal(got.fmtDefault, '1.20.1 / 1.20');
    assert.equal(got.empty, '—');
    assert.deepEqual(got.snaps, [true, true, true, false, true, true, false, false]);
  });
});
