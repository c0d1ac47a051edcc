// What the player is told while work runs and after it fails, against the
// real launcher with the task routes answered by the test: a failure keeps
// its reason on screen until the player closes it, the figures under a bar
// say what they count, notices never hide a dialog's buttons, and a setting
// that could not be saved shows what the launcher kept.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { keepPage, openPage, saved, startBrowser, startLauncher, toasts, waitToast } from './harness.mjs';

const INST = {
  id: 'i1', name: 'Survival', gameVersion: '1.20.1', loader: 'vanilla', loaderVersion: '', edition: '', bedrockFamily: '', icon: '草方块',
  pinned: true, javaMode: 'auto', javaPath: '', memoryMB: 0, jvmArgs: '', width: 0, height: 0, extraArgs: '', accountID: '', playSeconds: 0,
};

// A task route the test steers: each poll answers the task's current state.
function steerTask(page, id) {
  const task = { state: { ok: true, id, stage: '', done: 0, total: 0, finished: false } };
  const ready = page.route('**/api/tasks/' + id, (route) => route.fulfill({ json: task.state }));
  task.set = (fields) => { task.state = { ...task.state, ...fields }; };
  task.ready = ready;
  return task;
}


describe('feedback', () => {
  let app;
  let browser;
  let held;
  before(async () => {
    app = await startLauncher({
      config: { accounts: [{ id: 'a1', name: 'Alex', kind: 'offline', uuid: '00000000000000000000000000000001' }], currentAccount: 'a1' },
    });
    fs.mkdirSync(path.join(app.dataDir, 'instances'), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, 'instances', 'i1.json'), JSON.stringify(INST));
    browser = await startBrowser();
    held = keepPage(() => openPage(browser, app.base, 'home'));
  });
  afterEach((t) => held.release(t));
  after(async () => {
    if (held) await held.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('a failed launch keeps its reason in the log dialog, with no notice over it, until the player closes it', async () => {
    const page = await held.use();
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await page.route('**/api/instances/i1/launch', (route) => route.fulfill({ json: { ok: true, task: 'L1' } }));
    const task = steerTask(page, 'L1');
    await task.ready;
    task.set({ stage: '资源文件', done: 3, total: 6 });
    await page.evaluate(() => { launchInstance('i1'); });
    await page.waitForFunction(() => document.querySelector('#modal .pm-num')?.textContent === '50%（3 / 6 个文件）');
    const why = '下载 1.20.1.jar 失败: 文件校验失败（SHA-1 不一致）';
    task.set({ finished: true, error: why });
    await page.waitForSelector('#modal .log-failure');
    assert.equal(await page.textContent('#modal .log-why'), why);
    // The log is read (the game never ran, so it is empty) and the dialog
    // says where the reason is instead of promising one.
    await page.waitForFunction(() => document.querySelector('#modal .log-box').textContent !== '加载中…');
    const logText = await page.textContent('#modal .log-box');
    assert.doesNotMatch(logText, /还没有日志/);
    assert.deepEqual((await toasts(page)).filter((t) => t.kind === 'err'), [], 'the reason is not a notice that fades');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#modal') !== null), true, 'focus is in the dialog');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#modalLayer.on'));
    assert.deepEqual(page.errors, []);
  });

  test('a failed task keeps its reason in its dialog; a task sent to the background says it once, as a notice', async () => {
    const page = await held.use();
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    for (const background of [false, true]) {
      await page.evaluate(() => { window.__toasts = []; });
      const id = background ? 'C2' : 'C1';
      await page.route('**/api/instances', (route) => (route.request().method() === 'POST' ? route.fulfill({ json: { ok: true, task: id } }) : route.continue()));
      const task = steerTask(page, id);
      await task.ready;
      task.set({ stage: '准备元数据', done: 0, total: 1 });
      await page.evaluate(() => { installVersion('1.21.1'); });
      await page.waitForFunction(() => document.querySelector('#modal .pm-stage')?.textContent === '准备元数据');
      if (background) await page.click('#modalFoot [data-act=bg]');
      const why = '获取 1.21.1 原版元数据失败: 无法连接到服务器';
      task.set({ finished: true, error: why });
      if (background) {
        assert.deepEqual(await waitToast(page, why), { text: why, kind: 'err' });
        assert.equal(await page.isVisible('#modalLayer'), false);
      } else {
        await page.waitForSelector('#modal .pm-error');
        assert.equal(await page.textContent('#modal .pm-error'), why);
        assert.equal(await page.textContent('#modal .pm-stage'), '失败');
        assert.deepEqual(await page.$$eval('#modalFoot button', (bs) => bs.map((b) => b.textContent)), ['关闭']);
        await page.click('#modalFoot [data-act=close]');
      }
      assert.equal((await toasts(page)).filter((t) => t.kind === 'err').length, background ? 1 : 0);
      await page.unroute('**/api/instances');
      await page.unroute('**/api/tasks/' + id);
    }
    assert.deepEqual(page.errors, []);
  });

  test('the figures under a bar count files as files, bytes as bytes, and a single step not at all', async () => {
    const page = await held.use();
    const cases = [
      [{ stage: '资源文件', done: 6, total: 6 }, '100%（6 / 6 个文件）', '100%'],
      [{ stage: '依赖库', done: 12, total: 40 }, '30%（12 / 40 个文件）', '30%'],
      [{ stage: '客户端已切备用源', done: 1, total: 1 }, '', '100%'],
      [{ stage: '下载整合包', done: 1048576, total: 4194304 }, '25%（1.0 MB / 4.0 MB）', '25%'],
      [{ stage: '下载更新包', done: 512, total: 0 }, '', '2%'],
      [{ stage: '完成', done: 1, total: 1 }, '', '100%'],
      [{ stage: '查找适配版本', done: 0, total: 1 }, '', '2%'],
      [{ stage: '解压', done: 5, total: 20, unit: 'count' }, '25%（5 / 20 个文件）', '25%'],
    ];
    const got = await page.evaluate((list) => list.map(([task]) => {
      const pm = progressModal('测试');
      pm.update(task);
      const out = [document.querySelector('#modal .pm-num').textContent, document.querySelector('#modal .bar i').style.width];
      pm.close();
      return out;
    }), cases);
    assert.deepEqual(got, cases.map(([, num, width]) => [num, width]));
  });

  test('a notice shown while a dialog is open never covers its buttons', async () => {
    const page = await held.use();
    for (const size of [{ width: 1240, height: 820 }, { width: 960, height: 600 }]) {
      await page.setViewportSize(size);
      for (const open of ["openLogModal('i1', '启动失败的原因')", "confirmBox('清空日志', '确定清空这个实例的启动日志？')"]) {
        await page.evaluate((code) => { Function(code)(); for (let i = 0; i < 3; i++) toast('一条很长的错误提示，'.repeat(4 + i), 'err'); }, open);
        await page.waitForFunction(() => document.querySelectorAll('.toast').length === 3);
        await page.evaluate(() => document.fonts.ready);
        const hit = await page.evaluate(() => {
          const boxes = (sel) => Array.from(document.querySelectorAll(sel)).map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
          const buttons = boxes('#modal button');
          return boxes('.toast').some((t) => buttons.some((b) => t.x < b.right && b.x < t.right && t.y < b.bottom && b.y < t.bottom));
        });
        assert.equal(hit, false, `${open} at ${size.width}×${size.height}`);
        await page.evaluate(() => { for (const t of document.querySelectorAll('.toast')) t.remove(); closeModal(); });
      }
    }
    await page.setViewportSize({ width: 1240, height: 820 });
    // Without a dialog the notices are back in the window's corner.
    await page.evaluate(() => toast('已保存', 'ok'));
    const box = await page.$eval('#toasts', (e) => [e.parentElement === document.body, getComputedStyle(e).position]);
    assert.deepEqual(box, [true, 'fixed']);
  });

  test('a proxy typed as host:port is kept as an HTTP proxy and shown so; one the client cannot use is refused with a hint', async () => {
    const page = await openPage(browser, app.base, 'settings');
    try {
      await page.route('**/api/sources', (route) => route.fulfill({ json: { ok: true, results: [] } }));
      await page.click('#setTabs [data-tab="network"]');
      await page.fill('#netProxy', '127.0.0.1:7890');
      await saved(page, () => page.press('#netProxy', 'Enter'));
      assert.equal(app.readConfig().network.proxy, 'http://127.0.0.1:7890');
      await page.waitForFunction(() => document.querySelector('#netProxy').value === 'http://127.0.0.1:7890');
      await waitToast(page, '已保存');

      await page.fill('#netProxy', '127.0.0.1');
      await saved(page, () => page.press('#netProxy', 'Enter'));
      await waitToast(page, /^代理地址无法识别：请写成 127\.0\.0\.1:7890/);
      assert.equal(app.readConfig().network.proxy, 'http://127.0.0.1:7890');
      await page.waitForFunction(() => document.querySelector('#netProxy').value === 'http://127.0.0.1:7890');
      assert.equal((await toasts(page)).filter((t) => t.text === '已保存').length, 1, 'the refused one never said 已保存');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.evaluate(() => api('/settings', { method: 'POST', body: { network: { proxy: '' } } })).catch(() => {});
      await page.context().close();
    }
  });

  test('a setting that failed to save goes back to what the launcher kept, with one notice', async () => {
    const page = await openPage(browser, app.base, 'settings');
    try {
      const why = '保存配置失败：没有写入权限（VELMORA/config.json）';
      await page.route('**/api/settings', (route) => (route.request().method() === 'POST'
        ? route.fulfill({ status: 500, json: { ok: false, error: why } }) : route.continue()));
      // The theme button: the page changes at once, then goes back.
      assert.equal(await page.evaluate(() => document.body.dataset.theme), 'dark');
      await page.click('#themeBtn');
      await waitToast(page, why);
      await page.waitForFunction(() => document.body.dataset.theme === 'dark');
      assert.equal(await page.evaluate(() => S.boot.config.appearance?.mode || 'dark'), 'dark');
      // A field: it shows the stored value again.
      await page.click('#setTabs [data-tab="game"]');
      const stored = await page.inputValue('#stMem');
      await page.fill('#stMem', '12288');
      await page.press('#stMem', 'Enter');
      await waitToast(page, why);
      await page.waitForFunction((v) => document.querySelector('#stMem').value === v, stored);
      assert.equal(await page.evaluate(() => S.boot.config.game.memoryMB), Number(stored));
      assert.equal((await toasts(page)).filter((t) => t.kind === 'err').length, 2, 'one notice per failed save');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});
