// The settings page's widget switch against the real launcher: the buttons
// follow /api/float/state, and "本次关闭" closes the widget for this run only.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser, startLauncher, waitToast } from './harness.mjs';

describe('widget switch', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({ config: { floatWindow: true } });
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  const marked = (page) => page.getAttribute('[data-seg="float"] button.on', 'data-v');

  test('a stored switch without a running widget reads as closed for this run', async () => {
    const page = await openPage(browser, app.base, 'settings');
    // No widget process runs beside a headless launcher.
    await page.waitForFunction(() => document.querySelector('[data-seg="float"] button.on')?.dataset.v === 'session');
    const posts = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/float/session-close')) posts.push(r.method()); });
    await page.click('[data-seg="float"] button[data-v="session"]');
    await waitToast(page, '本次已关闭悬浮窗，下次启动仍会显示');
    assert.deepEqual(posts, ['POST']);
    assert.equal(await marked(page), 'session');
    assert.equal(app.readConfig().floatWindow, true);
    await page.context().close();
  });

  test('switched off for good, the page shows it after a reload', async () => {
    const page = await openPage(browser, app.base, 'settings');
    await page.click('[data-seg="float"] button[data-v="off"]');
    await waitToast(page, '已永久关闭桌面悬浮窗');
    assert.equal(app.readConfig().floatWindow, false);
    await page.reload();
    await page.waitForFunction(() => S.booted);
    await page.waitForFunction(() => document.querySelector('[data-seg="float"] button.on')?.dataset.v === 'off');
    await page.context().close();
  });
});
