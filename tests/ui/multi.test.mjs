// The multiplayer page's room pane and the fun page's server-status tab,
// against the real launcher. The room pane's tool routes are played by a
// stand-in in the test (page.route), since this build carries no tool; the
// status tab asks the real /api/mcstatus, which asks a stand-in status
// service on 127.0.0.1.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { idle, keepPage, newContext, nextTask, requestsSent, startBrowser, startLauncher, toasts, until, waitToast } from './harness.mjs';
import { startUpstream } from './upstream.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FULL_CODE = 'U/ABCD-EFGH-2345-WXYZ';
const CREDITS = { name: '陶瓦联机', nameEn: 'Terracotta', version: 'v0.4.2', project: 'https://github.com/burningtnt/Terracotta', author: 'burningtnt 及贡献者', license: 'AGPL-3.0-or-later（附例外条款）' };

// A stand-in for the tool's routes: it records every request and answers
// from its own state; `hold` makes one route wait until released.
function fakeTool() {
  const tool = {
    running: false, port: 0, state: null, player: 'Steve', upstream: CREDITS, stateError: '',
    log: [], holds: {}, fail: {},
    hold(path) {
      let release;
      const p = new Promise((r) => { release = r; });
      tool.holds[path] = p;
      return () => { delete tool.holds[path]; release(); };
    },
    posts() { return tool.log.filter((e) => e.method === 'POST').map((e) => e.path); },
  };
  tool.handle = async (route) => {
    const req = route.request();
    const path = new URL(req.url()).pathname;
    let body = null;
    try { body = req.postDataJSON(); } catch { body = req.postData(); }
    tool.log.push({ method: req.method(), path, body });
    if (tool.holds[path]) await tool.holds[path];
    const reply = (status, json) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(json) }).catch(() => {});
    if (tool.fail[path]) return reply(400, { ok: false, error: tool.fail[path] });
    switch (path) {
      case '/api/terracotta': {
        const r = { ok: true, running: tool.running, port: tool.port, upstream: tool.upstream, player: tool.player };
        if (tool.running && tool.state) r.state = tool.state;
        if (tool.running && tool.stateError) r.stateError = tool.stateError;
        return reply(200, r);
      }
      case '/api/terracotta/start':
        tool.running = true;
        tool.port = 4567;
        tool.state = { state: 'waiting', index: 0, room: '', url: '', type: 0, difficulty: '', profiles: [], profile_index: 0 };
        return reply(200, { ok: true, port: 4567 });
      case '/api/terracotta/join':
        tool.state = { ...tool.state, state: 'guest-ok', room: body.room, url: '127.0.0.1:61234' };
        return reply(200, { ok: true });
      case '/api/terracotta/host':
        tool.state = { ...tool.state, state: 'host-ok', room: 'U/HOST-ROOM-CODE-0001' };
        return reply(200, { ok: true });
      case '/api/terracotta/reset':
        tool.state = { ...tool.state, state: 'waiting', room: '', url: '' };
        return reply(200, { ok: true });
      default:
        return reply(404, { ok: false, error: 'no route' });
    }
  };
  return tool;
}

