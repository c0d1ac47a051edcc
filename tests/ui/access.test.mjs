// The interface by keyboard and for assistive technology, against the real
// launcher: axe-core finds nothing critical or serious on any page, in either
// theme, and the main roads work with Tab, Enter, Space and Escape alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newContext, openPage, repo, startBrowser, startLauncher } from './harness.mjs';
import { startUpstream } from './upstream.mjs';
import { VIEWS } from './views.mjs';

const AXE = fs.readFileSync(path.join(repo, 'node_modules/axe-core/axe.min.js'), 'utf8');
const INST = (id, name, pinned) => ({
  id, name, gameVersion: '1.20.1', loader: 'vanilla', loaderVersion: '', edition: '', bedrockFamily: '', icon: '草方块',
  pinned, javaMode: 'auto', javaPath: '', memoryMB: 0, jvmArgs: '', width: 0, height: 0, extraArgs: '', accountID: '', playSeconds: 0,
});

// Presses Tab until the focused element matches sel (at most `limit` times).
async function tabTo(page, sel, limit = 80) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), sel)) return;
  }
  throw new Error('Tab never reached ' + sel);
}

describe('access', () => {
  let up;
  let app;
  let browser;
  before(async () => {
    up = await startUpstream({});
    app = await startLauncher({
      config: { accounts: [{ id: 'a1', name: 'Alex', kind: 'offline', uuid: '00000000000000000000000000000001' }], currentAccount: 'a1' },
      env: up.env,
    });
    fs.mkdirSync(path.join(app.dataDir, 'instances'), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, 'instances', 'i1.json'), JSON.stringify(INST('i1', 'Survival', true)));
    fs.writeFileSync(path.join(app.dataDir, 'instances', 'i2.json'), JSON.stringify(INST('i2', 'Creative', false)));
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  for (const theme of (process.env.VELMORA_AXE_THEME ? [process.env.VELMORA_AXE_THEME] : ['dark', 'light'])) {
    test(`axe-core: no critical or serious finding on any page or main dialog (${theme})`, async () => {
      const context = await newContext(browser);
      const page = await context.newPage();
      try {
        await page.goto(app.base + '/#home');
        await page.waitForFunction(() => typeof S === 'object' && S.booted);
        await page.evaluate((t) => { S.boot.config.appearance = { ...(S.boot.config.appearance || {}), mode: t }; applyTheme(); }, theme);
        await page.addScriptTag({ content: AXE });
        const found = {};
        for (const [name, open] of VIEWS) {
          await page.evaluate((code) => {
            if (document.querySelector('#subLayer.on')) closeSubModal(false);
            if (document.querySelector('#modalLayer.on')) closeModal();
            Function(code)();
          }, open);
          await page.waitForFunction(() => !/读取中|正在读取|加载中/.test(document.body.innerText), null, { timeout: 15000 }).catch(() => {});
          await page.evaluate(() => document.fonts.ready);
          // Animations end first: a half-faded element reads as low contrast.
          await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
          const bad = await page.evaluate(async (dialog) => {
            const r = await axe.run(dialog ? '#modal' : document, { resultTypes: ['violations'] });
            return r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
              .map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | '));
          }, name.startsWith('dialog'));
          if (bad.length) found[name] = bad;
        }
        assert.deepEqual(found, {}, JSON.stringify(found, null, 1));
      } finally {
        await context.close();
      }
    });
  }

  test('keyboard: an instance is chosen and a dialog opened, walked and closed without the mouse', async () => {
    const page = await openPage(browser, app.base, 'versions');
    try {
      await page.waitForSelector('.inst-row[data-id="i2"]');
      // Tab reaches the rows; Enter and Space choose one.
      await page.focus('.inst-row[data-id="i1"]');
      await tabTo(page, '.inst-row[data-id="i2"]', 5);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => S.inst === 'i2' && document.querySelector('.inst-row[data-id="i2"]').classList.contains('on'));
      await page.focus('.inst-row[data-id="i1"]');
      await page.keyboard.press(' ');
      await page.waitForFunction(() => S.inst === 'i1');

      // A dialog takes the focus, keeps it through any number of Tabs and
      // Shift+Tabs, closes on Escape and hands the focus back.
      await page.focus('#logBtn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modalLayer.on');
      assert.equal(await page.evaluate(() => document.querySelector('#modal').contains(document.activeElement)), true);
      for (const key of [...Array(25).fill('Tab'), ...Array(7).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        assert.equal(await page.evaluate(() => document.querySelector('#modal').contains(document.activeElement)), true, 'focus left the dialog on ' + key);
      }
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('#modalLayer.on'));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'logBtn');

      // A question answered by keyboard: Escape is "no", and the sub dialog
      // above a dialog closes first.
      const answer = page.evaluate(() => confirmBox('清空日志', '确定清空这个实例的启动日志？'));
      await page.waitForSelector('#modalLayer.on');
      await page.keyboard.press('Escape');
      assert.equal(await answer, false);
      await page.evaluate(() => { newInstanceDialog(); openSubModal('选择实例图标', '<button class="btn">A</button>', ''); });
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => [!!document.querySelector('#subLayer.on'), !!document.querySelector('#modalLayer.on')]), [false, true]);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('#modalLayer.on'));

      // The account chip opens the accounts page on Enter.
      await page.focus('#accChip');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => S.page === 'accounts');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('keyboard: a skin tile is picked with Enter', async () => {
    const page = await openPage(browser, app.base, 'skin');
    try {
      // The official skins, reached by keyboard too.
      await page.focus('#skinLibTabs [data-lib="official"]');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => Array.from(document.querySelectorAll('#skinOfficial .skin-tile')).some((e) => e.checkVisibility()));
      const tiles = await page.$$eval('.skin-tile', (els) => els.filter((e) => e.checkVisibility()).map((e) => [e.tabIndex, e.getAttribute('role')]));
      assert.ok(tiles.length > 0);
      assert.ok(tiles.every(([tab, role]) => tab === 0 && role === 'button'), JSON.stringify(tiles));
      const target = await page.evaluate(() => {
        const t = Array.from(document.querySelectorAll('.skin-tile')).find((e) => e.checkVisibility() && !e.classList.contains('on'));
        t.focus();
        return t.dataset.src;
      });
      await page.keyboard.press('Enter');
      await page.waitForFunction((src) => document.querySelector('.skin-tile[data-src="' + src + '"]')?.classList.contains('on'), target);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});
