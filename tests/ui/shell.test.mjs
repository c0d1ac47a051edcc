// The page shell against the real launcher: navigation, the fragment, the
// title bar in browser mode, dialogs, task polling, the account chip and
// the small shared helpers.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { idle, keepPage, newContext, openPage, requestsSent, startBrowser, startLauncher, toasts } from './harness.mjs';

const PAGES = {
  home: '首页', versions: '版本实例', resources: '资源', accounts: '账号', skin: '皮肤', multi: '多人',
  fun: '娱乐', seedmap: '种子地图', saves: '存档', downloads: '下载', settings: '设置',
};

// Holds the page's request for the files matching pattern until release();
// reached settles once the page has asked for one.
async function holdFile(page, pattern) {
  let release;
  const held = new Promise((r) => { release = r; });
  let asked;
  const reached = new Promise((r) => { asked = r; });
  await page.route(pattern, async (route) => {
    asked();
    await held;
    await route.continue();
  });
  return { reached, release };
}

describe('shell', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({
      config: {
        accounts: [
          { id: 'a1', kind: 'offline', name: 'alex', uuid: '00000000-0000-0000-0000-000000000001' },
          { id: 'a2', kind: 'microsoft', name: 'Steve', uuid: '00000000-0000-0000-0000-000000000002', skinURL: 'http://127.0.0.1:9/none.png' },
        ],
        currentAccount: 'a1',
      },
    });
    browser = await startBrowser();
  });
  // The cases that change nothing a later one reads share one page.
  const shared = keepPage(() => openPage(browser, app.base));
  afterEach((t) => shared.release(t));
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('the rail shows each page with its title, marks it and puts it in the address', async () => {
    const page = await shared.use();
    const entries = await page.evaluate(() => history.length);
    for (const [key, title] of Object.entries(PAGES)) {
      await page.click(`.rail .nav[data-page="${key}"]`);
      const st = await page.evaluate(() => ({
        on: Array.from(document.querySelectorAll('.content .page.on')).map((p) => p.id),
        nav: Array.from(document.querySelectorAll('.rail .nav.on')).map((b) => b.dataset.page),
        title: document.querySelector('#pageTitle').textContent,
        hash: location.hash,
      }));
      assert.deepEqual(st, { on: ['page-' + key], nav: [key], title, hash: '#' + key }, key);
    }
    // Navigation replaces the history entry instead of adding one per page.
    assert.equal(await page.evaluate(() => history.length), entries);
    assert.deepEqual(page.errors, []);
  });

  test('the fragment chooses the first page and later changes follow it', async () => {
    const cases = [
      ['downloads', 'page-downloads', '下载', null],
      ['about', 'page-settings', '关于', 'about'],
      ['nonsense', 'page-home', '首页', null],
      ['', 'page-home', '首页', null],
    ];
    for (const [frag, section, title, tab] of cases) {
      const page = await openPage(browser, app.base, frag);
      const st = await page.evaluate(() => ({
        on: document.querySelector('.content .page.on').id,
        title: document.querySelector('#pageTitle').textContent,
        tab: document.querySelector('#setTabs .tab.on') ? document.querySelector('#setTabs .tab.on').dataset.tab : null,
      }));
      assert.equal(st.on, section, frag);
      assert.equal(st.title, title, frag);
      if (tab) assert.equal(st.tab, tab, frag);
      await page.context().close();
    }
    const page = await shared.use();
    await page.evaluate(() => { location.hash = '#saves'; });
    await page.waitForFunction(() => document.querySelector('#page-saves').classList.contains('on'));
    // A listener added now runs after the page's own one for the same change.
    await page.evaluate(() => new Promise((r) => {
      window.addEventListener('hashchange', () => r(), { once: true });
      location.hash = '#notapage';
    }));
    assert.ok(await page.evaluate(() => document.querySelector('#page-saves').classList.contains('on')), 'an unknown fragment leaves the page');
  });

  test('while its scripts load the page lays out nothing but its background; the shell shows once they have run', async () => {
    const context = await newContext(browser);
    try {
      const page = await context.newPage();
      const { reached, release } = await holdFile(page, '**/pages/home.js*');
      await page.goto(app.base + '/', { waitUntil: 'commit' });
      await reached;
      // The markup before the held script is parsed by now.
      await page.waitForFunction(() => !!document.querySelector('#rail') && !!document.querySelector('#content'));
      const during = await page.evaluate(() => ({
        rail: document.querySelector('#rail').getClientRects().length,
        content: document.querySelector('#content').getClientRects().length,
        background: getComputedStyle(document.body).backgroundColor,
      }));
      assert.deepEqual({ rail: during.rail, content: during.content }, { rail: 0, content: 0 });
      assert.notEqual(during.background, 'rgba(0, 0, 0, 0)', 'the background is drawn meanwhile');
      release();
      await page.waitForFunction(() => typeof S === 'object' && S.booted);
      const after = await page.evaluate(() => ({
        booting: document.documentElement.classList.contains('booting'),
        rail: document.querySelector('#rail').getBoundingClientRect().height > 0,
        home: document.querySelector('#page-home').getBoundingClientRect().height > 0,
      }));
      assert.deepEqual(after, { booting: false, rail: true, home: true });
    } finally {
      await context.close();
    }
  });

  test('without its shell script the page still shows, after a moment', async () => {
    const context = await newContext(browser);
    try {
      const page = await context.newPage();
      await page.route('**/app.js*', (route) => route.fulfill({ status: 404, body: '' }));
      await page.goto(app.base + '/');
      await page.waitForFunction(() => !document.documentElement.classList.contains('booting'), null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => document.querySelector('#rail').getClientRects().length > 0), true);
    } finally {
      await context.close();
    }
  });

  test('before its style sheet has come the page is the dark background, not a white page, and only until it starts', async () => {
    const context = await newContext(browser);
    try {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      const { reached, release } = await holdFile(page, '**/app.css*');
      await page.goto(app.base + '/', { waitUntil: 'commit' });
      await reached;
      await page.waitForFunction(() => document.documentElement.classList.contains('booting'));
      const root = () => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      assert.equal(await root(), 'rgb(23, 18, 22)');
      release();
      await page.waitForFunction(() => typeof S === 'object' && S.booted);
      // Then the body's background (dark or light, by the look) is the page's.
      assert.equal(await root(), 'rgba(0, 0, 0, 0)');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('the page the window opens on is there at once; a switch slides the next one in and scrolls to its top', async () => {
    const page = await openPage(browser, app.base, 'settings');
    try {
      const anim = (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).animationName, id);
      assert.equal(await anim('page-settings'), 'none');
      await page.evaluate(() => {
        const tall = document.createElement('div');
        tall.style.height = '3000px';
        $('#page-settings').append(tall);
        $('#content').scrollTop = 400;
      });
      assert.ok(await page.evaluate(() => $('#content').scrollTop > 0), 'the settings page scrolls');
      await page.click('.rail .nav[data-page="downloads"]');
      assert.equal(await anim('page-downloads'), 'pageIn');
      assert.equal(await page.evaluate(() => $('#content').scrollTop), 0);
      await page.click('.rail .nav[data-page="settings"]');
      assert.equal(await anim('page-settings'), 'pageIn');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('in a browser the window buttons stay hidden and the top bar drags nothing', async () => {
    const page = await shared.use();
    assert.equal(await page.isHidden('#winBtns'), true);
    await page.mouse.move(400, 30);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(page.errors, []);
  });

  test('with the bound window functions the buttons drive them and show the state', async () => {
    const context = await newContext(browser);
    await context.addInitScript(() => {
      window.winCalls = [];
      let max = false;
      window.velmoraWinMin = async () => { window.winCalls.push('min'); };
      window.velmoraWinMax = async () => { window.winCalls.push('max'); max = !max; return max; };
      window.velmoraWinState = async () => max;
      window.velmoraWinClose = async () => { window.winCalls.push('close'); };
      window.velmoraWinDrag = async () => { window.winCalls.push('drag'); };
      window.velmoraWinMove = async () => { window.winCalls.push('move'); };
    });
    const page = await context.newPage();
    await page.goto(app.base + '/');
    await page.waitForFunction(() => typeof S === 'object' && S.booted);
    assert.equal(await page.isVisible('#winBtns'), true);
    await page.click('#winMax');
    await page.waitForFunction(() => document.querySelector('#winMax').title === '还原');
    assert.match(await page.innerHTML('#winMax'), /i-restore/);
    await page.click('#winMin');
    await page.click('#winClose');
    // A press on the empty top bar drags; a press on a button does not.
    const box = await page.locator('#titleBlock').boundingBox();
    await page.mouse.move(box.x + box.width + 40, box.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    await page.click('#logBtn');
    await page.click('#modalX');
    const calls = await page.evaluate(() => window.winCalls);
    assert.deepEqual(calls, ['max', 'min', 'close', 'drag']);
    await context.close();
  });

  test('the shared helpers format as the pages expect', async () => {
    const page = await shared.use();
    const got = await page.evaluate(() => ({
      esc: [esc(`<a href="x">Tom & 'Jerry'</a>`), esc(null), esc(undefined), esc(0)],
      size: [0, 1023, 1024, 1536, 1048576, 5000000, 1073741824, 3 * 1073741824 + 1e8].map(fmtSize),
      num: [0, 9999, 10000, 123456, 99999999, 100000000, 250000000].map(fmtNum),
      icon: [iconURL(''), iconURL('data:image/png;base64,AA'), iconURL('grass block')],
      name: [
        defaultInstName(' 26.3 ', 'vanilla'), defaultInstName('26.3', 'fabric', '0.20.1'), defaultInstName('26.3', 'fabric', '', ''),
        defaultInstName('1.21.4', 'neoforge', '', '21.4.10'), defaultInstName('1.20.1', 'mystery', ' 2 '),
      ],
    }));
    assert.deepEqual(got, {
      esc: ['&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;', '', '', '0'],
      size: ['0 B', '1023 B', '1.0 KB', '1.5 KB', '1.0 MB', '4.8 MB', '1.00 GB', '3.09 GB'],
      num: ['0', '9999', '1.0 万', '12.3 万', '10000.0 万', '1.0 亿', '2.5 亿'],
      icon: ['assets/img/logo.png', 'data:image/png;base64,AA', 'assets/icons/grass%20block.png'],
      name: ['26.3-原版', '26.3-Fabric 0.20.1', '26.3-Fabric', '1.21.4-NeoForge 21.4.10', '1.20.1-mystery 2'],
    });
  });

  test('requests turn server errors and non-JSON answers into failures', async () => {
    const page = await shared.use();
    const got = await page.evaluate(async () => {
      const out = {};
      try { await api('/cleanup'); out.get = 'ok'; } catch (e) { out.get = e.message; }
      try { await api('/no/such/route'); out.missing = 'ok'; } catch (e) { out.missing = e.message; }
      out.settings = typeof (await api('/settings')).game;
      return out;
    });
    assert.deepEqual(got, { get: '不支持的方法', missing: '服务无响应（HTTP 200）', settings: 'object' });
  });

  test('a task the server does not know polls as done', async () => {
    const page = await shared.use();
    assert.deepEqual(await page.evaluate(() => pollTask('t999999')), { ok: true });
  });

  test('the progress dialog shows stage, bar and numbers by the rules', async () => {
    const page = await shared.use();
    const cases = [
      [{ stage: '', done: 0, total: 0 }, '处理中…', '2%', ''],
      [{ stage: '下载库文件', done: 512, total: 1024 }, '下载库文件', '50%', '50%（512 B / 1.0 KB）'],
      [{ stage: 'x', done: 4096, total: 1024 }, 'x', '100%', '100%（4.0 KB / 1.0 KB）'],
      [{ stage: 'y', done: 1, total: 1000 }, 'y', '2%', '0%（1 B / 1000 B）'],
    ];
    const got = await page.evaluate((list) => {
      const pm = progressModal('安装');
      const before = [pm.body.querySelector('.pm-stage').textContent, pm.body.querySelector('.bar i').style.width];
      const rows = list.map(([t]) => {
        pm.update(t);
        return [pm.body.querySelector('.pm-stage').textContent, pm.body.querySelector('.bar i').style.width, pm.body.querySelector('.pm-num').textContent];
      });
      pm.close();
      return { before, rows };
    }, cases);
    assert.deepEqual(got.before, ['准备中…', '2%']);
    assert.deepEqual(got.rows, cases.map(([, a, b, c]) => [a, b, c]));
  });

  test('a dialog sent to the background does not close the one opened after it', async () => {
    const page = await shared.use();
    const got = await page.evaluate(() => {
      const pm = progressModal('下载');
      document.querySelector('#modalFoot [data-act=bg]').click();
      const aliveAfterBg = pm.alive();
      const other = openModal('另一个', '<p>内容</p>');
      pm.update({ stage: '晚到的', done: 1, total: 2 });
      pm.close();
      return {
        aliveAfterBg,
        otherAlive: modalAlive(other),
        shown: document.querySelector('#modalLayer').classList.contains('on'),
        title: document.querySelector('#modalTitle').textContent,
        text: other.textContent,
      };
    });
    assert.deepEqual(got, { aliveAfterBg: false, otherAlive: true, shown: true, title: '另一个', text: '内容' });
    // The backdrop closes like ×, and a sub dialog answers false to its waiter.
    await page.mouse.click(10, 10);
    assert.equal(await page.evaluate(() => document.querySelector('#modalLayer').classList.contains('on')), false);
    const sub = await page.evaluate(async () => {
      const b1 = openSubModal('图标', '<p>a</p>');
      setTimeout(() => document.querySelector('#subX').click(), 10);
      const first = await b1.done;
      const b2 = openSubModal('图标', '<p>b</p>');
      setTimeout(() => closeSubModal(true), 10);
      return [first, await b2.done];
    });
    assert.deepEqual(sub, [false, true]);
  });

  test('notices stack at the bottom right and leave after their time', async () => {
    const page = await shared.use();
    // Read in the same task as shown, before any timer could end one.
    const kinds = await page.evaluate(() => {
      toast('一', 'ok'); toast('二', 'err'); toast('三');
      return Array.from(document.querySelectorAll('#toasts .toast')).map((e) => [e.textContent, e.className]);
    });
    assert.deepEqual(kinds, [['一', 'toast ok'], ['二', 'toast err'], ['三', 'toast']]);
    await page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length === 0);
  });

  test('script errors become one notice per message every three seconds', async () => {
    const page = await shared.use();
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) setTimeout(() => { throw new Error('坏了'); }, 0);
      setTimeout(() => { window.__thrown = true; }, 0);  // runs after the three
      Promise.reject(new Error('没接住'));
    });
    await page.waitForFunction(() => window.__thrown);
    const texts = (await toasts(page)).map((t) => t.text);
    assert.deepEqual(texts.filter((t) => t.startsWith('脚本错误')), ['脚本错误：坏了']);
    assert.ok(texts.includes('没接住'));
  });

  test('the account chip shows the current account with the face of its skin', async () => {
    const page = await openPage(browser, app.base);
    await page.waitForSelector('#accFace img');
    const chip = await page.evaluate(() => ({
      name: document.querySelector('#accName').textContent,
      tip: document.querySelector('#accChip').title,
      kind: document.querySelector('#accFace').className,
      w: document.querySelector('#accFace img').naturalWidth,
    }));
    assert.deepEqual(chip, { name: 'alex', tip: '离线账号', kind: 'face offline', w: 64 });
    // A skin address that fails falls back to the built-in face; no account shows "?".
    const other = await page.evaluate(async () => {
      S.boot.config.currentAccount = 'a2';
      renderAccountChip();
      const initial = document.querySelector('#accFace').textContent;
      // The remote skin route tries the address a few times before it gives up.
      await faceURL(faceSource(S.boot.config.accounts[1]));
      await new Promise((r) => setTimeout(r, 0));
      const steve = await faceFrom(STEVE_SKIN);
      const shown = document.querySelector('#accFace img') ? document.querySelector('#accFace img').src : '';
      const st = { initial, same: shown === steve, tip: document.querySelector('#accChip').title, kind: document.querySelector('#accFace').className };
      S.boot.config.currentAccount = 'nobody';
      renderAccountChip();
      st.none = [document.querySelector('#accFace').textContent, document.querySelector('#accName').textContent, document.querySelector('#accChip').title];
      return st;
    });
    assert.deepEqual(other, { initial: 'S', same: true, tip: '正版账号', kind: 'face microsoft', none: ['?', '未登录', '还没有账号'] });
    await page.click('#accChip');
    assert.equal(await page.evaluate(() => S.page), 'accounts');
    await page.context().close();
  });

  test('without any face the chip keeps the initial of the name', async () => {
    const page = await openPage(browser, app.base);
    await page.waitForSelector('#accFace img');
    const got = await page.evaluate(async () => {
      faceCache.clear();
      faceCache.set(STEVE_SKIN, Promise.resolve(null));
      S.boot.config.currentAccount = 'a1';
      renderAccountChip();
      // The face comes from a settled promise: one task later it has been applied.
      await Promise.all(Array.from(faceCache.values()));
      await new Promise((r) => setTimeout(r, 0));
      return [document.querySelector('#accFace').textContent, !!document.querySelector('#accFace img')];
    });
    assert.deepEqual(got, ['A', false]);
    await page.context().close();
  });

  test('the first screen data is asked for once as the page loads, again after a failed send and on a later call', async () => {
    let page = await openPage(browser, app.base);
    await idle(page, '/api/');
    // The head's requests are the ones the shell reads: none is sent twice.
    for (const path of ['/api/bootstrap', '/api/news']) assert.equal(await requestsSent(page, path), 1, path);
    // A later refresh reads the launcher's state of then, not the start's.
    await page.evaluate(() => refresh());
    assert.equal(await requestsSent(page, '/api/bootstrap'), 2);
    await page.context().close();

    // The first send of each fails: the shell asks again and fills in.
    const context = await newContext(browser);
    const failed = new Set();
    await context.route(/\/api\/(bootstrap|news)$/, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (!failed.has(path)) {
        failed.add(path);
        return route.abort();
      }
      if (path === '/api/news') return route.fulfill({ json: { ok: true, news: { title: '第二次取到的资讯' } } });
      return route.continue();
    });
    page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.goto(app.base + '/');
    await page.waitForFunction(() => S.boot && document.querySelector('#railVer').textContent !== 'v1.0.0');
    await page.waitForFunction(() => document.querySelector('#homeNews .news-title')?.textContent === '第二次取到的资讯');
    assert.deepEqual([...failed].sort(), ['/api/bootstrap', '/api/news']);
    assert.equal(await page.textContent('#accName'), 'alex');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the first screen shows once with the replies asked for at load in its cards; a late one fills its card in later', async () => {
    const manifest = { ok: true, latest: { release: '1.21.4', snapshot: '25w02a' }, versions: [{ id: '1.21.4', type: 'release', time: '2024-12-03T10:12:57+00:00', java: '21' }] };
    for (const late of [false, true]) {
      const context = await newContext(browser);
      try {
        let answer;
        const held = new Promise((r) => { answer = r; });
        await context.route(/\/api\/(versions\?type=all|news)$/, async (route) => {
          const url = new URL(route.request().url());
          if (url.pathname === '/api/news') return route.fulfill({ json: { ok: true, news: { title: '本周快照' } } });
          if (late) await held;
          return route.fulfill({ json: manifest });
        });
        const page = await context.newPage();
        // What the home page's cards hold when the page first shows, taken
        // in the same turn as the page is uncovered, before it is drawn.
        await page.addInitScript(() => {
          new MutationObserver((_, obs) => {
            const root = document.documentElement;
            if (!root || root.classList.contains('booting')) return;
            obs.disconnect();
            window.shownWith = {
              release: document.querySelector('#page-home .latest-card[data-slot="release"] .lv-id')?.textContent,
              news: document.querySelector('#homeNews .news-title')?.textContent,
            };
          }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
        });
        await page.goto(app.base + '/');
        await page.waitForFunction(() => window.shownWith);
        const shown = await page.evaluate(() => window.shownWith);
        assert.deepEqual(shown, { release: late ? '—' : '1.21.4', news: '本周快照' }, late ? 'late' : 'in time');
        if (late) {
          answer();
          await page.waitForFunction(() => document.querySelector('#page-home .latest-card[data-slot="release"] .lv-id').textContent === '1.21.4');
        } else {
          // Each was asked for once; what the first screen held on to is
          // given up once it is drawn, so a later call asks afresh.
          await page.waitForFunction(() => S.booted);
          for (const path of ['/api/versions', '/api/news']) assert.equal(await requestsSent(page, path), 1, path);
          await page.evaluate(() => api('/news'));
          assert.equal(await requestsSent(page, '/api/news'), 2);
        }
      } finally {
        await context.close();
      }
    }
  });

  test('on Linux the system\'s own CJK family is the first asked for', async () => {
    const page = await shared.use();
    const font = await page.evaluate(() => [document.documentElement.dataset.os, getComputedStyle(document.body).fontFamily]);
    if (process.platform === 'linux') assert.match(font[1], /^"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Microsoft YaHei UI"/);
    assert.equal(font[0], process.platform === 'linux' ? 'linux' : undefined);
  });

  test('the rail shows the version from the first screen data', async () => {
    const page = await shared.use();
    assert.match(await page.textContent('#railVer'), /^v\d+\.\d+\.\d+$/);
    assert.notEqual(await page.textContent('#railVer'), 'v1.0.0');
  });
});