describe('multiplayer room pane', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher();
    browser = await startBrowser();
  });
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  // A fresh page on the room pane with its own stand-in tool; with `clock`
  // every timer of the page runs on a clock the test can move.
  async function openRoom(tool = fakeTool(), { clock = false } = {}) {
    const context = await newContext(browser);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    if (clock) await page.clock.install();
    page.tool = tool;
    await page.route(/\/api\/terracotta(\/|\?|$)/, (route) => page.tool.handle(route));
    await page.goto(app.base + '/#multi');
    await page.waitForFunction(() => typeof S === 'object' && S.booted);
    await page.waitForSelector('#tcState');
    await page.waitForFunction(() => TC.info !== null);
    return page;
  }

  // The cases that need no clock of their own share one page: each gets the
  // pane drawn again, fields empty, against its own stand-in tool, once the
  // last case's requests have settled.
  const shared = keepPage(() => openRoom());
  afterEach((t) => shared.release(t));
  async function roomFor(tool = fakeTool()) {
    const page = await shared.use();
    await page.evaluate(() => stopTCPoll());
    await idle(page, '/api/terracotta');
    page.tool = tool;
    await page.evaluate(() => { TC.info = null; MP.tab = 'join'; renderMultiPane(); });
    await page.waitForSelector('#page-multi.on #tcState');
    await page.waitForFunction(() => TC.info !== null);
    return page;
  }
  const boxText = (page) => page.textContent('#tcState');
  const boxClass = (page) => page.getAttribute('#tcState', 'class');

  test('the pane: texts, credit line, licence viewer, source link and the way to the server pane', async () => {
    const page = await roomFor();
    assert.equal(await page.textContent('#pageSub'), '联机开黑，或者直接开一个自己的服务器');
    assert.equal(await page.getAttribute('#tcRoom', 'placeholder'), 'U/XXXX-XXXX-XXXX-XXXX');
    assert.equal(await page.getAttribute('#tcRoom', 'spellcheck'), 'false');
    assert.equal(await page.getAttribute('#tcRoom', 'autocomplete'), 'off');
    assert.equal(await page.getAttribute('#tcPlayer', 'placeholder'), '房间里显示的名字');
    assert.deepEqual(await page.$$eval('#mpPane .btn', (bs) => bs.map((b) => b.textContent)), ['创建房间', '加入房间', '断开', '去开服 →']);
    assert.equal(await page.textContent('.tc-credit'),
      '联机内核：陶瓦联机（Terracotta）v0.4.2 · 作者 burningtnt 及贡献者 · AGPL-3.0-or-later（含例外条款） · 原项目地址 · 许可全文');
    assert.equal(await page.textContent('.tc-credit b'), '陶瓦联机（Terracotta）v0.4.2');

    await page.route('**/api/openurl*', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: '{"ok":false,"error":"no browser"}' }));
    const open = page.waitForRequest('**/api/openurl*');
    await page.click('#tcSource');
    assert.equal(new URL((await open).url()).searchParams.get('url'), 'https://github.com/burningtnt/Terracotta');
    await idle(page, '/api/openurl');
    assert.deepEqual((await toasts(page)).filter((t) => t.kind === 'err'), [], 'a failed open is not shown');
    assert.equal(new URL(page.url()).hash, '#multi', 'the link does not navigate');

    await page.click('#tcLicense');
    await page.waitForFunction(() => /GNU AFFERO GENERAL PUBLIC LICENSE/.test(document.querySelector('#modalBody .lic-text').textContent));
    assert.equal(await page.textContent('#modalTitle'), '许可全文 · 陶瓦联机（Terracotta）');
    await page.evaluate(() => closeModal());

    await page.click('#tcGoHost');
    await page.waitForSelector('#srvList');
    assert.equal(await page.evaluate(() => MP.tab), 'host');
    assert.equal(await page.getAttribute('#mpTabs [data-tab=host]', 'class'), 'card mp-tab on');
    assert.deepEqual(page.errors, []);
    await page.unroute('**/api/openurl*');
  });

  test('joining with a full code asks the status, starts the tool, then joins; the box shows the address', async () => {
    const page = await roomFor();
    const tool = page.tool;
    await page.fill('#tcPlayer', '  Alex ');
    await page.fill('#tcRoom', FULL_CODE);
    const release = tool.hold('/api/terracotta/start');
    const from = tool.log.length;
    await page.click('#tcJoin');
    await page.waitForFunction(() => document.querySelector('#tcJoin').textContent === '准备中…');
    assert.equal(await page.isDisabled('#tcJoin'), true);
    release();
    await page.waitForFunction(() => document.querySelector('#tcJoin').textContent === '加入房间' && !document.querySelector('#tcJoin').disabled);
    const after = tool.log.slice(from);
    const firstPost = after.findIndex((e) => e.method === 'POST');
    assert.ok(firstPost > 0 && after.slice(0, firstPost).some((e) => e.path === '/api/terracotta'), 'the status is asked before the start');
    assert.deepEqual(tool.posts(), ['/api/terracotta/start', '/api/terracotta/join']);
    assert.deepEqual(after.find((e) => e.path === '/api/terracotta/join').body, { room: FULL_CODE, player: 'Alex' });
    // The poll after the join draws the new state at once.
    assert.equal(await boxClass(page), 'tc-state ok');
    assert.equal(await page.textContent('#tcState .tc-line'), '已连上房间 ' + FULL_CODE + '，进游戏「直接连接」：');
    assert.equal(await page.textContent('#tcState .tc-code .mono'), '127.0.0.1:61234');

    // With the tool running, a second join goes straight to the join route.
    await page.click('#tcJoin');
    await page.waitForFunction(() => !document.querySelector('#tcJoin').disabled);
    assert.deepEqual(tool.posts(), ['/api/terracotta/start', '/api/terracotta/join', '/api/terracotta/join']);
    assert.deepEqual(page.errors, []);
  });

  test('a missing or incomplete room code is refused without any request', async () => {
    const page = await roomFor();
    await page.evaluate(() => stopTCPoll());
    await idle(page, '/api/terracotta');
    const cases = [
      ['', '先填房间码（形如 U/XXXX-XXXX-XXXX-XXXX）'],
      ['U/ABCD-EFGH-IJKL', '房间码看起来不完整，应该是 U/ 加 4 组 4 位字符'],
      ['U/ABCD-EFGH-IJKL-MNO', '房间码看起来不完整，应该是 U/ 加 4 组 4 位字符'],
      ['ABCD-EFGH-IJKL-MNOP', '房间码看起来不完整，应该是 U/ 加 4 组 4 位字符'],
    ];
    for (const [code, msg] of cases) {
      const from = page.tool.log.length;
      const sent = await requestsSent(page, '/api/terracotta', { under: true });
      await page.fill('#tcRoom', code);
      await page.click('#tcJoin');
      await waitToast(page, msg);
      await nextTask(page);
      assert.equal(await requestsSent(page, '/api/terracotta', { under: true }), sent, code);
      assert.deepEqual(page.tool.log.slice(from), [], code);
      assert.equal(await page.textContent('#tcJoin'), '加入房间');
    }
  });

  test('a room code typed in lower case with blanks around it is shown trimmed and in upper case', async () => {
    const page = await roomFor();
    await page.locator('#tcRoom').pressSequentially('  u/abcd-efgh ');
    assert.equal(await page.inputValue('#tcRoom'), 'U/ABCD-EFGH');
    await page.fill('#tcRoom', ' u/abcd-efgh-2345-wxyz  ');
    assert.equal(await page.inputValue('#tcRoom'), FULL_CODE);
  });

  test('while a room action runs, another click does nothing; the host sends the room field as it is', async () => {
    const tool = fakeTool();
    tool.running = true;
    tool.port = 4567;
    tool.state = { state: 'waiting', room: '', url: '', type: 0, difficulty: '' };
    const page = await roomFor(tool);
    await page.waitForFunction(() => document.querySelector('#tcPlayer').value === 'Steve');
    const actions = () => Promise.all(['/api/terracotta/host', '/api/terracotta/join'].map((p) => requestsSent(page, p)));
    const [hosts, joins] = await actions();
    const release = tool.hold('/api/terracotta/host');
    await page.click('#tcHost');
    await page.waitForFunction(() => document.querySelector('#tcHost').disabled);
    await page.fill('#tcRoom', FULL_CODE);
    await page.click('#tcJoin');
    await page.evaluate(() => { tcRun('host'); });
    await nextTask(page);
    assert.equal(await page.isDisabled('#tcJoin'), false, 'only the clicked button is disabled');
    assert.deepEqual(await actions(), [hosts + 1, joins], 'one host, no join sent');
    release();
    await page.waitForFunction(() => !TC.busy);
    assert.deepEqual(tool.posts(), ['/api/terracotta/host']);
    assert.deepEqual(tool.log.find((e) => e.path === '/api/terracotta/host').body, { room: '', player: 'Steve' });
    assert.equal(await page.textContent('#tcHost'), '创建房间');
    assert.equal(await boxClass(page), 'tc-state ok');
    assert.match(await boxText(page), /^房间已开，把房间码发给朋友：U\/HOST-ROOM-CODE-0001复制你保持游戏开着就行；关掉游戏或点「断开」房间就没了。$/);
  });

  test('failed room actions show the route message and give the button back', async () => {
    const tool = fakeTool();
    tool.fail['/api/terracotta/start'] = '陶瓦联机启动超时（30 秒内没有就绪），可稍后重试';
    const page = await roomFor(tool);
    await page.click('#tcHost');
    await waitToast(page, '陶瓦联机启动超时（30 秒内没有就绪），可稍后重试');
    await page.waitForFunction(() => !TC.busy);
    assert.equal(await page.textContent('#tcHost'), '创建房间');
    assert.equal(await page.isDisabled('#tcHost'), false);
    assert.deepEqual(tool.posts(), ['/api/terracotta/start'], 'no host after a failed start');

    delete tool.fail['/api/terracotta/start'];
    await page.evaluate(() => stopTCPoll());
    tool.fail['/api/terracotta/reset'] = '上游返回 500：busy';
    await page.click('#tcReset');
    await waitToast(page, '上游返回 500：busy');
    delete tool.fail['/api/terracotta/reset'];
    const from = tool.log.length;
    await page.click('#tcReset');
    await waitToast(page, '已断开');
    await until(() => tool.log.slice(from).some((e) => e.path === '/api/terracotta'), 'a poll after the reset');
    const after = tool.log.slice(from).map((e) => e.path);
    assert.deepEqual(after.slice(0, 2), ['/api/terracotta/reset', '/api/terracotta'], 'a reset polls at once');
  });

  test('the state box for each reply of the tool', async () => {
    const tool = fakeTool();
    const page = await roomFor(tool);
    await page.evaluate(() => stopTCPoll());
    const st = (state, more = {}) => ({ state, index: 0, room: 'U/ROOM-AAAA-BBBB-CCCC', url: '', type: 0, difficulty: '', ...more });
    const cases = [
      { running: false, cls: 'tc-state idle',
        text: '联机内核未启动 · 点「创建房间」或「加入房间」时会自动拉起内核文件：VELMORA/tools/terracotta/terracotta.exe（随启动器分发，版本 v0.4.2）' },
      { running: false, upstream: { ...CREDITS, version: 'v0.5.0' }, cls: 'tc-state idle', chip: 'v0.5.0',
        text: '联机内核未启动 · 点「创建房间」或「加入房间」时会自动拉起内核文件：VELMORA/tools/terracotta/terracotta.exe（随启动器分发，版本 v0.5.0）' },
      { state: null, cls: 'tc-state idle lit', text: '内核已就绪（端口 4567），等待操作…' },
      { state: null, stateError: 'Get "http://127.0.0.1:4567/state": timeout', cls: 'tc-state idle lit', text: '内核已就绪（端口 4567），等待操作…' },
      { state: st('waiting'), cls: 'tc-state idle lit', text: '空闲 · 内核端口 4567主机请先让游戏「对局域网开放」，再点「创建房间」。' },
      { state: st('host-scanning'), cls: 'tc-state wait',
        text: '正在扫描局域网世界…这一步最多等十几秒。如果一直停在这里，通常是游戏里还没「对局域网开放」，或者已经有别的程序占着。' },
      { state: st('host-starting'), cls: 'tc-state wait', text: '房间创建中…（U/ROOM-AAAA-BBBB-CCCC）' },
      { state: st('guest-connecting'), cls: 'tc-state wait', text: '正在连接房间 U/ROOM-AAAA-BBBB-CCCC…' },
      { state: st('guest-starting'), cls: 'tc-state wait', text: '正在穿透（难度 …）…第一次连一般要 5~30 秒。' },
      { state: st('guest-starting', { difficulty: 'EASY' }), cls: 'tc-state wait', text: '正在穿透（难度 EASY）…第一次连一般要 5~30 秒。' },
      { state: st('guest-ok'), cls: 'tc-state ok',
        text: '已连上房间 U/ROOM-AAAA-BBBB-CCCC，进游戏「直接连接」：127.0.0.1复制地址复制并启动游戏建议先复制地址再启动，进游戏在「多人游戏 → 直接连接」里粘贴。' },
      { state: st('exception', { type: 0 }), cls: 'tc-state err', text: '主机：游戏里的「对局域网开放」没开，或者刚关掉了点「断开」回到空闲，再试一次。' },
      { state: st('exception', { type: 4 }), cls: 'tc-state err', text: '访客：房间通了但游戏端口拒绝，让主机重新开放局域网点「断开」回到空闲，再试一次。' },
      { state: st('exception', { type: 5 }), cls: 'tc-state err', text: '协议不匹配：双方启动器版本可能不一致点「断开」回到空闲，再试一次。' },
      { state: st('exception', { type: 7 }), cls: 'tc-state err', text: '联机出错了（类型 7）点「断开」回到空闲，再试一次。' },
      { state: st('host-lost'), cls: 'tc-state idle', text: '状态：host-lost' },
      { state: st('host-starting', { room: '<img src=x onerror="window.pwned=1">' }), cls: 'tc-state wait', text: '房间创建中…（<img src=x onerror="window.pwned=1">）' },
    ];
    for (const c of cases) {
      tool.running = c.running !== false;
      tool.port = tool.running ? 4567 : 0;
      tool.state = c.state || null;
      tool.stateError = c.stateError || '';
      tool.upstream = c.upstream || CREDITS;
      await page.evaluate(() => tcPoll());
      const label = JSON.stringify(c.state ? c.state.state + ' ' + c.state.type : c);
      assert.equal(await boxText(page), c.text, label);
      assert.equal(await boxClass(page), c.cls, label);
      assert.equal(await page.textContent('#tcVer'), c.chip || 'v0.4.2', label);
    }
    assert.equal(await page.$('#tcState img'), null, 'values from the reply are text');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });

  test('copy buttons, and copy-and-launch picking the pinned Java instance', async () => {
    const tool = fakeTool();
    tool.running = true;
    tool.port = 4567;
    tool.state = { state: 'host-ok', room: 'U/COPY-ME00-0000-0001', url: '', type: 0 };
    const page = await roomFor(tool);
    await page.evaluate(() => stopTCPoll());
    await page.click('#tcState [data-copy=room]');
    await waitToast(page, '房间码已复制');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'U/COPY-ME00-0000-0001');

    tool.state = { state: 'guest-ok', room: 'U/COPY-ME00-0000-0001', url: '127.0.0.1:50505', type: 0 };
    await page.evaluate(() => tcPoll());
    await page.click('#tcState [data-copy=url]');
    await waitToast(page, '地址已复制');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.0.0.1:50505');

    // No Java instance at all: only a Bedrock one.
    await page.evaluate(() => {
      window.launched = [];
      window.launchInstance = (id) => { window.launched.push(id); };
      S.boot.instances = [{ id: 'be', name: 'Bedrock', edition: 'bedrock', pinned: true }];
    });
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.click('#tcState [data-copy=launch]');
    await waitToast(page, '地址已复制，但没有可启动的 Java 实例');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.0.0.1:50505');
    assert.deepEqual(await page.evaluate(() => window.launched), []);

    const cases = [
      { list: [{ id: 'be', name: 'Bedrock', edition: 'bedrock', pinned: true }, { id: 'a', name: 'A' }, { id: 'b', name: 'B', pinned: true }], want: ['b', 'B'] },
      { list: [{ id: 'be', name: 'Bedrock', edition: 'bedrock' }, { id: 'a', name: 'A' }, { id: 'b', name: 'B' }], want: ['a', 'A'] },
    ];
    for (const c of cases) {
      await page.evaluate((list) => { window.launched = []; S.boot.instances = list; }, c.list);
      await page.click('#tcState [data-copy=launch]');
      await waitToast(page, '地址已复制，正在启动 ' + c.want[1]);
      assert.deepEqual(await page.evaluate(() => window.launched), [c.want[0]]);
    }

    await page.evaluate(() => { window.copyText = async () => false; });
    await page.click('#tcState [data-copy=url]');
    await waitToast(page, '复制失败，请手动选中复制');
  });

  test("against the launcher's own routes: this build carries no tool, so the pane says so and offers no room action", async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    const sent = [];
    page.on('request', (r) => { if (/\/api\/terracotta\/./.test(r.url())) sent.push(new URL(r.url()).pathname); });
    try {
      await page.goto(app.base + '/#multi');
      await page.waitForFunction(() => typeof TC === 'object' && TC.info !== null);
      assert.equal(await boxText(page),
        '这个版本的启动器没有附带陶瓦联机，不能创建或加入房间陶瓦联机只有 Windows 版；想和朋友一起玩，可以点下面的「去开服」开一个自己的服务器。');
      assert.doesNotMatch(await page.textContent('#page-multi'), /terracotta\.exe|自动拉起/);
      assert.deepEqual(await page.$$eval('#tcHost, #tcJoin, #tcReset', (bs) => bs.map((b) => b.disabled)), [true, true, true]);
      assert.equal(await page.inputValue('#tcPlayer'), '', 'no account, no name');
      // Even a call past the disabled buttons starts nothing.
      await page.evaluate(() => tcRun('host'));
      await page.evaluate(() => TC.timer && tcPoll());
      assert.deepEqual(sent, []);
      // The way to a server of one's own stays.
      await page.click('#tcGoHost');
      await page.waitForSelector('#srvList');
    } finally {
      await context.close();
    }
  });

  test('the poll fills an emptied player field, and runs only while the room tab is shown', async () => {
    const tool = fakeTool();
    tool.running = true;
    tool.port = 4567;
    tool.player = 'Alex';
    // A poll that was not stopped shows at once when the clock moves past it.
    const page = await openRoom(tool, { clock: true });
    const gets = () => tool.log.filter((e) => e.path === '/api/terracotta').length;
    const asked = () => requestsSent(page, '/api/terracotta');
    try {
      await page.waitForFunction(() => document.querySelector('#tcPlayer').value === 'Alex');
      await page.fill('#tcPlayer', 'Bob');
      let n = gets();
      while (gets() < n + 2) await sleep(50);
      assert.equal(await page.inputValue('#tcPlayer'), 'Bob', 'a name typed by the user stays');
      await page.fill('#tcPlayer', '');
      await page.waitForFunction(() => document.querySelector('#tcPlayer').value === 'Alex');

      // Another page: no more polls.
      await page.fill('#tcRoom', 'U/STAL-E000-0000-0000');
      await page.evaluate(() => go('home'));
      await page.waitForFunction(() => TC.timer === null);
      await idle(page, '/api/terracotta');
      n = await asked();
      await page.clock.runFor(3000);
      assert.equal(await asked(), n, 'no poll while another page is shown');
      assert.equal(await page.evaluate(() => TC.timer), null);

      // Back: the room pane again, with empty fields until the poll fills the name.
      const release = tool.hold('/api/terracotta');
      await page.evaluate(() => go('multi'));
      await page.waitForSelector('#page-multi.on #tcState');
      assert.equal(await page.inputValue('#tcRoom'), '');
      assert.equal(await page.inputValue('#tcPlayer'), '');
      release();
      await page.waitForFunction(() => document.querySelector('#tcPlayer').value === 'Alex');
      n = gets();
      while (gets() < n + 2) await sleep(50);

      // The server tab stops the room poll; the page comes back on that tab.
      await page.click('#mpTabs [data-tab=host]');
      await page.waitForFunction(() => TC.timer === null);
      await idle(page, '/api/terracotta');
      n = await asked();
      await page.evaluate(() => go('home'));
      await page.evaluate(() => go('multi'));
      await page.waitForSelector('#page-multi.on #srvList');
      await page.clock.runFor(2800);
      assert.equal(await asked(), n, 'no room poll on the server tab');
      assert.equal(await page.$('#tcState'), null);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});

describe('server-status tab', () => {
  let up;
  let app;
  let browser;
  // The stand-in status service: answers by address; records what it was asked.
  const replies = {};
  const asked = [];
  let gate = null;
  before(async () => {
    const answer = (edition) => async (req, res) => {
      const server = new URL(req.url, 'http://x').searchParams.get('server');
      asked.push({ edition, server });
      if (gate) await gate;
      const r = replies[server] || { status: 200, body: { online: true, ip: '203.0.113.9', port: 25565, players: 1, max_players: 10, motd_html: 'hi', motd_clean: 'hi' } };
      res.writeHead(r.status || 200, { 'Content-Type': 'application/json' });
      res.end(typeof r.body === 'string' ? r.body : JSON.stringify(r.body));
    };
    up = await startUpstream({
      'status/api/v1/game/minecraft/serverstatus': answer('java'),
      'status/api/v1/game/minecraft/bedrockstatus': answer('bedrock'),
    });
    app = await startLauncher({ env: up.env });
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  async function openStatus(storage = {}) {
    const context = await newContext(browser);
    await context.addInitScript((items) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, { 'velmora.fun.tab': 'server', ...storage });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.goto(app.base + '/#fun');
    await page.waitForFunction(() => typeof FUN === 'object' && FUN.inited);
    await page.waitForSelector('#fun-server:not([hidden]) #mcsAddr');
    return page;
  }
  const settle = (page) => page.waitForFunction(() => !MCSTAT.busy);
  async function lookup(page, addr) {
    await settle(page);
    await page.fill('#mcsAddr', addr);
    await page.click('#mcsGo');
    await settle(page);
  }
  const recent = (page) => page.$$eval('#mcsRecent .mcs-chip', (cs) => cs.map((c) => c.textContent));
  const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('velmora.mcstat.recent')));

  test('the tab before a lookup, the stored edition, and switching edition', async () => {
    const page = await openStatus({ 'velmora.mcstat.ed': 'bedrock' });
    try {
      assert.match(await page.textContent('#fun-server'), /^服务器状态查询Java 版 \/ 基岩版都支持Java 版基岩版查询/);
      assert.equal(await page.textContent('#mcsBox'), '填个地址查查看：在线人数、版本、MOTD、延迟都能看到（基岩版还能看游戏模式）。');
      assert.equal(await page.textContent('.mcs-note'), '基岩版默认端口 19132、Java 版 25565，不写端口也能查；查不到通常是服务器离线、地址写错，或者对方不允许被查询。');
      assert.equal(await page.isHidden('#mcsRecent'), true);
      assert.equal(await page.getAttribute('#mcsAddr', 'placeholder'), '服务器地址，例如 play.cubecraft.net 或 1.2.3.4:19132');
      assert.equal(await page.textContent('#mcsEd .on'), '基岩版');

      // An empty field: no lookup when switching, the edition is stored.
      await page.click('#mcsEd [data-ed=java]');
      assert.equal(await page.getAttribute('#mcsAddr', 'placeholder'), '服务器地址，例如 mc.hypixel.net 或 1.2.3.4:25565');
      assert.equal(await page.evaluate(() => localStorage.getItem('velmora.mcstat.ed')), 'java');
      assert.equal(await page.textContent('#mcsBox'), '填个地址查查看：在线人数、版本、MOTD、延迟都能看到（基岩版还能看游戏模式）。');

      // With an address the lookup is repeated for the other edition.
      await lookup(page, 'switch.example:19132');
      const n = asked.length;
      await page.click('#mcsEd [data-ed=bedrock]');
      await page.waitForFunction(() => document.querySelector('#mcsBox .mcs-tag:last-child') && document.querySelector('#mcsBox .mcs-title').textContent.includes('基岩版'));
      assert.deepEqual(asked.slice(n), [{ edition: 'bedrock', server: 'switch.example:19132' }]);
      assert.equal(await page.textContent('#mcsBox .mcs-tile'), '基岩');

      // Empty address: the field is focused and nothing is asked.
      await page.fill('#mcsAddr', '   ');
      const m = asked.length;
      await page.press('#mcsAddr', 'Enter');
      await waitToast(page, '先填一个服务器地址');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'mcsAddr');
      assert.equal(asked.length, m);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('recent lookups: newest first, unique, at most six, chips look up again; a damaged list reads as empty', async () => {
    const page = await openStatus({ 'velmora.mcstat.recent': '{not json' });
    try {
      assert.equal(await page.isHidden('#mcsRecent'), true);
      const addrs = ['r1.example', 'r2.example', 'r3.example', 'r4.example', 'r5.example', 'r6.example'];
      for (const a of addrs) await lookup(page, a);
      assert.deepEqual(await recent(page), ['r6.exampleJava', 'r5.exampleJava', 'r4.exampleJava', 'r3.exampleJava', 'r2.exampleJava', 'r1.exampleJava']);
      assert.match(await page.textContent('#mcsRecent'), /^最近查过/);
      // Again the first one: the order stays.
      await lookup(page, 'r6.example');
      assert.deepEqual((await stored(page)).map((e) => e.addr), ['r6.example', 'r5.example', 'r4.example', 'r3.example', 'r2.example', 'r1.example']);
      // A seventh address drops the oldest.
      await lookup(page, '  r7.example ');
      assert.deepEqual(await stored(page), [
        { addr: 'r7.example', ed: 'java' }, { addr: 'r6.example', ed: 'java' }, { addr: 'r5.example', ed: 'java' },
        { addr: 'r4.example', ed: 'java' }, { addr: 'r3.example', ed: 'java' }, { addr: 'r2.example', ed: 'java' }]);
    } finally {
      await page.context().close();
    }

    // Stored entries: one without an edition counts as Java; a chip brings its
    // edition back and looks its address up.
    const page2 = await openStatus({
      'velmora.mcstat.ed': 'java',
      'velmora.mcstat.recent': JSON.stringify([{ addr: 'old.example' }, { addr: 'be.example', ed: 'bedrock' }]),
    });
    try {
      assert.deepEqual(await recent(page2), ['old.exampleJava', 'be.example基岩']);
      const n = asked.length;
      await page2.click('#mcsRecent .mcs-chip:nth-of-type(2)');
      await page2.waitForFunction(() => document.querySelector('#mcsBox .mcs-result'));
      assert.deepEqual(asked.slice(n), [{ edition: 'bedrock', server: 'be.example' }]);
      assert.equal(await page2.inputValue('#mcsAddr'), 'be.example');
      assert.equal(await page2.evaluate(() => localStorage.getItem('velmora.mcstat.ed')), 'bedrock');
      assert.equal(await page2.textContent('#mcsEd .on'), '基岩版');
      assert.deepEqual(await stored(page2), [{ addr: 'be.example', ed: 'bedrock' }, { addr: 'old.example' }]);
    } finally {
      await page2.context().close();
    }
  });

  test('the result card: icon, title, cells and the colour codes of the version', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    replies['full.example'] = { body: {
      online: true, ip: '203.0.113.5', port: 25570, version: '§6Paper §l1.21', protocol: 767, players: 12, max_players: 0,
      motd_html: 'Welcome', motd_clean: 'Welcome', latency_ms: 48, favicon_url: png,
    } };
    replies['bare.example'] = { body: { online: true, ip: '', port: 0, version: 'Velocity 3.3', protocol: 0, players: 0, max_players: 20, motd_html: '', motd_clean: '', latency_ms: 0, favicon_url: 'https://icons.example/full.png' } };
    replies['be.game'] = { body: { online: true, ip: '198.51.100.2', port: 0, port_v4: 19133, version: '1.21.2', protocol: 0, players: 3, max_players: 30, motd_html: 'Bedrock', motd_clean: 'Bedrock', sub_motd_clean: '  Second line ', gamemode: 'Survival' } };
    const page = await openStatus();
    try {
      await lookup(page, 'full.example');
      assert.equal(await page.getAttribute('#mcsBox', 'class'), 'mcs-box online');
      assert.equal(await page.getAttribute('#mcsBox img.mcs-icon', 'src'), png);
      assert.equal(await page.textContent('.mcs-title'), 'full.example在线Java 版');
      assert.equal(await page.getAttribute('.mcs-dot', 'class'), 'mcs-dot on');
      const cells = await page.$$eval('.mcs-cell', (cs) => cs.map((c) => c.textContent));
      assert.deepEqual(cells, ['版本Paper 1.21 协议 767', '地址203.0.113.5:25570', '在线12 / ?', '延迟48 ms']);
      const ver = await page.$$eval('.mcs-cell:first-child span[style]', (ss) => ss.map((s) => [s.textContent, s.getAttribute('style')]));
      assert.deepEqual(ver, [['Paper ', 'color:#ffaa00;'], ['1.21', 'color:#ffaa00;font-weight:700;']]);

      await lookup(page, 'bare.example');
      assert.equal(await page.$('#mcsBox img'), null, 'a web address is not shown as the icon');
      assert.equal(await page.textContent('#mcsBox .mcs-tile'), 'Java');
      assert.deepEqual(await page.$$eval('.mcs-cell', (cs) => cs.map((c) => c.textContent)), ['版本Velocity 3.3', '在线0 / 20']);
      assert.equal(await page.textContent('.mcs-motd'), '（服务器没给 MOTD）');
      assert.ok(await page.$('.mcs-motd .mcs-dim'), 'a missing message is the dimmed line');

      await page.click('#mcsEd [data-ed=bedrock]');
      await lookup(page, 'be.game');
      assert.equal(await page.textContent('.mcs-title'), 'be.game在线基岩版');
      assert.equal(await page.textContent('.mcs-sub'), 'Second line');
      assert.deepEqual(await page.$$eval('.mcs-cell', (cs) => cs.map((c) => c.textContent)),
        ['版本1.21.2', '地址198.51.100.2:19133', '在线3 / 30', '模式Survival']);
    } finally {
      await page.context().close();
    }
  });

  test('the message of the day: colour codes, and remote markup reduced to text, breaks, colours and weights', async () => {
    replies['codes.example'] = { body: { online: true, motd_html: '§bHello §lWorld§r done', motd_clean: 'Hello World done' } };
    replies['markup.example'] = { body: { online: true, motd_clean: 'clean',
      motd_html: '<span style="COLOR: #FFAA00; background-image: url(https://evil.example/x.png)">Gold</span><br>' +
        '<script>window.pwned=1</script><img src=x onerror="window.pwned=1"><b>Bold</b> <a href="https://evil.example">link</a>' +
        '<strong style="font-weight: 400">light</strong><i style="color:red;position:fixed">red</i>&lt;BR /&gt;next<!-- note -->' } };
    replies['empty.example'] = { body: { online: true, motd_html: '<img src=x>', motd_clean: 'plain words' } };
    const page = await openStatus();
    try {
      await lookup(page, 'codes.example');
      const spans = await page.$$eval('.mcs-motd span', (ss) => ss.map((s) => [s.textContent, getComputedStyle(s).color, getComputedStyle(s).fontWeight]));
      assert.deepEqual(spans, [['Hello ', 'rgb(85, 255, 255)', '400'], ['World', 'rgb(85, 255, 255)', '700']]);
      assert.equal(await page.textContent('.mcs-motd'), 'Hello World done');

      await lookup(page, 'markup.example');
      const html = await page.innerHTML('.mcs-motd');
      assert.equal(html,
        // A dropped element keeps its text, the script's too (as plain text).
        '<span style="color:#ffaa00;">Gold</span><br>window.pwned=1<span style="font-weight:700;">Bold</span> link' +
        '<span style="font-weight:400;">light</span><span style="color:red;">red</span><br>next');
      assert.equal(await page.evaluate(() => window.pwned), undefined);

      await lookup(page, 'empty.example');
      assert.equal(await page.innerHTML('.mcs-motd'), '<span class="mcs-dim">plain words</span>');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('the sanitiser and the colour-code converter case by case', async () => {
    const page = await openStatus();
    try {
      const styles = await page.evaluate(() => [
        'color: #ABCDEF', 'Color:Blue;font-weight: BOLD', 'background-color: #123; border-color: rgb(1,2,3)',
        'color: expression(alert(1))', 'color: #12', 'color: #123456789', 'font-weight: 950', 'font-weight: 100;font-weight:bolder',
        'color:url(https://x)', 'background: url(x); color : green ; x-font-weight:normal', '',
      ].map(mcstatSafeStyle));
      assert.deepEqual(styles, [
        'color:#abcdef;', 'color:blue;font-weight:bold;', 'background-color:#123;', '', '', '', '', 'font-weight:100;font-weight:bolder;',
        '', 'color:green;x-font-weight:normal;', '',
      ]);
      const codes = await page.evaluate(() => ['', 'plain <b>&', '§', 'a§', '§zX', '§kX§nY', '§lA§cB§rC', '§C§LBig', '§2a§2b', '😀§a😀'].map(mcstatCodes));
      assert.deepEqual(codes, [
        '', 'plain &lt;b&gt;&amp;', '§', 'a§', 'X', 'XY',
        '<span style="font-weight:700;">A</span><span style="color:#ff5555;font-weight:700;">B</span>C',
        '<span style="color:#ff5555;"></span><span style="color:#ff5555;font-weight:700;">Big</span>',
        '<span style="color:#00aa00;">a</span><span style="color:#00aa00;">b</span>', '😀<span style="color:#55ff55;">😀</span>',
      ]);
      const motd = await page.evaluate(() => [
        ['', ''], ['', '<x>'], ['§aGreen <3 me> text', 'c'], ['§k', 'fallback'], ['  <p>  </p> ', ''], ['<p>Para</p><div>Block</div>', ''],
        ['line&lt;br&gt;two&lt;BR/&gt;three', ''], ['<span style="color:#fff">§eYellow</span>', ''],
      ].map(([h, c]) => mcstatMotd(h, c)));
      assert.deepEqual(motd, [
        '<span class="mcs-dim">（服务器没给 MOTD）</span>', '<span class="mcs-dim">&lt;x&gt;</span>',
        '<span style="color:#55ff55;">Green  text</span>', '<span class="mcs-dim">fallback</span>',
        '<span class="mcs-dim">（服务器没给 MOTD）</span>', 'ParaBlock', 'line<br>two<br>three',
        '<span style="color:#fff;"><span style="color:#ffff55;">Yellow</span></span>',
      ]);
      assert.deepEqual(await page.evaluate(() => [stripTags('a<b>c</b>d'), stripTags('1 < 2'), stripTags(null)]), ['acd', '1 < 2', '']);
    } finally {
      await page.context().close();
    }
  });

  test('refused, offline and failed lookups; one lookup at a time', async () => {
    replies['refused.example'] = { body: { code: 'forbidden', message: '' } };
    replies['said-no.example'] = { body: { code: 'blocked', message: '  这个地址不让查  ' } };
    replies['down.example'] = { body: { online: false, ip: '203.0.113.7', port: 25565 } };
    replies['broken.example'] = { status: 500, body: '' };
    const page = await openStatus();
    try {
      await lookup(page, 'refused.example');
      assert.equal(await page.getAttribute('#mcsBox', 'class'), 'mcs-box refused');
      assert.equal(await page.textContent('.mcs-title'), 'refused.example无法查询Java 版');
      assert.equal(await page.textContent('.mcs-msg'), '接口拒绝了这次查询');
      await lookup(page, 'said-no.example');
      assert.equal(await page.textContent('.mcs-msg'), '这个地址不让查');

      await lookup(page, 'down.example');
      assert.equal(await page.getAttribute('#mcsBox', 'class'), 'mcs-box offline');
      assert.equal(await page.textContent('.mcs-title'), 'down.example离线Java 版');
      assert.equal(await page.getAttribute('.mcs-dot', 'class'), 'mcs-dot');
      assert.equal(await page.textContent('.mcs-msg'), '服务器离线，或者地址写错了');
      assert.deepEqual(await page.$$eval('.mcs-cell', (cs) => cs.map((c) => c.textContent)), ['地址203.0.113.7:25565'], 'no players while offline');

      const before = (await stored(page)).length;
      await lookup(page, 'broken.example');
      assert.equal(await page.getAttribute('#mcsBox', 'class'), 'mcs-box failed');
      assert.equal(await page.textContent('#mcsBox'), '查询失败查询失败：接口没有返回内容（HTTP 500）');
      await lookup(page, 'host:12ab');
      assert.equal(await page.textContent('#mcsBox'), '查询失败端口只能是数字');
      assert.equal((await stored(page)).length, before, 'failed lookups are not remembered');

      // A reply without a status record.
      await page.route('**/api/mcstatus*', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }));
      await lookup(page, 'nothing.example');
      assert.equal(await page.textContent('#mcsBox'), '查询失败接口没返回数据');
      await page.unroute('**/api/mcstatus*');

      // A second request while the first is in flight is ignored.
      let open;
      gate = new Promise((r) => { open = r; });
      const n = asked.length;
      const lookups = await requestsSent(page, '/api/mcstatus');
      const sent = [];
      const onRequest = (r) => { if (r.url().includes('/api/mcstatus')) sent.push(r.url()); };
      page.on('request', onRequest);
      await page.fill('#mcsAddr', 'slow.example');
      await page.press('#mcsAddr', 'Enter');
      await page.waitForFunction(() => document.querySelector('#mcsBox .mcs-wait'));
      assert.equal(await page.textContent('#mcsBox'), '正在查询 slow.example …');
      assert.equal(await page.isDisabled('#mcsGo'), true);
      await page.press('#mcsAddr', 'Enter');
      await page.evaluate(() => { mcstatLookup(); });
      await nextTask(page);
      assert.equal(await requestsSent(page, '/api/mcstatus'), lookups + 1, 'one lookup while one is in flight');
      gate = null;
      open();
      await page.waitForFunction(() => document.querySelector('#mcsBox .mcs-result'));
      page.off('request', onRequest);
      assert.equal(sent.length, 1, 'the page sent one lookup');
      assert.deepEqual(asked.slice(n), [{ edition: 'java', server: 'slow.example' }]);
      assert.equal(await page.isDisabled('#mcsGo'), false);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});
