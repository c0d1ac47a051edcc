// The skin page's 3D preview draws a frame only when something changed: a
// still pose draws nothing at all, a pose animation draws every frame, and
// going back to the still pose stops the frames again. Frames are counted
// as the draw calls the page makes on its WebGL contexts. Opening the page
// holds it for no long task: the 3D driver is not part of the start, and
// the first figure is built in short steps.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { newContext, settled, skinPreviewUp, startBrowser, startLauncher } from './harness.mjs';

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

// The longest task the page may run while the skin page opens.
const LONGEST = 200;

// Every long task the browser reports (over 50 ms), from the page's start.
// idle false: the page never idles, so nothing is fetched ahead of need.
function watchLongTasks(idle) {
  window.__long = [];
  if (!window.PerformanceObserver || !(PerformanceObserver.supportedEntryTypes || []).includes('longtask')) return;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ at: Math.round(e.startTime), ms: Math.round(e.duration) });
  }).observe({ type: 'longtask' });
  window.__longWatched = true;
  if (!idle) window.requestIdleCallback = () => 0;
}

describe('skin preview', () => {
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
      if ((await skinPreviewUp(page)) !== '3d') {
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

  // [when the page is opened, whether the page idles after its start]
  const openings = [
    ['before the 3D driver was fetched', false],
    ['after the driver was fetched while the page idled', true],
  ];
  for (const [when, idles] of openings) {
    test(`opening the skin page ${when} runs no task over ${LONGEST} ms`, async (t) => {
      const context = await newContext(browser);
      await context.addInitScript(watchLongTasks, idles);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      try {
        await page.goto(app.base + '/');
        await page.waitForFunction(() => typeof S === 'object' && S.booted && S.page === 'home');
        await settled(page);
        if (!(await page.evaluate(() => window.__longWatched))) {
          t.skip('this browser reports no long tasks');
          return;
        }
        // The start itself never fetches the driver; an idle page fetches it
        // after its first paint.
        if (idles) await page.waitForFunction(() => SkinRender3D.loaded(), null, { timeout: 60000 });
        const fetched = await page.evaluate(() => {
          const r = performance.getEntriesByType('resource').find((e) => e.name.includes('skinview3d'));
          const paint = performance.getEntriesByName('first-contentful-paint')[0];
          return { loaded: SkinRender3D.loaded(), at: r ? r.startTime : null, paint: paint ? paint.startTime : null };
        });
        assert.equal(fetched.loaded, idles);
        if (idles) assert.ok(fetched.paint !== null && fetched.at > fetched.paint, `driver fetched at ${fetched.at} ms, first paint at ${fetched.paint} ms`);
        else assert.equal(fetched.at, null, 'the start fetched the 3D driver');

        const from = await page.evaluate(() => performance.now());
        await page.click('.rail .nav[data-page="skin"]');
        if ((await skinPreviewUp(page)) !== '3d') {
          t.skip('no WebGL in this browser');
          return;
        }
        await frames(page, 5);
        const long = await page.evaluate((t0) => window.__long.filter((e) => e.at >= t0 - 1), from);
        const over = long.filter((e) => e.ms > LONGEST);
        assert.deepEqual(over, [], `long tasks while the page opened: ${JSON.stringify(long)}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
