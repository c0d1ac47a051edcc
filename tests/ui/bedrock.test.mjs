// A Bedrock record on the versions page of a machine without Bedrock
// copies: its own overview and settings tabs, and the actions that need the
// system's copy failing with a clear message.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openPage, startBrowser, startLauncher, waitToast } from './harness.mjs';

const RECORD = {
  id: 'be1', name: '基岩存档', gameVersion: '1.21.50', loader: '', loaderVersion: '', edition: 'bedrock',
  bedrockFamily: 'Microsoft.MinecraftUWP_8wekyb3d8bbwe', icon: '草方块', pinned: false, javaMode: 'auto', javaPath: '',
  memoryMB: 0, jvmArgs: '', width: 0, height: 0, extraArgs: '', accountID: '', playSeconds: 0, lastPlayed: '2024-03-05T08:09:10Z',
};

describe('bedrock record', () => {
  let app;
  let browser;
  const file = () => path.join(app.dataDir, 'instances', RECORD.id + '.json');

  before(async () => {
    app = await startLauncher({ config: { network: { source: 'official' } } });
    fs.mkdirSync(path.dirname(file()), { recursive: true });
    fs.writeFileSync(file(), JSON.stringify(RECORD, null, 2));
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('overview facts, folder and version sync without a system copy, start refused', async () => {
    const page = await openPage(browser, app.base, 'versions');
    await page.waitForSelector('#instList .inst-row[data-id=be1]');
    assert.match(await page.textContent('#instList .inst-row[data-id=be1]'), /基岩版 1\.21\.50.*BE/);
    assert.deepEqual(await page.$$eval('#instDetail .vd-tabs .tab', (bs) => bs.map((b) => b.textContent)), ['概览', '实例设置']);
    assert.equal(await page.$('#instDetail [data-act=log]'), null);
    const facts = await page.$$eval('#instTab .vd-facts > div', (ds) => ds.map((d) => [d.querySelector('span').textContent, d.querySelector('b').textContent]));
    assert.deepEqual(facts, [
      ['实例 ID', 'be1'], ['版本', '基岩版 1.21.50'], ['安装包', 'Microsoft.MinecraftUWP_8wekyb3d8bbwe'],
      ['管理方式', '系统 Appx（启动器只负责启动）'], ['目录', 'com.mojang（系统 Packages 内）'], ['最近游玩', '2024-03-05'],
    ]);

    await page.click('#instTab [data-act=dir]');
    await waitToast(page, '基岩版目录：（游戏还没运行过）');
    await page.click('#instTab [data-act=sync]');
    await waitToast(page, '系统里已经找不到这套基岩版了（可能被卸载）');
    assert.equal(JSON.parse(fs.readFileSync(file(), 'utf8')).gameVersion, '1.21.50');

    // No account is needed to try, and the failure names the missing copy
    // in the launch's dialog, where it stays until closed.
    const reasons = [];
    page.on('response', async (r) => {
      if (!/\/api\/(tasks\/|instances\/be1\/launch)/.test(r.url())) return;
      const j = await r.json().catch(() => null);
      if (j && j.error) reasons.push(j.error);
    });
    await page.click('#instTab [data-act=play]');
    await page.waitForSelector('#modal .pm-error');
    const shown = await page.textContent('#modal .pm-error');
    assert.match(shown, /基岩版/);
    assert.deepEqual(reasons, [shown]);
    assert.equal(await page.evaluate(() => S.running.has('be1')), false);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('settings tab saves only the name and the icon', async () => {
    const page = await openPage(browser, app.base, 'versions');
    await page.waitForSelector('#instList .inst-row[data-id=be1]');
    await page.click('#instDetail .vd-tabs [data-tab=settings]');
    assert.equal(await page.$('#isMem'), null);
    assert.match(await page.textContent('#instTab .tip'), /没有内存、JVM 参数或窗口设置/);
    await page.fill('#isName', '  我的基岩版 ');
    await page.click('#isIcon');
    await page.click('#subBody .icon-pick:not(.on)');
    const picked = await page.getAttribute('#isIconPrev', 'src');
    const done = page.waitForResponse((r) => r.url().endsWith('/instances/be1/update'));
    await page.click('#isSave');
    const body = (await done).request().postDataJSON();
    assert.deepEqual(Object.keys(body).sort(), ['icon', 'name']);
    assert.equal(body.name, '我的基岩版');
    assert.ok(picked.includes(encodeURIComponent(body.icon)) || picked.includes(body.icon));
    await waitToast(page, '已保存');
    const rec = JSON.parse(fs.readFileSync(file(), 'utf8'));
    assert.deepEqual([rec.name, rec.icon, rec.edition], ['我的基岩版', body.icon, 'bedrock']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
