// The fun page: its remembered tab, the daily-luck number and the fortune
// card against a stand-in fortune service, the clicking game, and the rules
// of tic-tac-toe and gomoku against the computer.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { keepPage, newContext, startBrowser, startLauncher, until, waitToast } from './harness.mjs';
import { startUpstream } from './upstream.mjs';

const BUILT_IN = 'https://60s.viki.moe/v2/luck';

describe('fun page', () => {
  let up;
  let app;
  let browser;
  // What the stand-in fortune service answers next.
  let fortune = { status: 200, body: { code: 200, data: { luck_desc: '大吉', luck_rank: 1, luck_tip: '宜挖矿', luck_tip_index: 3 } } };
  let fortuneHits = 0;
  before(async () => {
    const answer = (req, res) => {
      fortuneHits++;
      res.writeHead(fortune.status, { 'Content-Type': 'application/json' });
      res.end(typeof fortune.body === 'string' ? fortune.body : JSON.stringify(fortune.body));
    };
    up = await startUpstream({ 'fortune/v2/luck': answer, 'fortune/other': answer });
    app = await startLauncher({ config: { network: { source: 'official' } }, env: up.env });
    browser = await startBrowser();
  });
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  // A fresh page on the fun page: storage set before the scripts run, the
  // local date fixed when given.
  async function openFun({ storage = {}, date, hash = 'fun' } = {}) {
    const context = await newContext(browser);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });
    await context.addInitScript((items) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    if (date) await page.clock.setFixedTime(date);
    await page.goto(app.base + '/#' + hash);
    await page.waitForFunction(() => typeof S === 'object' && S.booted);
    if (hash === 'fun') await page.waitForFunction(() => FUN.inited);
    return page;
  }
  // The cases that only ask the game rules share one page.
  const shared = keepPage(() => openFun({ hash: 'home' }));
  afterEach((t) => shared.release(t));
  const shownPane = (page) => page.$$eval('#page-fun .fun-pane', (ps) => ps.filter((p) => !p.hidden).map((p) => p.id));
  const text = (page, sel) => page.textContent(sel);

  test('the stored tab opens, an unknown one falls back to luck, a chosen one is stored', async () => {
    const cases = [
      { stored: { 'velmora.fun.tab': 'gomoku' }, pane: 'fun-gomoku' },
      { stored: { 'velmora.fun.tab': 'nope' }, pane: 'fun-luck' },
      { stored: {}, pane: 'fun-luck' },
    ];
    for (const c of cases) {
      const page = await openFun({ storage: c.stored });
      await page.waitForFunction(() => document.querySelector('#page-fun.on'));
      assert.deepEqual(await shownPane(page), [c.pane], JSON.stringify(c.stored));
      assert.equal(await page.getAttribute('#funTabs .on', 'data-fun'), c.pane.slice(4));
      await page.context().close();
    }

    const page = await openFun();
    assert.equal(await text(page, '#pageSub'), '今日人品、猫爪点点乐，还有井字棋 / 五子棋');
    await page.click('#funTabs [data-fun="ttt"]');
    assert.deepEqual(await shownPane(page), ['fun-ttt']);
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.fun.tab')), 'ttt');
    // Another page and back keeps the tab, and binds nothing twice.
    await page.evaluate(() => { go('home'); go('fun'); });
    assert.deepEqual(await shownPane(page), ['fun-ttt']);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#page-fun.on'));
    assert.deepEqual(await shownPane(page), ['fun-ttt']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the number card follows the local date; tiers at their edges', async () => {
    const dates = [
      { date: new Date(2026, 0, 1, 9, 30), key: '2026-1-1', v: 82, tier: '幸运', tip: '顺风顺水，适合探险' },
      { date: new Date(2026, 11, 14, 23, 59), key: '2026-12-14', v: 84, tier: '幸运', tip: '顺风顺水，适合探险' },
    ];
    for (const d of dates) {
      const page = await openFun({ date: d.date });
      await page.waitForFunction(() => document.querySelector('#luckNum').textContent !== '0');
      assert.equal(await text(page, '#luckNum'), String(d.v));
      assert.equal(await text(page, '#luckTier'), d.tier);
      assert.equal(await text(page, '#luckTip'), d.tip);
      assert.equal(await text(page, '#luckDate'), '今日人品 · ' + d.key);
      const want = await page.evaluate((v) => window.LUCK_TEXTS[v - 1], d.v);
      assert.ok(want);
      assert.equal(await text(page, '#luckText'), want);
      await page.context().close();
    }

    const page = await openFun({ hash: 'home' });
    const tiers = await page.evaluate(() => [1, 19, 20, 39, 40, 69, 70, 89, 90, 100].map((v) => luckTier(v)[1]));
    assert.deepEqual(tiers, ['黑猫', '黑猫', '小凶', '小凶', '平稳', '平稳', '幸运', '幸运', '欧皇', '欧皇']);
    const table = await page.evaluate(() => window.LUCK_TEXTS);
    assert.equal(table.length, 100);
    assert.equal(table[0], '非酋之巅。今天建议直接切创造模式，别为难自己了。');
    assert.equal(table[99], '开箱出下界合金，附魔台一次出锋利 V + 耐久 III，苦力怕见你都自爆在别人家门口。');
    for (const t of table) assert.ok(t.length >= 13 && t.length <= 43, t);
    // A number the table has no text for.
    await page.evaluate(() => { window.LUCK_TEXTS = []; go('fun'); });
    await page.waitForFunction(() => document.querySelector('#luckNum').textContent !== '0');
    assert.equal(await text(page, '#luckText'), '今天的手气就交给骰子了');
    await page.context().close();
  });

  test('the fortune card: values, colours, failures, and the reload after saving the address', async () => {
    const cases = [
      { body: { code: 200, data: { luck_desc: '大吉', luck_rank: 1, luck_tip: '宜挖矿', luck_tip_index: 3 } },
        desc: '大吉', cls: 'good', rank: '1', index: '3', tip: '宜挖矿' },
      { body: { luck_desc: '凶', luck_rank: -2, luck_tip: '', luck_tip_index: 7 }, desc: '凶', cls: 'bad', rank: '-2', index: '7', tip: '—' },
      { body: { luck_desc: '平', luck_rank: 0 }, desc: '平', cls: 'good', rank: '0', index: '0', tip: '—' },
      { body: { code: '200', data: {} }, desc: '读取失败', cls: 'bad', rank: '—', index: '—', tip: '运势接口返回格式不正确' },
      { status: 500, body: 'no', desc: '读取失败', cls: 'bad', rank: '—', index: '—', tip: '读取今日运势失败: 60s.viki.moe 返回 HTTP 500：' + BUILT_IN },
    ];
    const page = await openFun();
    for (const c of cases) {
      fortune = { status: c.status || 200, body: c.body };
      await page.evaluate(() => loadLuckFortune());
      await page.waitForFunction(() => document.querySelector('#fortuneDesc').textContent !== '读取中…');
      const got = await page.evaluate(() => ({
        desc: document.querySelector('#fortuneDesc').textContent,
        cls: ['good', 'bad'].filter((c) => document.querySelector('#fortuneDesc').classList.contains(c)).join(' '),
        rank: document.querySelector('#fortuneRank').textContent,
        index: document.querySelector('#fortuneIndex').textContent,
        tip: document.querySelector('#fortuneTip').textContent,
      }));
      const { body, status, ...want } = c;
      assert.deepEqual(got, want, JSON.stringify(body));
    }

    // Saving another address in the settings reloads the card from it.
    fortune = { status: 200, body: { luck_desc: '新地址', luck_rank: 5 } };
    const before = fortuneHits;
    await page.evaluate(() => go('settings'));
    await page.fill('#stLuck', BUILT_IN.replace('/v2/luck', '/other'));
    await page.click('#stLuckSave');
    await page.waitForFunction(() => document.querySelector('#fortuneDesc').textContent === '新地址');
    assert.equal(fortuneHits, before + 1);
    assert.equal(app.readConfig().luckAPI, BUILT_IN.replace('/v2/luck', '/other'));
    // The default again: the built-in address, asked at once.
    await page.click('#stLuckReset');
    await until(() => fortuneHits >= before + 2, 'the built-in address asked');
    assert.equal(fortuneHits, before + 2);
    assert.equal(app.readConfig().luckAPI, '');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('copying takes the fortune field as it reads at that moment', async () => {
    const page = await openFun({ date: new Date(2026, 0, 1, 12, 0) });
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/luck', async (route) => { await held; await route.continue(); });
    await page.evaluate(() => { loadLuckFortune(); });
    await page.waitForFunction(() => document.querySelector('#fortuneDesc').textContent === '读取中…');
    const line82 = '今日人品 82：' + (await page.evaluate(() => window.LUCK_TEXTS[81]));
    await page.click('#luckCopy');
    await waitToast(page, '已复制今日人品');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), line82 + '；今日运势：读取中…');

    fortune = { status: 200, body: { luck_desc: '中吉', luck_rank: 2 } };
    release();
    await page.waitForFunction(() => document.querySelector('#fortuneDesc').textContent === '中吉');
    await page.click('#luckCopy');
    await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), line82 + '；今日运势：中吉');

    // A card that left the page is not written into.
    await page.unroute('**/api/luck');
    const stale = await page.evaluate(async () => {
      const card = document.querySelector('#fortuneCard');
      const p = loadLuckFortune();
      const parent = card.parentNode;
      card.remove();
      await p;
      parent.appendChild(card);
      return card.querySelector('#fortuneDesc').textContent;
    });
    assert.equal(stale, '读取中…');
    await page.context().close();
  });

  test('the clicking game counts paws for fifteen seconds; start restarts it', async () => {
    const page = await openFun({ storage: { 'velmora.fun.tab': 'paw' } });
    // A paused clock: the clicks below take real time that must not count.
    // The page's clock runs from t0 until the pause, so the pause is set a
    // minute on: a slow machine can take more than a second between the
    // two, and a pause behind the clock is refused. No game timer exists
    // before the start, so the jump fires nothing.
    const t0 = Date.now();
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 60000);
    assert.equal(await text(page, '#pawHint'), '点击开始');
    await page.click('#pawStart');
    assert.equal(await text(page, '#pawScore'), '0');
    for (let i = 0; i < 3; i++) {
      assert.equal(await page.locator('#pawField .paw').count(), 1);
      await page.click('#pawField .paw');
    }
    assert.equal(await text(page, '#pawScore'), '3');
    assert.equal(await page.locator('#pawField .paw').count(), 1);
    const pos = await page.$eval('#pawField .paw', (p) => [parseFloat(p.style.left), parseFloat(p.style.top)]);
    assert.ok(pos[0] >= 8 && pos[0] <= 78 && pos[1] >= 10 && pos[1] <= 70, String(pos));
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#pawHint'), '14s');
    await page.clock.runFor(4000);
    assert.equal(await text(page, '#pawHint'), '10s');

    // Starting again mid-game: score 0 and a fresh fifteen seconds.
    await page.click('#pawStart');
    assert.equal(await text(page, '#pawScore'), '0');
    await page.click('#pawField .paw');
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#pawHint'), '14s');
    await page.clock.runFor(13000);
    assert.equal(await text(page, '#pawHint'), '1s');
    assert.equal(await page.locator('#pawField .paw').count(), 1);
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#pawHint'), '得分 1');
    assert.equal(await page.locator('#pawField .paw').count(), 0);
    await page.clock.runFor(3000);
    assert.equal(await text(page, '#pawHint'), '得分 1');
    await page.context().close();
  });

  describe('tic-tac-toe', () => {
    const cells = (page) => page.$$eval('#tttBoard .ttt-cell', (cs) => cs.map((c) => c.textContent).join(''));
    const cellsOf = (b) => b.map((c) => c || '.').join('');

    test('winner, draw and the computer\'s choice', async () => {
      const page = await shared.use();
      const got = await page.evaluate(() => {
        const B = (s) => s.split('').map((c) => (c === '.' ? '' : c));
        const winners = ['XXX......', '...OOO...', 'X..X..X..', '..O.O.O..', 'XOXXOOOXX', 'XO.......', 'XXXX..X..']
          .map((s) => ({ s, w: tttWinner(B(s)), line: tttLine(B(s)) }));
        const picks = ['X........', '....X....', 'OO.XX....', 'XX..O....', 'X.X.O....'].map((s) => {
          const b = B(s);
          const before = b.join(',');
          const r = tttMinimax(b, 'O', 0);
          return { s, index: r.index, untouched: b.join(',') === before };
        });
        return { winners, picks };
      });
      assert.deepEqual(got.winners, [
        { s: 'XXX......', w: 'X', line: [0, 1, 2] },
        { s: '...OOO...', w: 'O', line: [3, 4, 5] },
        { s: 'X..X..X..', w: 'X', line: [0, 3, 6] },
        { s: '..O.O.O..', w: 'O', line: [2, 4, 6] },
        { s: 'XOXXOOOXX', w: 'draw', line: null },
        { s: 'XO.......', w: null, line: null },
        // Row and column both full: the row comes first.
        { s: 'XXXX..X..', w: 'X', line: [0, 1, 2] },
      ]);
      assert.deepEqual(got.picks, [
        { s: 'X........', index: 4, untouched: true },   // corner: the centre
        { s: '....X....', index: 0, untouched: true },   // centre: the lowest corner
        { s: 'OO.XX....', index: 2, untouched: true },   // its own win before blocking
        { s: 'XX..O....', index: 2, untouched: true },   // blocks the row
        { s: 'X.X.O....', index: 1, untouched: true },
      ]);
    });

    test('a lost game and a draw update the stored tally; restart drops a waiting move', async () => {
      const page = await openFun({ storage: { 'velmora.fun.tab': 'ttt' } });
      assert.equal(await text(page, '#tttScore'), '胜 0 · 平 0 · 负 0');
      assert.equal(await text(page, '#tttStatus'), '你先手（X）');

      // Read at once, inside the computer's 220 ms.
      const thinking = await page.evaluate(() => {
        document.querySelector('#tttBoard .ttt-cell[data-i="0"]').click();
        return [document.querySelector('#tttStatus').textContent, document.querySelectorAll('#tttBoard .ttt-cell:disabled').length];
      });
      assert.deepEqual(thinking, ['电脑思考中…', 9]);
      await page.waitForFunction(() => document.querySelector('#tttStatus').textContent === '轮到你了（X）');
      assert.equal(await cells(page), 'XO');  // "O" in the centre
      assert.equal(await page.getAttribute('#tttBoard .ttt-cell[data-i="4"]', 'data-mark'), 'O');
      for (const i of [1, 3]) {
        await page.click('#tttBoard .ttt-cell[data-i="' + i + '"]');
        await page.waitForFunction(() => !TTT.lock);
      }
      assert.equal(await text(page, '#tttStatus'), '电脑赢了');
      assert.equal(await cellsOf(await page.evaluate(() => TTT.board)), 'XXOXO.O..');
      assert.deepEqual(await page.$$eval('#tttBoard .ttt-cell.win', (cs) => cs.map((c) => c.dataset.i)), ['2', '4', '6']);
      assert.equal(await page.locator('#tttBoard .ttt-cell:disabled').count(), 9);
      assert.equal(await text(page, '#tttScore'), '胜 0 · 平 0 · 负 1');

      await page.click('#tttRestart');
      assert.equal(await cells(page), '');
      assert.equal(await page.locator('#tttBoard .ttt-cell.win').count(), 0);
      for (const i of [0, 1, 6, 5, 8]) {
        await page.click('#tttBoard .ttt-cell[data-i="' + i + '"]');
        await page.waitForFunction(() => !TTT.lock);
      }
      assert.equal(await text(page, '#tttStatus'), '平局');
      assert.equal(await page.locator('#tttBoard .ttt-cell.win').count(), 0);
      assert.equal(await text(page, '#tttScore'), '胜 0 · 平 1 · 负 1');
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('velmora.ttt.score'))), { win: 0, draw: 1, lose: 1 });

      // Restart inside the computer's 220 ms: its move never lands. The
      // clock is moved past the move's time at once.
      await page.click('#tttRestart');
      await page.clock.install();
      await page.evaluate(() => {
        document.querySelector('#tttBoard .ttt-cell[data-i="0"]').click();
        if (!TTT.lock) throw new Error('the computer is not to move');
        document.querySelector('#tttRestart').click();
      });
      await page.clock.runFor(450);
      assert.equal(await cells(page), '');
      assert.equal(await text(page, '#tttStatus'), '你先手（X）');
      assert.equal(await page.locator('#tttBoard .ttt-cell:disabled').count(), 0);

      await page.reload();
      await page.waitForFunction(() => document.querySelector('#page-fun.on'));
      assert.equal(await text(page, '#tttScore'), '胜 0 · 平 1 · 负 1');
      await page.context().close();
    });

    test('a stored tally is read leniently', async () => {
      const cases = [
        ['{"win":"x","draw":2}', '胜 0 · 平 2 · 负 0'],
        ['{"win":3,"draw":1,"lose":4}', '胜 3 · 平 1 · 负 4'],
        ['[5,6,7]', '胜 0 · 平 0 · 负 0'],
        ['"win"', '胜 0 · 平 0 · 负 0'],
        ['not json', '胜 0 · 平 0 · 负 0'],
      ];
      for (const [stored, shown] of cases) {
        const page = await openFun({ storage: { 'velmora.fun.tab': 'ttt', 'velmora.ttt.score': stored } });
        assert.equal(await text(page, '#tttScore'), shown, stored);
        assert.deepEqual(page.errors, []);
        await page.context().close();
      }
    });
  });

  describe('gomoku', () => {
    // Board from rows of "." (empty), "b" (black) and "w" (white), placed at (x0, y0).
    const setup = (page, rows, x0 = 0, y0 = 0) => page.evaluate(([r, x, y]) => {
      const b = gEmpty();
      r.forEach((line, dy) => line.split('').forEach((c, dx) => { if (c !== '.') b[y + dy][x + dx] = c === 'b' ? 1 : 2; }));
      return b;
    }, [rows, x0, y0]);
    // The client position of board point (x, y) plus an offset in steps.
    const pointAt = (page, x, y, ox = 0, oy = 0) => page.$eval('#gomBoard', (c, [px, py, dx, dy]) => {
      const r = c.getBoundingClientRect();
      const step = 600 / 14;
      const scale = r.width / 660;
      return { x: r.left + (30 + (px + dx) * step) * scale, y: r.top + (30 + (py + dy) * step) * scale };
    }, [x, y, ox, oy]);
    const clickPoint = async (page, x, y, ox, oy) => {
      const p = await pointAt(page, x, y, ox, oy);
      await page.mouse.click(p.x, p.y);
    };
    // A click on a point and, at once, a click on a button.
    const clickThen = async (page, x, y, button) => {
      const p = await pointAt(page, x, y);
      await page.evaluate(([px, py, sel]) => {
        document.querySelector('#gomBoard').dispatchEvent(new MouseEvent('click', { clientX: px, clientY: py, bubbles: true }));
        document.querySelector(sel).click();
      }, [p.x, p.y, button]);
    };
    const stones = (page) => page.evaluate(() => GOM.moves.map((m) => [m.x, m.y, m.p]));

    test('win test, point values and candidates', async () => {
      const page = await shared.use();
      const win = async (rows, x, y, p, x0, y0) => page.evaluate(([b, px, py, pp]) => gWin(b, px, py, pp), [await setup(page, rows, x0, y0), x, y, p]);
      assert.equal(await win(['bbbbb'], 2, 0, 1), true);
      assert.equal(await win(['bbbbbb'], 5, 0, 1), true);  // longer than five
      assert.equal(await win(['bbbb.b'], 0, 0, 1), false);
      assert.equal(await win(['bbbbw'], 0, 0, 1), false);
      assert.equal(await win(['....b', '...b.', '..b..', '.b...', 'b....'], 3, 7, 1, 3, 3), true);  // the (1,-1) diagonal
      assert.equal(await win(['w....', '.w...', '..w..', '...w.', '....w'], 14, 14, 2, 10, 10), true);

      const score = async (rows, x, y, p, x0, y0) => page.evaluate(([b, px, py, pp]) => gScore(b, px, py, pp), [await setup(page, rows, x0, y0), x, y, p]);
      // Each case: the run along the row, and 30 for each of the three open directions.
      const cases = [
        ['an empty board', [], 7, 7, 1, 0, 0, 4 * 30],
        ['the corner: two ends closed, one direction closed both ways', [], 0, 0, 1, 0, 0, 3 * 4],
        ['open four', ['.bbb.'], 9, 7, 1, 5, 7, 1000000 + 90],
        ['four with one end blocked', ['wbbb.'], 9, 7, 1, 5, 7, 120000 + 90],
        ['four against the edge', ['bbb'], 3, 0, 1, 0, 0, 120000 + 3 * 4],
        ['open three', ['.bb..'], 8, 7, 1, 5, 7, 60000 + 90],
        ['the gap of two pairs makes five', ['bb.bb'], 7, 7, 1, 5, 7, 10000000 + 90],
        ['the same gap for white: shut in', ['bb.bb'], 7, 7, 2, 5, 7, 90],
      ];
      for (const [name, rows, x, y, p, x0, y0, want] of cases) assert.equal(await score(rows, x, y, p, x0, y0), want, name);

      const cands = await page.evaluate(async (b) => gCandidates(b).map((c) => [c.x, c.y]), await setup(page, ['b']));
      assert.deepEqual(cands, [[1, 0], [2, 0], [0, 1], [1, 1], [2, 1], [0, 2], [1, 2], [2, 2]]);
      // Two neighbours: each point once, the second stone adds only its far column.
      const two = await page.evaluate(async (b) => gCandidates(b).map((c) => [c.x, c.y]), await setup(page, ['bw'], 7, 7));
      assert.equal(two.length, 28);
      assert.deepEqual(two.slice(0, 3), [[5, 5], [6, 5], [7, 5]]);
      assert.deepEqual(two.slice(23), [[10, 5], [10, 6], [10, 7], [10, 8], [10, 9]]);
      assert.deepEqual(await page.evaluate(() => gCandidates(gEmpty())), [{ x: 7, y: 7 }]);
    });

    // Puts stones down as if played: [x, y, p] in order.
    const position = (page, list) => page.evaluate((l) => {
      gRestart();
      for (const [x, y, p] of l) { GOM.board[y][x] = p; GOM.moves.push({ x, y, p }); }
      gInfo();
      gDraw();
    }, list);
    const row = (y, x0, marks) => marks.split('').map((c, i) => [x0 + i, y, c === 'b' ? 1 : 2]);

    test('the computer: a win before a block, a block before anything else', async () => {
      const page = await shared.use();
      const pick = async (rows, x0, y0) => page.evaluate((b) => gAI(b), await setup(page, rows, x0, y0));
      // White four with one open end beside a black four: white completes five.
      assert.deepEqual(await pick(['bwwww.', '......', '.bbbb.'], 2, 10), { x: 7, y: 10 });
      // Black threatens five, white has nothing: the threat is blocked, also inside a gap.
      assert.deepEqual(await pick(['wbbbb.', '......', '..w...'], 2, 2), { x: 7, y: 2 });
      assert.deepEqual(await pick(['bb.bb', 'w...w'], 4, 4), { x: 6, y: 4 });
    });

    test('playing: the answer near the first stone, pointer rules, preview, the end of a game', async () => {
      const page = await openFun({ storage: { 'velmora.fun.tab': 'gomoku' } });
      assert.equal(await text(page, '#gomInfo'), '人机对战 · 15×15 · 第 1 手');
      // A click in the margin, beyond 0.52 step from the outer line, hits nothing.
      await clickPoint(page, 0, 5, -0.6, 0);
      await clickPoint(page, 5, 14, 0, 0.6);
      assert.deepEqual(await stones(page), []);
      // A click a little off a point plays there; a click while the computer
      // thinks is ignored (both at once, inside its 220 ms).
      const a = await pointAt(page, 3, 4, 0.3, -0.3);
      const b = await pointAt(page, 9, 9);
      const now = await page.evaluate(([p1, p2]) => {
        const c = document.querySelector('#gomBoard');
        const at = (p) => c.dispatchEvent(new MouseEvent('click', { clientX: p.x, clientY: p.y, bubbles: true }));
        at(p1);
        const status = document.querySelector('#gomStatus').textContent;
        const info = document.querySelector('#gomInfo').textContent;
        at(p2);
        return { moves: GOM.moves.map((m) => [m.x, m.y, m.p]), status, info };
      }, [a, b]);
      assert.deepEqual(now, { moves: [[3, 4, 1]], status: '电脑思考中…', info: '人机对战 · 15×15 · 第 2 手' });
      await page.waitForFunction(() => !GOM.lock);
      const s = await stones(page);
      assert.equal(s.length, 2);
      const [wx, wy, wp] = s[1];
      assert.equal(wp, 2);
      assert.ok(Math.abs(wx - 3) <= 2 && Math.abs(wy - 4) <= 2, String(s[1]));
      assert.equal(await text(page, '#gomStatus'), '轮到你了（黑）');
      assert.equal(await text(page, '#gomInfo'), '人机对战 · 15×15 · 第 3 手');

      // The preview follows the pointer over empty points and goes when it leaves.
      let p = await pointAt(page, 10, 10);
      await page.mouse.move(p.x, p.y);
      assert.deepEqual(await page.evaluate(() => GOM.hover), { x: 10, y: 10 });
      p = await pointAt(page, 3, 4);
      await page.mouse.move(p.x, p.y);
      assert.equal(await page.evaluate(() => GOM.hover), null);
      p = await pointAt(page, 10, 10);
      await page.mouse.move(p.x, p.y);
      await page.mouse.move(5, 5);
      assert.equal(await page.evaluate(() => GOM.hover), null);

      // The player's fifth stone wins; one take-back removes only it.
      await position(page, [...row(12, 3, 'bbbb'), ...row(0, 0, 'ww'), [5, 5, 2], [9, 9, 2]]);
      await clickPoint(page, 7, 12);
      assert.equal(await text(page, '#gomStatus'), '你赢了！');
      assert.equal(await text(page, '#gomInfo'), '人机对战 · 15×15 · 点「重新开始」再来一局');
      await clickPoint(page, 8, 8);
      assert.equal((await stones(page)).length, 9);
      await page.click('#gomUndo');
      assert.equal((await stones(page)).length, 8);
      assert.equal(await page.evaluate(() => GOM.board[12][7]), 0);
      assert.equal(await text(page, '#gomStatus'), '轮到你了（黑）');
      assert.equal(await text(page, '#gomInfo'), '人机对战 · 15×15 · 第 9 手');

      // White with an open four wins on its turn.
      await position(page, [...row(14, 0, 'wwww'), [10, 2, 1], [12, 6, 1], [2, 9, 1]]);
      await clickPoint(page, 13, 13);
      await page.waitForFunction(() => GOM.over);
      assert.deepEqual((await stones(page)).at(-1), [4, 14, 2]);
      assert.equal(await text(page, '#gomStatus'), '电脑赢了');
      // Taking back after a computer move removes its stone and the player's last.
      await page.click('#gomUndo');
      assert.equal((await stones(page)).length, 7);
      assert.equal(await page.evaluate(() => [GOM.over, GOM.turn, GOM.board[13][13]]).then((x) => x.join()), 'false,1,0');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });

    test('a waiting computer move belongs to its generation', async () => {
      const page = await openFun({ storage: { 'velmora.fun.tab': 'gomoku' } });
      // Take-back with only the player's first stone while the computer thinks: ignored.
      // (Both clicks in one go, well inside the computer's 220 ms.)
      await clickThen(page, 7, 7, '#gomUndo');
      assert.deepEqual(await stones(page), [[7, 7, 1]]);
      await page.waitForFunction(() => !GOM.lock);
      assert.equal((await stones(page)).length, 2);
      await page.click('#gomUndo');
      assert.deepEqual(await stones(page), []);
      assert.equal(await text(page, '#gomStatus'), '轮到你了（黑）');

      // Restart while the computer thinks: the move never lands. The clock
      // is moved past the move's time at once.
      await page.clock.install();
      await clickThen(page, 7, 7, '#gomRestart');
      await page.clock.runFor(450);
      assert.deepEqual(await stones(page), []);
      assert.equal(await text(page, '#gomStatus'), '你先手（黑）');
      assert.equal(await text(page, '#gomInfo'), '人机对战 · 15×15 · 第 1 手');
      await clickPoint(page, 6, 6);
      await page.waitForFunction(() => !GOM.lock);
      assert.equal((await stones(page)).length, 2);
      await page.context().close();
    });
  });
});
