// An idle launcher draws nothing: the skin page's 3D preview renders while
// its page is shown, and not a single WebGL frame while another page shows
// or while the window is hidden. Against the real launcher, counting the
// browser's WebGL draw calls.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { skinPreviewUp, startBrowser, startLauncher } from './harness.mjs';

describe('idle rendering', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({});
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('the 3D skin preview draws only while its page is shown in a visible window', async (t) => {
    const context = await browser.newContext({ viewport: { width: 1240, height: 820 } });
    await context.addInitScript(() => {
      window.glDraws = 0;
      for (const proto of [window.WebGLRenderingContext, window.WebGL2RenderingContext].filter(Boolean).map((c) => c.prototype)) {
        for (const fn of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced', 'drawRangeElements']) {
          const orig = proto[fn];
          if (typeof orig !== 'function') continue;
          proto[fn] = function (...args) { window.glDraws++; return orig.apply(this, args); };
        }
      }
      // The page sees the visibility the test sets.
      window.fakeHidden = false;
      Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (window.fakeHidden ? 'hidden' : 'visible') });
      Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.fakeHidden });
    });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    try {
      await page.goto(app.base + '/#skin');
      if ((await skinPreviewUp(page)) !== '3d') { t.skip('no WebGL in this browser'); return; }
      // Animation frames are the clock: a frame that could draw has passed
      // when this many have.
      const frames = (n) => page.evaluate((n) => new Promise((done) => {
        let left = n;
        const step = () => (--left <= 0 ? done() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }), n);
      const drawing = async () => {
        const from = await page.evaluate(() => window.glDraws);
        await page.waitForFunction((from) => window.glDraws > from + 5, from, { timeout: 20000 });
      };
      const still = async (what) => {
        await frames(2);
        const from = await page.evaluate(() => window.glDraws);
        await frames(40);
        assert.equal(await page.evaluate(() => window.glDraws), from, 'WebGL draws ' + what);
      };

      assert.equal(await page.evaluate(() => document.querySelector('#skinCanvas').dataset.mode), '3d');
      // The still pose is drawn once (skin-idle.test.mjs shows it stays at
      // that); a pose that moves draws every frame.
      await page.waitForFunction(() => window.glDraws > 0, null, { timeout: 20000 });
      await page.click('#skinPoses [data-anim=walk]');
      await drawing();

      await page.click('.rail .nav[data-page=home]');
      await still('while the home page shows');
      await page.click('.rail .nav[data-page=settings]');
      await still('while the settings page shows');

      // Back on the skin page the moving pose draws again.
      await page.click('.rail .nav[data-page=skin]');
      await drawing();

      // A hidden window draws nothing, and picks up again when shown.
      await page.evaluate(() => { window.fakeHidden = true; document.dispatchEvent(new Event('visibilitychange')); });
      await still('while the window is hidden');
      await page.evaluate(() => { window.fakeHidden = false; document.dispatchEvent(new Event('visibilitychange')); });
      await drawing();
      // Shown again while another page is up: still nothing.
      await page.click('.rail .nav[data-page=home]');
      await page.evaluate(() => { window.fakeHidden = true; document.dispatchEvent(new Event('visibilitychange')); });
      await page.evaluate(() => { window.fakeHidden = false; document.dispatchEvent(new Event('visibilitychange')); });
      await still('when the window comes back on another page');
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });
});
