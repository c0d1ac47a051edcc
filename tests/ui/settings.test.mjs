// The settings page, the log viewer, the clean-up dialog and the about tab
// against the real launcher: each change on the page must reach config.json.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { keepPage, openPage, saved, requestsSent, startBrowser, startLauncher, until, waitToast } from './harness.mjs';


describe('settings', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({ config: { closeAction: '', closeToTray: true } });
    browser = await startBrowser();
  });
  // The cases that leave the page agreeing with the stored settings share one.
  const shared = keepPage(() => openPage(browser, app.base));
  afterEach((t) => shared.release(t));
  // The shared page on a tab of the settings page.
  async function settingsTab(tab) {
    const page = await shared.use();
    await page.click('.rail .nav[data-page="settings"]');
    await page.click(`#setTabs [data-tab="${tab}"]`);
    return page;
  }
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('the game tab saves the whole section with its fallbacks', async () => {
    const page = await settingsTab('game');
    const cases = [
      ['#stMem', '6144', { memoryMB: 6144 }],
      ['#stMem', '0', { memoryMB: 4096 }],
      ['#stMinMem', '', { minMemory: 0 }],
      ['#stWidth', '', { width: 1280 }],
      ['#stHeight', '1080', { height: 1080 }],
      ['#stJvm', '-Xss2m  -XX:+UseZGC', { jvmArgs: '-Xss2m  -XX:+UseZGC' }],
    ];
    for (const [sel, value, want] of cases) {
      await page.fill(sel, value);
      await saved(page, () => page.press(sel, 'Enter'));
      const game = app.readConfig().game;
      for (const [k, v] of Object.entries(want)) assert.equal(game[k], v, `${sel}=${value}`);
      // The keys this tab does not show stay as they were.
      assert.equal(game.showLog, true);
      assert.equal(game.autoJoin, false);
      assert.equal(game.extraArgs, '');
    }
    await saved(page, () => page.check('#stFull'));
    assert.equal(app.readConfig().game.fullscreen, true);
    await waitToast(page, '已保存');
    // The fields show the stored values after a reload.
    await page.reload();
    await page.waitForFunction(() => S.booted);
    await page.click('#setTabs [data-tab="game"]');
    assert.deepEqual(await page.evaluate(() => ['#stMem', '#stWidth', '#stHeight'].map((s) => document.querySelector(s).value)),
      ['4096', '1280', '1080']);
  });

  test('the close choice follows closeToTray when closeAction is empty, and saves both', async () => {
    const page = await settingsTab('general');
    // The file held an empty closeAction with closeToTray; the launcher reads that as "tray".
    assert.equal(await page.textContent('[data-seg="close"] button.on'), '最小化到后台');
    await page.evaluate(() => { S.boot.config.closeAction = ''; S.boot.config.closeToTray = true; renderSettings(); });
    assert.equal(await page.textContent('[data-seg="close"] button.on'), '最小化到后台');
    await page.evaluate(() => { S.boot.config.closeToTray = false; renderSettings(); });
    assert.equal(await page.textContent('[data-seg="close"] button.on'), '每次询问');
    const cases = [['exit', '关闭窗口就直接退出', false], ['tray', '关闭窗口后会缩到右下角托盘', true], ['ask', '关闭时会先问一句', false]];
    for (const [v, tip, tray] of cases) {
      await saved(page, () => page.click(`[data-seg="close"] button[data-v="${v}"]`));
      const cfg = app.readConfig();
      assert.deepEqual([cfg.closeAction, cfg.closeToTray], [v, tray]);
      await waitToast(page, tip);
    }
  });

  test('widget, update and font choices save their keys', async () => {
    const page = await openPage(browser, app.base, 'settings');
    const cases = [
      ['floatTop', '0', 'floatTop', false, '悬浮窗已取消置顶'],
      ['floatTop', '1', 'floatTop', true, '悬浮窗已置顶'],
      ['floatMovable', '0', 'floatMovable', false, '悬浮窗已固定位置'],
      ['update', 'auto', 'updateMode', 'auto', '启动时自动检查更新'],
      ['update', 'off', 'updateMode', 'off', '已关闭启动器更新'],
      ['float', 'off', 'floatWindow', false, '已永久关闭桌面悬浮窗'],
      ['float', 'on', 'floatWindow', true, '已开启桌面悬浮窗'],
    ];
    for (const [segName, v, key, want, tip] of cases) {
      await saved(page, () => page.click(`[data-seg="${segName}"] button[data-v="${v}"]`));
      assert.equal(app.readConfig()[key], want, `${segName}=${v}`);
      await waitToast(page, tip);
      assert.equal(await page.getAttribute(`[data-seg="${segName}"] button[data-v="${v}"]`, 'class'), 'on');
    }
    // The installed fonts fill the selector; a custom name saves only when the field is left.
    await page.waitForFunction(() => !document.querySelector('#stFont').disabled);
    const opts = await page.$$eval('#stFont option', (els) => els.map((e) => e.value));
    assert.equal(opts[0], '');
    assert.equal(opts[opts.length - 1], '__custom');
    assert.ok(opts.length >= 3);
    const posts = await requestsSent(page, '/api/settings');
    await page.selectOption('#stFont', '__custom');
    assert.equal(await page.isVisible('#stFontCustom'), true);
    assert.equal(await requestsSent(page, '/api/settings'), posts, 'choosing the custom entry saves nothing');
    await page.fill('#stFontCustom', 'Made Up Sans');
    await saved(page, () => page.press('#stFontCustom', 'Enter'));
    assert.equal(app.readConfig().font, 'Made Up Sans');
    assert.equal(await page.evaluate(() => document.body.classList.contains('custom-font')), true);
    await saved(page, () => page.click('#stFontReset'));
    assert.equal(app.readConfig().font, '');
    await waitToast(page, '已恢复系统默认字体');
    assert.equal(await page.evaluate(() => document.body.classList.contains('custom-font')), false);
    // A stored font that is not installed shows as the custom entry.
    await page.evaluate(() => { S.boot.config.font = 'Made Up Sans'; renderSettings(); });
    await page.waitForFunction(() => document.querySelector('#stFont').value === '__custom');
    assert.equal(await page.inputValue('#stFontCustom'), 'Made Up Sans');
    await page.context().close();
  });

  test('the fortune address and the translation section save trimmed', async () => {
    const page = await settingsTab('general');
    await page.fill('#stLuck', '  https://luck.example/api  ');
    await saved(page, () => page.click('#stLuckSave'));
    assert.equal(app.readConfig().luckAPI, 'https://luck.example/api');
    await waitToast(page, '今日运势接口已保存');
    await saved(page, () => page.click('#stLuckReset'));
    assert.equal(app.readConfig().luckAPI, '');
    await waitToast(page, '已恢复默认运势接口');

    await page.click('#setTabs [data-tab="translate"]');
    await page.fill('#stTrBase', ' http://127.0.0.1:1/v1 ');
    await saved(page, () => page.press('#stTrBase', 'Enter'));
    await page.fill('#stTrModel', 'tiny-model');
    await saved(page, () => page.press('#stTrModel', 'Enter'));
    await saved(page, () => page.check('#stTrOn'));
    const tr = app.readConfig().translate;
    assert.equal(tr.enabled, true);
    assert.equal(tr.baseURL, 'http://127.0.0.1:1/v1');
    assert.equal(tr.model, 'tiny-model');
    assert.equal(await page.getAttribute('#stTrKey', 'type'), 'password');
  });

  test('the in-page configuration merges sections member by member', async () => {
    const page = await openPage(browser, app.base);
    const got = await page.evaluate(() => {
      S.boot.config = { game: { memoryMB: 1, width: 2 }, accounts: [{ id: 'x' }], language: 'zh-CN' };
      mergeConfig({ game: { memoryMB: 3 }, accounts: [], language: 'en-US', translate: { model: 'm' }, floatWindow: false });
      return S.boot.config;
    });
    assert.deepEqual(got, { game: { memoryMB: 3, width: 2 }, accounts: [], language: 'en-US', translate: { model: 'm' }, floatWindow: false });
    await page.context().close();
  });

  test('a failed save shows the server error', async () => {
    const page = await settingsTab('general');
    const msg = await page.evaluate(async () => {
      const shown = [];
      const orig = window.toast;
      window.toast = (m, k) => shown.push([m, k]);
      try {
        // A body that is not a JSON object is refused by the settings route.
        const ok = await liveSave([1, 2], 'x');
        return { ok, shown };
      } finally {
        window.toast = orig;
      }
    });
    assert.equal(msg.ok, false);
    assert.equal(msg.shown.length, 1);
    assert.equal(msg.shown[0][1], 'err');
    assert.ok(msg.shown[0][0].length > 0);
  });

  test('the paths tab posts the folders in use and says nothing moved', async () => {
    const page = await settingsTab('paths');
    const paths = await page.evaluate(() => S.boot.paths);
    assert.equal(await page.inputValue('#stMc'), paths.mc);
    assert.equal(await page.inputValue('#stData'), paths.data);
    const req = page.waitForRequest((r) => r.url().endsWith('/api/dirs') && r.method() === 'POST');
    await page.click('#stDirsSave');
    assert.deepEqual(JSON.parse((await req).postData()), { mc: paths.mc, data: paths.data });
    await waitToast(page, '目录已更新');
    assert.equal(await page.textContent('#stDirsHint'), '已保存，重启启动器后完全生效');
    const cfg = app.readConfig();
    assert.deepEqual(cfg.dirs, { mc: paths.mc, data: paths.data });
    // A relative folder is refused with the server's message and the hint is cleared.
    await page.fill('#stMc', 'games/mc');
    await page.click('#stDirsSave');
    await waitToast(page, '游戏目录必须是绝对路径');
    assert.equal(await page.textContent('#stDirsHint'), '');
  });

  test('the clean-up dialog names both folders and deletes them', async () => {
    const page = await settingsTab('paths');
    const mc = await page.evaluate(() => S.boot.paths.mc);
    const file = path.join(mc, 'libraries', 'x', 'lib.jar');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.alloc(3000));
    await page.click('#stCleanup');
    assert.equal(await page.textContent('#modalTitle'), '删除资源文件和依赖库');
    assert.deepEqual(await page.$$eval('.paths-list li', (els) => els.map((e) => e.textContent)),
      [path.join(mc, 'assets'), path.join(mc, 'libraries')]);
    await page.click('#modalFoot [data-act="cancel"]');
    assert.equal(await page.isVisible('#modalLayer'), false);
    assert.ok(fs.existsSync(file), 'cancel deletes nothing');
    await page.click('#stCleanup');
    await page.click('#modalFoot [data-act="ok"]');
    await waitToast(page, '已删除，释放 2.9 KB');
    assert.equal(await page.isVisible('#modalLayer'), false);
    assert.equal(fs.existsSync(file), false);
    assert.ok(fs.existsSync(path.join(mc, 'libraries')), 'the folders are made again');
  });

  test('the log viewer shows the launcher log and stops asking once closed', async () => {
    const page = await openPage(browser, app.base);
    // The viewer's poll runs on a clock moved from here, so a poll that was
    // not stopped shows at once instead of after its interval.
    await page.clock.install();
    const asks = () => requestsSent(page, '/api/log');
    await page.click('#logBtn');
    assert.equal(await page.textContent('#modalTitle'), '运行日志');
    await page.waitForFunction(() => /已启动: http:\/\/127\.0\.0\.1:\d+/.test(document.querySelector('#logPanel').textContent));
    const logText = fs.readFileSync(app.logPath, 'utf8');
    assert.ok((await page.textContent('#logPanel')).includes(logText.split('\n')[0]));
    const first = await asks();
    await page.clock.runFor(4100);
    assert.ok(await asks() >= first + 2, `it polls while open (${await asks()})`);
    // Closing by the button, by × or by the backdrop stops the timer.
    for (const close of [() => page.click('#modalFoot [data-act="close"]'), () => page.click('#modalX'), () => page.mouse.click(8, 8)]) {
      await close();
      assert.equal(await page.isVisible('#modalLayer'), false);
      const n = await asks();
      await page.clock.runFor(2300);
      assert.equal(await asks(), n, 'no request after closing');
      assert.equal(await page.evaluate(() => S.logTimer), null);
      await page.click('#logBtn');
      await page.waitForFunction(() => document.querySelector('#logPanel').textContent !== '读取中…');
    }
    // Another dialog replacing the viewer stops it as well.
    await page.evaluate(() => openModal('别的', '<p>x</p>'));
    const n = await asks();
    await page.clock.runFor(2300);
    assert.equal(await asks(), n);
    await page.context().close();
  });

  test('the about tab shows the program and the component list with licences', async () => {
    const page = await settingsTab('about');
    const boot = await page.evaluate(() => ({ version: S.boot.version, paths: S.boot.paths }));
    assert.equal(await page.textContent('#aboutVer'), 'v' + boot.version);
    assert.equal(await page.textContent('#aboutDirs'), '游戏目录  ' + boot.paths.mc + '\n启动器数据 ' + boot.paths.data);
    await page.waitForSelector('#creditsList .credit');
    const rows = await page.$$eval('#creditsList .credit', (els) => els.map((e) => ({
      key: e.dataset.key,
      name: e.querySelector('b').textContent,
      version: e.querySelector('.chip').textContent,
      lines: Array.from(e.querySelectorAll('p')).map((p) => p.textContent),
    })));
    const credits = await (await fetch(app.base + '/api/credits')).json();
    assert.deepEqual(rows.map((r) => r.key), credits.components.map((c) => c.key));
    for (const key of ['terracotta', 'skinview3d', 'cubiomes', 'nbtexplorer']) assert.ok(rows.some((r) => r.key === key), key);
    rows.forEach((r, i) => {
      const c = credits.components[i];
      assert.equal(r.name, c.name);
      assert.equal(r.version, c.version);
      assert.deepEqual(r.lines, [c.usage, '分发形式：' + c.embeds, '作者：' + c.author + ' · 许可：' + c.license]);
    });
    // "许可全文" shows the component's licence text from the server.
    await page.click('#creditsList .credit[data-key="terracotta"] [data-lic]');
    assert.equal(await page.textContent('#modalTitle'), '许可全文 · ' + rows.find((r) => r.key === 'terracotta').name);
    await page.waitForFunction(() => document.querySelector('.lic-text').textContent !== '读取中…');
    assert.match(await page.textContent('.lic-text'), /GNU AFFERO GENERAL PUBLIC LICENSE/);
    await page.click('#modalFoot [data-act="close"]');
    await page.click('#aboutMitBtn');
    assert.equal(await page.textContent('#modalTitle'), 'MIT License · 柚岚启动器');
    await page.waitForFunction(() => document.querySelector('.lic-text').textContent !== '读取中…');
    assert.match(await page.textContent('.lic-text'), /Permission is hereby granted, free of charge/);
    await page.click('#modalFoot [data-act="close"]');
    // A licence the server does not know shows the error in the dialog.
    await page.evaluate(() => showLicense({ key: 'Terracotta', name: '' }));
    assert.equal(await page.textContent('#modalTitle'), '许可全文 · Terracotta');
    await page.waitForFunction(() => document.querySelector('.lic-text').textContent !== '读取中…');
    assert.equal(await page.textContent('.lic-text'), '读取失败：没有这个组件的许可');
  });

  test('the about tab opens its links through the launcher and shows a refusal', async () => {
    const page = await settingsTab('about');
    await page.waitForSelector('#creditsList .credit');
    // The opener is answered here, so no browser starts on the test machine.
    const opened = [];
    await page.route('**/api/openurl*', (route) => {
      const url = new URL(route.request().url()).searchParams.get('url');
      opened.push(url);
      const ok = url.startsWith('https://');
      route.fulfill({ status: ok ? 200 : 400, contentType: 'application/json', body: JSON.stringify(ok ? { ok: true } : { ok: false, error: '只允许打开 http/https 链接' }) });
    });
    const urls = await page.$$eval('#settingsPanel [data-url]', (els) => els.map((e) => e.dataset.url));
    for (const u of urls) await page.click(`#settingsPanel [data-url="${u}"]`);
    const credits = await (await fetch(app.base + '/api/credits')).json();
    await page.click('#creditsList .credit [data-src="0"]');
    await until(() => opened.length >= urls.length + 1, 'every link opened');
    assert.deepEqual(opened, [...urls, credits.components[0].url]);
    await page.evaluate(() => openURL('ftp://example.org/'));
    await waitToast(page, '只允许打开 http/https 链接');
    await page.unroute('**/api/openurl*');
  });
});
