// The skin page's 3D preview draws a frame only when something changed: a
// still pose draws nothing at all, a pose animation draws every frame, and
// going back to the still pose stops the frames again. Frames are counted
// as the draw calls the page makes on its WebGL contexts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { newContext, startBrowser, startLauncher } from './harness.mjs';

// In every page: count each draw call of every WebGL context.
function countDraws() {
  window.__draws = 0;
  const wrap = (proto) => {
    if (!proto) return;
    for (const name of ['drawElements', 'drawArrays', 'drawElementsInstanced', 'drawArraysInstanced']) {
      const real = proto[name];
      if (typeof real !== 'function') continue;
      proto[name] = function (...args) { window.__draws++; return real.apply(this, args); };
    }
  };
  wrap(window.WebGLRenderingContext && WebGLRenderingContext.prototype);
  wrap(window.WebGL2RenderingContext && WebGL2RenderingContext.prototype);
}

// Waits for n frames of the page (painted or not).
const frames = (page, n) => page.evaluate((k) => new Promise((done) => {
  const step = () => (--k <= 0 ? done() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

describe('skin preview at rest', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({ config: { accounts: [{ id: 'a1', name: 'Alex', kind: 'offline', uuid: '00000000000000000000000000000001' }], currentAccount: 'a1' } });
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('a still pose draws no frame; a moving one does, and stops when still again', async (t) => {
    const context = await newContext(browser);
    await context.addInitScript(countDraws);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.goto(app.base + '/#skin');
      await page.waitForFunction(() => typeof SKIN === 'object' && SKIN.inited);
      if (!(await page.evaluate(() => typeof hasWebGL === 'function' && hasWebGL() && !!SkinRender3D && document.querySelector('#skinCanvas').dataset.mode === '3d'))) {
        t.skip('no WebGL in this browser');
        return;
      }
      // The skin arrives and is drawn once.
      await page.waitForFunction(() => window.__draws > 0, null, { timeout: 30000 });
      await frames(page, 10);
      const still = await page.evaluate(() => window.__draws);
      await frames(page, 40);
      assert.equal(await page.evaluate(() => window.__draws), still, 'a still pose kept drawing');

      await page.click('#skinPoses [data-anim="walk"]');
      await frames(page, 20);
      const walking = await page.evaluate(() => window.__draws);
      assert.ok(walking > still + 10, `walking drew ${walking - still} calls in 20 frames`);

      await page.click('#skinPoses [data-anim="static"]');
      await frames(page, 5);
      const stopped = await page.evaluate(() => window.__draws);
      await frames(page, 40);
      assert.equal(await page.evaluate(() => window.__draws), stopped, 'the still pose after walking kept drawing');

      // A change of view turns the figure, then the frames stop again.
      await page.click('[data-view="back"]');
      await page.waitForFunction(() => Math.abs(SkinRender3D.state().rotation - 180) < 0.05, null, { timeout: 30000 });
      assert.ok(await page.evaluate((n) => window.__draws > n, stopped), 'the turn was drawn');
      await frames(page, 5);
      const turned = await page.evaluate(() => window.__draws);
      await frames(page, 40);
      assert.equal(await page.evaluate(() => window.__draws), turned, 'the turned view kept drawing');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
