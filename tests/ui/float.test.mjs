// The widget's page at /float from the real launcher, with the widget data
// played through page.route and the page's timers on playwright's clock:
// the pages and the downloads shown in turn, the account and its face, the
// download texts and bar, the failure count, the menu and the drag.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newContext, repo, startBrowser, startLauncher, until as untilTrue } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const T0 = new Date('2026-03-01T08:00:00Z');
const ALEX = fs.readFileSync(path.join(repo, 'ui/assets/skins/official/alex-classic.png'));

const reply = (over = {}) => ({ ok: true, account: null, running: [], downloads: [], speed: 0, count: 0, pinnedID: '', pinnedName: '', ...over });

describe('widget page', () => {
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

  // /float in a window of the native widget's size, with its clock paused.
  // `answer(n)` gives the n-th reply of /api/float (from 1): an object is
  // sent as JSON, 'abort' fails the request, a number is an empty answer of
  // that status; with `answer` null the launcher itself answers. `skins`
  // plays the remote skin route and the default skin ('ok' or 'fail' each).
  // The host functions are there unless `host` is false; they record their
  // calls, floatClose with the number of /api/float requests the page had
  // seen settle by then. The page's own fetch calls of /api/float leave
  // their cache mode in __cacheModes.
  async function openFloat({ host = true, viewport = { width: 300, height: 112 }, ...opts } = {}) {
    const context = await newContext(browser, { viewport });
    await context.addInitScript((withHost) => {
      window.__settled = 0;
      window.__closes = [];
      window.__drags = 0;
      window.__cacheModes = [];
      const realFetch = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const p = realFetch(input, init);
        if (String(input).endsWith('/api/float')) {
          window.__cacheModes.push(init && init.cache);
          p.then(() => { window.__settled++; }, () => { window.__settled++; });
        }
        return p;
      };
      if (withHost) {
        window.floatClose = () => { window.__closes.push(window.__settled); };
        window.floatDrag = () => { window.__drags++; };
      }
    }, host);
    // Paused before the page exists: a pause asked of an open page is a
    // jump from where its running clock has got to, which a slow machine
    // can carry past the pause time ("Cannot fast-forward to the past").
    // With no page yet, each document the page loads starts paused there.
    await context.clock.install({ time: T0 });
    await context.clock.pauseAt(new Date(T0.getTime() + 1000));
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.route('**/api/float', async (route) => {
      if (!page.answer) return route.continue();
      page.asked++;
      const a = page.answer(page.asked);
      if (a === 'abort') return route.abort();
      if (typeof a === 'number') return route.fulfill({ status: a, body: '' });
      return route.fulfill({ json: a });
    });
    await page.route('**/api/skin/remote*', (route) => {
      if (!page.skins) return route.continue();
      page.skinAsks.push(new URL(route.request().url()).searchParams.get('u'));
      return page.skins.remote === 'ok'
        ? route.fulfill({ status: 200, contentType: 'image/png', body: ALEX })
        : route.fulfill({ status: 404, json: { error: '没有皮肤' } });
    });
    await page.route('**/assets/skins/official/steve-classic.png', (route) => {
      page.defaultAsks++;
      return !page.skins || page.skins.steve === 'ok' ? route.continue() : route.abort();
    });
    await load(page, opts);
    return page;
  }

  // (Re)loads /float in an open page, with fresh counts.
  async function load(page, { query = '', answer = () => reply(), skins = null } = {}) {
    Object.assign(page, { answer, skins, asked: 0, skinAsks: [], defaultAsks: 0 });
    page.firstResponse = await page.goto(app.base + '/float' + query);
    await page.waitForFunction(() => window.__settled >= 1);
  }

  // Moves the page's clock on a second at a time until cond (run in the
  // page) holds; the polls between run on the real network.
  async function until(page, cond, arg, limit = 60) {
    for (let i = 0; i < limit; i++) {
      if (await page.evaluate(cond, arg)) return;
      await page.clock.runFor(1000);
      await sleep(15);
    }
    throw new Error('condition not reached: ' + cond);
  }

  const shown = (page) => page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      account: !document.getElementById('accView').hidden,
      info: !document.getElementById('infoView').hidden,
      label: t('infoLabel'),
      main: t('infoMain'),
      fig: t('infoFig'),
      note: t('infoNote'),
      dots: Array.from(document.querySelectorAll('#dots i')).map((d) => (d.classList.contains('on') ? 1 : 0)).join(''),
    };
  });
  const texts = (page) => shown(page).then(({ main, fig, note }) => ({ main, fig, note }));

  test('the page itself with the launcher\'s own answer: title, no caching, the first texts', async () => {
    const page = await openFloat({ answer: null });
    assert.equal(page.firstResponse.status(), 200);
    assert.equal(page.firstResponse.headers()['cache-control'], 'no-store');
    assert.equal(await page.title(), '柚岚启动器 · 悬浮窗');
    const font = await page.$eval('body', (b) => [getComputedStyle(b).fontFamily, getComputedStyle(b).fontSize]);
    assert.deepEqual(font, ['"Microsoft YaHei UI", "Segoe UI", sans-serif', '12px']);
    assert.deepEqual(await page.evaluate(() => [accName.textContent, accKind.textContent, face.textContent]), ['未登录', '还没有账号', '?']);
    assert.deepEqual(await shown(page), {
      account: true, info: false, label: '下载进度', main: '暂无下载任务进行', fig: '—', note: '下载文件进度会在这里循环显示', dots: '100',
    });
    assert.deepEqual(await page.$eval('#face', (f) => { const s = getComputedStyle(f); return [s.width, s.height, s.borderRadius !== '0px']; }), ['34px', '34px', true]);
    assert.equal(await page.$eval('.track', (t) => getComputedStyle(t).height), '5px');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('pages turn every 4 s and two downloads take turns on the download page', async () => {
    const downloads = [
      { name: '1.21.4.jar', note: '游戏本体', done: 512, total: 2048, speed: 0 },
      { name: 'assets', note: '资源文件', done: 30, total: 40, speed: 1536 },
    ];
    const page = await openFloat({ answer: () => reply({ downloads, running: ['生存', '<b>模组</b>'] }) });
    await page.waitForFunction(() => infoMain.textContent === '1.21.4.jar');
    const seen = [];
    for (let i = 0; i < 9; i++) {
      await page.clock.runFor(4000);
      seen.push(await shown(page));
    }
    const dl = { account: false, info: true, label: '下载进度', dots: '010' };
    const a = { ...dl, main: '1.21.4.jar', fig: '25.0%', note: '游戏本体' };
    const b = { ...dl, main: 'assets', fig: '75.0%', note: '资源文件 · 1.5 KB/s' };
    const running = { account: false, info: true, label: '正在运行', main: '生存、<b>模组</b>', fig: '2 个', note: '运行中的实例会在这里循环显示', dots: '001' };
    const accountPage = { account: true, info: false, dots: '100' };
    const pick = ({ main, fig, note, label, ...rest }) => (rest.account ? rest : { main, fig, note, label, ...rest });
    assert.deepEqual(seen.map(pick), [b, running, accountPage, a, running, accountPage, b, running, accountPage]);
    assert.ok(page.asked >= 2, 'polled again while the pages turned');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('polling runs once a second, uncached', async () => {
    const page = await openFloat({ answer: (n) => reply({ downloads: [{ name: 'poll ' + n, note: '', done: 0, total: 0, speed: 0 }] }) });
    for (let k = 1; k <= 3; k++) {
      // Rendered means the next poll is planned.
      await page.waitForFunction((want) => infoMain.textContent === want, 'poll ' + k);
      await page.clock.runFor(999);
      await sleep(60);
      assert.equal(page.asked, k, 'no request before the second is up');
      await page.clock.runFor(1);
      await untilTrue(() => page.asked > k, 'poll ' + (k + 1));
      assert.equal(page.asked, k + 1);
    }
    const modes = await page.evaluate(() => window.__cacheModes);
    assert.equal(modes.length, 4);
    assert.ok(modes.every((c) => c === 'no-store'), JSON.stringify(modes));
    await page.context().close();
  });

  test('the download texts and the bar', async () => {
    const cases = [
      { d: { name: 'half', note: 'n', done: 1, total: 3, speed: 0 }, fig: '33.3%', note: 'n', bar: '33.3333%' },
      { d: { name: 'over', note: '', done: 900, total: 300, speed: 0 }, fig: '100.0%', note: '下载中', bar: '100%' },
      { d: { name: 'start', note: 'x', done: 0, total: 5000, speed: 0 }, fig: '0.0%', note: 'x', bar: '1%' },
      { d: { name: 'less', note: 'x', done: -5, total: 10, speed: 0 }, fig: '0.0%', note: 'x', bar: '1%' },
      { d: { name: 'nosize', note: '', done: 100, total: 0, speed: 1023 }, fig: '下载中', note: '1023 B/s', bar: '8%' },
      { d: { name: 'kb', note: 'lib', done: 1, total: -1, speed: 1048575 }, fig: '下载中', note: 'lib · 1024.0 KB/s', bar: '8%' },
      { d: { name: 'mb', note: 'lib', done: 1, total: 2, speed: 1572864.9 }, fig: '50.0%', note: 'lib · 1.5 MB/s', bar: '50%' },
      { d: { name: 'gb', note: 'lib', done: 1, total: 2, speed: 1073741824 }, fig: '50.0%', note: 'lib · 1.00 GB/s', bar: '50%' },
      { d: { name: '', note: '', done: 0, total: 0, speed: 0 }, fig: '下载中', note: '下载中', bar: '8%', main: '下载中' },
    ];
    let current = [];
    const page = await openFloat({ answer: () => reply({ downloads: current }) });
    for (const c of cases) {
      current = [c.d];
      const want = { main: c.main || c.d.name, fig: c.fig, note: c.note };
      // The download texts are written on every answer; the running page
      // covers them, so wait for a page that shows them.
      await until(page, (w) => infoFig.textContent === w.fig && infoMain.textContent === w.main, want);
      const bar = await page.$eval('#bar', (el) => ({ width: el.style.width, idle: el.classList.contains('idle') }));
      assert.deepEqual({ ...(await texts(page)), bar }, { ...want, bar: { width: c.bar, idle: false } }, c.d.name);
    }
    // The transfers end: the idle texts and the full, dimmed, slower bar.
    current = [];
    await until(page, () => infoMain.textContent === '暂无下载任务进行');
    assert.deepEqual(await texts(page), { main: '暂无下载任务进行', fig: '—', note: '下载文件进度会在这里循环显示' });
    // The width eases in real time, not on the page's clock.
    await page.waitForFunction(() => {
      const el = document.getElementById('bar');
      return el.getBoundingClientRect().width === el.parentElement.getBoundingClientRect().width;
    }, null, { polling: 50 });
    const idle = await page.$eval('#bar', (el) => {
      const s = getComputedStyle(el);
      return { idle: el.classList.contains('idle'), opacity: s.opacity, duration: s.animationDuration };
    });
    assert.deepEqual(idle, { idle: true, opacity: '0.28', duration: '5s' });
    current = [{ name: 'again', note: '', done: 1, total: 4, speed: 0 }];
    await until(page, () => infoMain.textContent === 'again');
    const active = await page.$eval('#bar', (el) => {
      const s = getComputedStyle(el);
      return { opacity: s.opacity, duration: s.animationDuration, transition: s.transitionDuration, size: s.backgroundSize, image: s.backgroundImage };
    });
    assert.deepEqual(active, {
      opacity: '1', duration: '2.4s', transition: '0.45s', size: '300% 100%',
      image: 'linear-gradient(90deg, rgb(255, 77, 109), rgb(255, 179, 71), rgb(139, 233, 253), rgb(192, 132, 252), rgb(255, 77, 109))',
    });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the running page with nobody playing', async () => {
    const page = await openFloat({ answer: () => reply({ downloads: [{ name: 'x', note: '', done: 1, total: 2, speed: 0 }] }) });
    await page.waitForFunction(() => infoMain.textContent === 'x');
    await page.clock.runFor(8000);
    const got = await shown(page);
    assert.deepEqual([got.label, got.main, got.fig, got.note], ['正在运行', '暂无启动游戏', '', '运行中的实例会在这里循环显示']);
    await page.context().close();
  });

  describe('account and face', () => {
    // The 8 by 8 face that the box shows, one colour per face pixel, or null
    // when the box holds no picture.
    const faceOf = (page) => page.evaluate(() => {
      const c = document.querySelector('#face canvas');
      if (!c) return null;
      const g = c.getContext('2d');
      const out = [];
      for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) out.push(Array.from(g.getImageData(x * 8 + 4, y * 8 + 4, 1, 1).data).join(','));
      return { size: [c.width, c.height], pixels: out };
    });
    // The same, read straight from a skin file (under an address that the
    // test's routes leave alone).
    const skinFace = (page, file) => page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = 8;
      c.height = 8;
      const g = c.getContext('2d');
      g.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
      const d = g.getImageData(0, 0, 8, 8).data;
      const out = [];
      for (let i = 0; i < 64; i++) out.push(Array.from(d.slice(i * 4, i * 4 + 4)).join(','));
      return { size: [64, 64], pixels: out };
    }, 'assets/skins/official/' + file + '?compare');

    test('names and kinds, written as text', async () => {
      let acc = null;
      const page = await openFloat({ answer: () => reply({ account: acc }) });
      const cases = [
        [{ name: '<i>Steve</i>', kind: 'microsoft', skinURL: '' }, '<i>Steve</i>', '正版账号'],
        [{ name: 'b', kind: 'thirdparty', skinURL: '' }, 'b', '第三方账号'],
        [{ name: 'c', kind: 'offline', skinURL: '' }, 'c', '离线账号'],
        [{ name: 'd', kind: 'something', skinURL: '' }, 'd', '离线账号'],
        [{ name: '', kind: 'offline', skinURL: '' }, '未登录', '离线账号'],
        [null, '未登录', '还没有账号'],
      ];
      for (const [a, name, kind] of cases) {
        acc = a;
        await until(page, (w) => accName.textContent === w[0] && accKind.textContent === w[1], [name, kind]);
      }
      assert.equal(await page.$$eval('#accName *', (els) => els.length), 0);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });

    test('a remote skin gives the face; it is fetched again only when the key changes', async () => {
      const url = 'https://textures.invalid/skin/a b?x=1&y=2';
      let acc = { name: 'alex', kind: 'microsoft', skinURL: url };
      const page = await openFloat({ answer: () => reply({ account: acc }), skins: { remote: 'ok', steve: 'ok' } });
      await page.waitForFunction(() => !!document.querySelector('#face canvas'));
      assert.deepEqual(page.skinAsks, [url]);
      assert.deepEqual(await faceOf(page), await skinFace(page, 'alex-classic.png'));
      assert.equal(await page.$eval('#face canvas', (c) => getComputedStyle(c).imageRendering), 'pixelated');

      // The same key in later answers, also under another name: the face
      // is neither fetched nor drawn again.
      await page.$eval('#face canvas', (c) => { window.__firstFace = c; });
      acc = { ...acc, name: 'renamed' };
      await until(page, () => accName.textContent === 'renamed');
      await page.clock.runFor(3000);
      await sleep(50);
      assert.deepEqual([page.skinAsks.length, page.defaultAsks], [1, 0]);
      assert.equal(await page.evaluate(() => document.querySelector('#face canvas') === window.__firstFace), true);

      // No account: the "?" again and nothing fetched.
      acc = null;
      await until(page, () => face.textContent === '?' && !document.querySelector('#face canvas'));
      await page.clock.runFor(2000);
      await sleep(50);
      assert.deepEqual([page.skinAsks.length, page.defaultAsks], [1, 0]);

      // Back to an account whose key is its name: its letter, then the default face.
      acc = { name: 'zed', kind: 'offline', skinURL: '' };
      await until(page, () => !!document.querySelector('#face canvas'));
      assert.deepEqual([page.skinAsks.length, page.defaultAsks], [1, 1]);
      await page.context().close();
    });

    test('fallbacks: no skin address, a failing remote skin, both failing', async () => {
      const cases = [
        { name: 'no address', skinURL: '', remote: 'ok', steve: 'ok', face: 'steve-classic.png', asks: [0, 1] },
        { name: 'remote fails', skinURL: 'https://x.invalid/s.png', remote: 'fail', steve: 'ok', face: 'steve-classic.png', asks: [1, 1] },
        { name: 'both fail', skinURL: 'https://x.invalid/s.png', remote: 'fail', steve: 'fail', face: null, asks: [1, 1] },
      ];
      for (const c of cases) {
        const page = await openFloat({ answer: () => reply({ account: { name: 'zed', kind: 'microsoft', skinURL: c.skinURL } }), skins: c });
        await page.waitForFunction(() => accName.textContent === 'zed');
        if (c.face) {
          await page.waitForFunction(() => !!document.querySelector('#face canvas'));
          assert.deepEqual(await faceOf(page), await skinFace(page, c.face), c.name);
        } else {
          await untilTrue(() => page.defaultAsks > 0, 'the default skin asked for');
          await sleep(150);
          assert.equal(await faceOf(page), null, c.name);
        }
        // The letter, in capitals, stays until a picture is there.
        assert.equal(await page.textContent('#face'), c.face ? '' : 'Z', c.name);
        assert.deepEqual([page.skinAsks.length, page.defaultAsks], c.asks, c.name);
        await page.context().close();
      }
    });
  });

  test('more than 8 failures in a row call floatClose; a good answer starts the count again', async () => {
    // Failures of both kinds, broken by good answers 9 and 19.
    const page = await openFloat({ answer: (n) => (n === 9 || n === 19 ? reply() : n % 2 ? 'abort' : 503) });
    await until(page, () => window.__closes.length > 1 || window.__settled >= 40);
    assert.deepEqual(await page.evaluate(() => window.__closes), [18, 28]);
    // Once per run of failures, not again on every later one.
    await until(page, () => window.__settled >= 33);
    assert.deepEqual(await page.evaluate(() => window.__closes), [18, 28]);
    await page.context().close();

    // Without the host function the page just keeps asking.
    const bare = await openFloat({ answer: () => 'abort', host: false });
    await until(bare, () => window.__settled >= 12);
    assert.deepEqual(bare.errors, []);
    await bare.context().close();
  });

  describe('menu', () => {
    const menuBox = (page) => page.evaluate(() => {
      const m = document.getElementById('menu');
      if (m.hidden) return null;
      const r = m.getBoundingClientRect();
      const c = document.getElementById('card').getBoundingClientRect();
      return { x: r.left - c.left, y: r.top - c.top, items: Array.from(m.querySelectorAll('button')).map((b) => b.textContent) };
    });

    test('it opens at the pointer, kept off the right and bottom edges and 4 px inside the left and top', async () => {
      const cases = [
        { view: [300, 112], at: [10, 8], want: [10, 8] },
        { view: [300, 112], at: [150, 20], want: [150, 20] },
        { view: [300, 112], at: [290, 100], want: [154, 20] },
        { view: [300, 112], at: [200, 3], want: [154, 4] },
        { view: [300, 112], at: [1, 60], want: [4, 20] },
        { view: [600, 300], at: [500, 250], want: [454, 208] },
        // A card too small for the menu: the left and top margins win.
        { view: [120, 80], at: [60, 40], want: [4, 4] },
      ];
      const page = await openFloat();
      for (const c of cases) {
        await page.setViewportSize({ width: c.view[0], height: c.view[1] });
        await load(page);
        await page.mouse.click(c.at[0], c.at[1], { button: 'right' });
        const box = await menuBox(page);
        assert.deepEqual([box.x, box.y], c.want, JSON.stringify(c));
        assert.deepEqual(box.items, ['本次关闭悬浮窗', '永久关闭悬浮窗', '取消']);
      }
      await page.context().close();
    });

    test('取消 and a press outside close it; the permanent item is red', async () => {
      const page = await openFloat();
      await page.mouse.click(40, 30, { button: 'right' });
      assert.equal(await page.$eval('#menu [data-act="off"]', (b) => getComputedStyle(b).color), 'rgb(255, 77, 109)');
      await page.click('#menu [data-act="cancel"]');
      assert.equal(await menuBox(page), null);
      await page.mouse.click(40, 30, { button: 'right' });
      await page.mouse.click(280, 100, { button: 'middle' });
      assert.equal(await menuBox(page), null);
      // A right click on the menu leaves it; one beside it moves it.
      await page.mouse.click(20, 10, { button: 'right' });
      await page.mouse.click(60, 30, { button: 'right' });
      assert.equal((await menuBox(page)).x, 20);
      await page.mouse.click(200, 12, { button: 'right' });
      assert.equal((await menuBox(page)).x, 154);
      assert.deepEqual(await page.evaluate(() => [window.__closes.length, window.__drags]), [0, 0]);
      await page.context().close();
    });

    test('本次关闭悬浮窗 posts session-close, then closes, also when the request fails', async () => {
      const page = await openFloat();
      let fail = false;
      let posts = [];
      await page.route('**/api/float/session-close', async (route) => {
        posts.push(route.request().method());
        if (fail) await route.abort();
        else await route.continue();
      });
      for (fail of [false, true]) {
        posts = [];
        await load(page);
        await page.mouse.click(40, 30, { button: 'right' });
        const answered = fail ? null : page.waitForResponse((r) => r.url().endsWith('/api/float/session-close'));
        await page.click('#menu [data-act="session"]');
        await page.waitForFunction(() => window.__closes.length === 1);
        if (answered) assert.deepEqual(await (await answered).json(), { ok: true });
        assert.deepEqual(posts, ['POST']);
        assert.equal(await menuBox(page), null);
        assert.equal(app.readConfig().floatWindow, true);
      }
      await page.context().close();
    });

    test('永久关闭悬浮窗 stores floatWindow false, then closes', async () => {
      const page = await openFloat();
      let sent = null;
      await page.route('**/api/settings', async (route) => {
        const r = route.request();
        sent = { method: r.method(), type: r.headers()['content-type'], body: r.postData() };
        await route.continue();
      });
      await page.mouse.click(40, 30, { button: 'right' });
      await page.click('#menu [data-act="off"]');
      await page.waitForFunction(() => window.__closes.length === 1);
      assert.deepEqual(sent, { method: 'POST', type: 'application/json', body: '{"floatWindow":false}' });
      assert.equal(app.readConfig().floatWindow, false);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  });

  test('a press on the card drags it unless movable is false; a press on the menu never does', async () => {
    const cases = [
      { query: '', drags: 1 },
      { query: '?movable=true', drags: 1 },
      { query: '?movable=0', drags: 1 },
      { query: '?movable=False', drags: 1 },
      { query: '?movable=false', drags: 0 },
      { query: '?x=1&movable=false', drags: 0 },
    ];
    const page = await openFloat();
    for (const c of cases) {
      await load(page, { query: c.query });
      await page.mouse.move(150, 40);
      await page.mouse.down();
      await page.mouse.up();
      // The right button opens the menu and drags nothing; a press on the
      // menu keeps it open.
      await page.mouse.click(20, 10, { button: 'right' });
      await page.hover('#menu [data-act="cancel"]');
      await page.mouse.down();
      assert.equal(await page.$eval('#menu', (m) => m.hidden), false, c.query);
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.__drags), c.drags, c.query);
      // A press on the card closes an open menu, fixed or not.
      await page.mouse.click(20, 10, { button: 'right' });
      await page.mouse.move(250, 60);
      await page.mouse.down();
      assert.equal(await page.$eval('#menu', (m) => m.hidden), true, c.query);
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.__drags), c.drags * 2, c.query);
    }
    await page.context().close();
    // In a plain browser there is no host function to call.
    const bare = await openFloat({ host: false });
    await bare.mouse.click(150, 40);
    assert.deepEqual(bare.errors, []);
    await bare.context().close();
  });
});
