// The dedicated-server pane of the multiplayer page against the real launcher
// and a mock server-core mirror: the list, the creation form and its task,
// server.properties, the console with a real Java server (a tiny jar built
// with javac that prints "Done" and echoes its console), stop and delete.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openPage, startBrowser, startLauncher, toasts, until, waitToast } from './harness.mjs';
import { serverCoresMock, slowBody, startUpstream } from './upstream.mjs';

const MAIN = `
import java.io.*;
public class Main {
  public static void main(String[] a) throws Exception {
    System.out.println("Done (0.01s)! For help, type \\"help\\"");
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    String line;
    while ((line = in.readLine()) != null) {
      System.out.println("> " + line);
      if (line.equals("stop")) { System.out.println("Stopping the server"); System.exit(0); }
    }
  }
}
`;

// A zip of exactly size bytes holding one stored entry: the launcher checks
// that a core jar is a whole zip before it places it.
function storedZip(size) {
  const name = Buffer.from('filler.bin');
  const data = Buffer.alloc(size - 30 - 46 - 22 - 2 * name.length, 7);
  let crc = ~0;
  for (const b of data) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  crc = ~crc >>> 0;
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(10, 4);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(data.length, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(10, 4);
  central.writeUInt16LE(10, 6);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(data.length, 24);
  central.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + name.length, 12);
  end.writeUInt32LE(30 + name.length + data.length, 16);
  return Buffer.concat([local, name, data, central, name, end]);
}

// The jar, or null when this machine has no JDK.
function buildJar() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-jar-'));
  try {
    fs.mkdirSync(path.join(dir, 'classes'));
    fs.writeFileSync(path.join(dir, 'Main.java'), MAIN);
    execFileSync('javac', ['-nowarn', '-d', path.join(dir, 'classes'), path.join(dir, 'Main.java')], { stdio: 'ignore' });
    execFileSync('jar', ['cfe', path.join(dir, 'server.jar'), 'Main', '-C', path.join(dir, 'classes'), '.'], { stdio: 'ignore' });
    return fs.readFileSync(path.join(dir, 'server.jar'));
  } catch {
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe('dedicated servers pane', () => {
  let app;
  let browser;
  let up;
  let page;
  let mirror;
  const realJar = buildJar();
  const jar = realJar || storedZip(1024);
  const FILLER = 600 * 1024;

  before(async () => {
    mirror = serverCoresMock({
      lists: { vanilla: ['1.21-pre1', '1.20.4', '1.20.1'], paper: ['1.20.1', '1.19.4'], fabric: ['1.20.4', '1.20.1'], purpur: ['1.20.6'] },
      jar,
    });
    const handlers = { ...mirror.handlers };
    // Fabric jars come slowly so the progress window can be watched.
    const slow = slowBody(FILLER, { chunk: 8192, every: 40, bytes: storedZip(FILLER) });
    handlers['serverCores/jars/fabric-'] = (req, res) => slow(req, res);
    up = await startUpstream(handlers);
    app = await startLauncher({ env: up.env });
    browser = await startBrowser();
    page = await openPage(browser, app.base, 'multi');
    await page.click('#mpTabs [data-tab=host]');
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  // A failed case leaves no dialog in the way of the next one.
  afterEach(() => page.evaluate(() => { if (document.querySelector('#modalLayer.on')) closeModal(); }));

  const serversDir = () => path.join(app.dataDir, 'servers');
  const cards = () => page.$$eval('#srvList .srv-card', (els) => els.map((e) => ({
    id: e.dataset.id, name: e.querySelector('b').textContent, chip: e.querySelector('.chip').textContent,
    meta: e.querySelector('.srv-meta').textContent, acts: Array.from(e.querySelectorAll('[data-act]')).map((b) => b.textContent),
  })));
  const card = async (name) => (await cards()).find((c) => c.name === name);
  const clickAct = (id, act) => page.click(`#srvList .srv-card[data-id="${id}"] [data-act=${act}]`);

  test('an empty list shows the empty text and no count', async () => {
    await page.waitForSelector('#srvList .srv-empty');
    assert.match(await page.textContent('#srvList'), /还没有服务端.*点右上角「＋ 新建服务端」，选核心和版本就能开服/);
    assert.equal(await page.textContent('#srvCount'), '');
  });

  test('creation form: release preselected, unsupported cores greyed, checks before sending, and the request body', async () => {
    await page.click('#srvNew');
    await page.waitForSelector('#nsCores [data-core=paper]');
    await page.waitForFunction(() => document.querySelector('#nsVer').value === '1.20.4');
    const opts = await page.$$eval('#nsVer option', (os) => os.map((o) => o.textContent));
    assert.equal(opts[0].startsWith('1.21-pre1（快照） · Java '), true, opts[0]);
    assert.equal(opts[1], '1.20.4 · Java 17');
    // Paper has no 1.20.4: its card is grey and cannot be chosen.
    await page.waitForSelector('#nsCores [data-core=paper].off');
    assert.equal(await page.textContent('#nsCoreHint'), '· 灰色表示不支持 1.20.4');
    assert.equal(await page.$('#nsCores [data-core=fabric].off'), null);
    await page.click('#nsCores [data-core=paper]');
    await waitToast(page, '这个核心不支持当前游戏版本，换一个版本或选「自动选择」');
    assert.equal(await page.getAttribute('#nsCores [data-core=auto]', 'class'), 'srv-pick on');

    await page.selectOption('#nsVer', '1.20.1');
    await page.waitForFunction(() => !document.querySelector('#nsCores [data-core=paper]').classList.contains('off'));
    await page.click('#nsCores [data-core=paper]');
    await page.waitForFunction(() => document.querySelectorAll('#nsVer option').length === 2);
    assert.equal(await page.inputValue('#nsVer'), '1.20.1', 'the chosen version stays when the new list holds it');

    await page.check('#nsOnline');
    await waitToast(page, '已开启正版验证（需正版账号才能进服）');
    await page.uncheck('#nsOnline');
    await waitToast(page, '已关闭正版验证（离线账号也能进）');
    await page.click('#nsSources [data-src=official]');
    await page.click('#nsSources [data-src=mslmc]');
    assert.equal(await page.getAttribute('#nsSources [data-src=mslmc]', 'class'), 'srv-pick on');

    let posted = 0;
    const onReq = (r) => { if (r.url().endsWith('/api/servers') && r.method() === 'POST') posted++; };
    page.on('request', onReq);
    for (const [name, eula, msg] of [['   ', true, '先给服务端起个名字'], ['Survival', false, '请先勾选同意 Minecraft EULA']]) {
      await page.fill('#nsName', name);
      await page.setChecked('#nsEula', eula);
      await page.click('#modalFoot [data-act=yes]');
      await waitToast(page, msg);
    }
    page.off('request', onReq);
    assert.equal(posted, 0, 'a refused form sends nothing');

    await page.fill('#nsName', '  Survival  ');
    await page.fill('#nsPort', '0');
    await page.fill('#nsMem', '');
    await page.check('#nsEula');
    const req = page.waitForRequest((r) => r.url().endsWith('/api/servers') && r.method() === 'POST');
    await page.click('#modalFoot [data-act=yes]');
    assert.deepEqual((await req).postDataJSON(), {
      name: 'Survival', gameVersion: '1.20.1', core: 'paper', source: 'mslmc', port: 25565, memoryMB: 4096, online: false, eula: true,
    });
    await waitToast(page, '服务端创建完成，可以启动了');
    await page.waitForSelector('#srvList .srv-card');
    const c = await card('Survival');
    assert.deepEqual({ chip: c.chip, meta: c.meta, acts: c.acts },
      { chip: '已停止', meta: 'Paper · 1.20.1 · 端口 25565 · 4096MB · 未运行', acts: ['启动', '日志', '配置', '目录', '删除'] });
    assert.equal(await page.textContent('#srvCount'), '共 1 个');
    const dir = path.join(serversDir(), c.id);
    const jarFile = fs.readdirSync(dir).find((f) => f.endsWith('.jar'));
    assert.ok(jarFile && fs.readFileSync(path.join(dir, jarFile)).equals(jar), 'the mirror jar is stored');
    assert.ok(mirror.requests.includes('v4/download/server/paper/1.20.1'));
  });

  test('the progress window follows the download and can go to the background', async () => {
    await page.click('#srvNew');
    await page.waitForSelector('#nsCores [data-core=fabric]');
    await page.click('#nsCores [data-core=fabric]');
    // The version chosen last time stays while the Fabric list holds it.
    await page.waitForFunction(() => document.querySelector('#nsVer option').textContent === '1.20.4 · Java 17');
    assert.equal(await page.inputValue('#nsVer'), '1.20.1');
    await page.fill('#nsName', 'Modded');
    await page.fill('#nsMem', '1536');
    await page.check('#nsEula');
    await page.click('#modalFoot [data-act=yes]');
    await page.waitForFunction(() => document.querySelector('#modalTitle').textContent === '正在创建服务端' &&
      /%（/.test(document.querySelector('.pm-num')?.textContent || ''));
    assert.equal(await page.textContent('.pm-stage'), '正在下载 Fabric 1.20.1');
    assert.match(await page.textContent('.pm-num'), /^\d+%（[\d.]+ ?[KM]?B \/ 600(\.0)? ?KB）$/);
    await page.click('#modalFoot [data-act=bg]');
    assert.equal(await page.isVisible('#modalLayer.on'), false);
    // The task goes on; its end still reaches the list.
    await waitToast(page, '服务端创建完成，可以启动了');
    await page.waitForFunction(() => document.querySelectorAll('#srvList .srv-card').length === 2);
    assert.equal((await card('Modded')).meta, 'Fabric · 1.20.1 · 端口 25565 · 1536MB · 未运行');
  });

  test('server.properties: read, edit and save; a changed port shows in the list; a failed read opens nothing', async () => {
    const c = await card('Survival');
    await clickAct(c.id, 'props');
    await page.waitForSelector('#srvProps');
    assert.equal(await page.textContent('#modalTitle'), '服务器配置 · server.properties');
    const text = await page.inputValue('#srvProps');
    assert.match(text, /^server-port=25565$/m);
    await page.fill('#srvProps', text.replace(/^server-port=25565$/m, 'server-port=25571') + 'motd=Hello props\n');
    await page.click('#modalFoot [data-act=yes]');
    await waitToast(page, '配置已保存');
    assert.equal(await page.isVisible('#modalLayer.on'), false);
    const saved = fs.readFileSync(path.join(serversDir(), c.id, 'server.properties'), 'utf8');
    assert.match(saved, /^server-port=25571$/m);
    assert.match(saved, /^motd=Hello props$/m);
    await page.waitForFunction(() => /端口 25571/.test(document.querySelector('#srvList').textContent));

    // The file turns unreadable behind the page's back (a folder in its
    // place fails for root too). server.json stays, so the list's own poll
    // keeps the card the click needs.
    const m = await card('Modded');
    const props = path.join(serversDir(), m.id, 'server.properties');
    fs.rmSync(props, { force: true });
    fs.mkdirSync(props);
    await clickAct(m.id, 'props');
    await waitToast(page, '读取 server.properties 失败');
    assert.equal(await page.isVisible('#modalLayer.on'), false);
    fs.rmSync(path.join(serversDir(), m.id), { recursive: true, force: true });
    await page.click('#srvRefresh');
    await page.waitForFunction(() => document.querySelectorAll('#srvList .srv-card').length === 1);
  });

  test('console: start, log, commands with history, quick buttons, stop from the console', async (t) => {
    const c = await card('Survival');
    const startResp = page.waitForResponse((r) => r.url().includes('/api/servers/start'));
    await clickAct(c.id, 'start');
    const started = await (await startResp).json();
    if (!realJar || started.error) {
      // Without a JDK the launcher refuses the start with the Java message.
      assert.match(started.error || '', /没有可用的 Java 17/);
      await waitToast(page, started.error);
      t.skip('no Java 17 for the launcher on this machine');
      return;
    }
    await waitToast(page, '服务端已启动，正在加载…');
    await page.waitForFunction(() => document.querySelector('#modalTitle').textContent === '控制台 · Survival');
    await page.waitForFunction(() => /Done \(/.test(document.querySelector('#srvLog').textContent));
    await page.waitForFunction(() => /运行中/.test(document.querySelector('#srvList').textContent));
    const running = await card('Survival');
    assert.match(running.meta, /^Paper · 1\.20\.1 · 端口 25571 · 4096MB · PID \d+$/);
    assert.deepEqual([running.chip, running.acts[0]], ['运行中', '停止']);

    const quick = await page.$$eval('.srv-quick [data-cmd]', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(quick, ['list', 'tp @s ~ ~ ~', 'gamerule keepInventory true', 'time set day', 'weather clear', 'op', 'whitelist add']);
    await page.click('.srv-quick [data-cmd="op "]');
    assert.equal(await page.inputValue('#srvCmd'), 'op ');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'srvCmd');

    for (const cmd of ['say one', 'say two', 'say two', 'say three']) {
      await page.fill('#srvCmd', '  ' + cmd + ' ');
      await page.press('#srvCmd', 'Enter');
      await page.waitForFunction(() => document.querySelector('#srvCmd').value === '');
    }
    await page.waitForFunction(() => /> say three/.test(document.querySelector('#srvLog').textContent));
    assert.match(await page.textContent('#srvLog'), /> say one\n> say two\n> say two\n> say three/);
    // A repeated command is kept once in the history.
    const seen = [];
    for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown']) {
      await page.press('#srvCmd', key);
      seen.push(await page.inputValue('#srvCmd'));
    }
    assert.deepEqual(seen, ['say three', 'say two', 'say one', 'say one', 'say two', 'say three', '', '']);
    await page.fill('#srvCmd', '   ');
    await page.click('#srvSend');
    assert.equal(await page.inputValue('#srvCmd'), '   ', 'a blank line is not sent');

    const stopResp = page.waitForResponse((r) => r.url().includes('/api/servers/stop'));
    await page.click('#modalFoot [data-act=stop]');
    await stopResp;
    await waitToast(page, '已发送 stop 指令，正在保存世界…');
    assert.equal(await page.textContent('#modalTitle'), '控制台 · Survival', 'the console stays open');
    await page.waitForFunction(() => /Stopping the server/.test(document.querySelector('#srvLog').textContent));
    await page.waitForFunction(() => /已停止/.test(document.querySelector('#srvList').textContent));

    // The server is down: a command is refused and the line keeps its text.
    await page.fill('#srvCmd', 'list');
    await page.press('#srvCmd', 'Enter');
    await waitToast(page, null, { kind: 'err' });
    assert.equal(await page.inputValue('#srvCmd'), 'list');
    await page.click('#modalFoot [data-act=close]');
    assert.equal(await page.isVisible('#modalLayer.on'), false);
  });

  test('the list stop toasts before its request returns', async (t) => {
    if (!realJar) { t.skip('no JDK on this machine'); return; }
    const c = await card('Survival');
    const startResp = page.waitForResponse((r) => r.url().includes('/api/servers/start'));
    await clickAct(c.id, 'start');
    if ((await (await startResp).json()).error) { t.skip('no Java 17 for the launcher'); return; }
    await page.waitForFunction(() => document.querySelector('#modalTitle').textContent === '控制台 · Survival');
    await page.waitForFunction(() => /Done \(/.test(document.querySelector('#srvLog').textContent));
    await page.click('#modalFoot [data-act=close]');
    await page.waitForSelector(`#srvList .srv-card[data-id="${c.id}"] [data-act=stop]`);
    // Hold the stop reply back to see the notice come first.
    let release;
    await page.route('**/api/servers/stop*', async (route) => { await new Promise((r) => { release = r; }); await route.continue(); });
    await clickAct(c.id, 'stop');
    await waitToast(page, '已发送 stop 指令，正在保存世界…');
    release();
    await page.waitForFunction(() => /已停止/.test(document.querySelector('#srvList').textContent));
    await page.unroute('**/api/servers/stop*');
  });

  test('a failed start toasts the route message and opens no console', async () => {
    const made = await (await fetch(app.base + '/api/servers', { method: 'POST', body: JSON.stringify({
      name: 'Broken', gameVersion: '1.20.6', core: 'purpur', source: 'mslmc', port: 25580, memoryMB: 2048, online: false, eula: true,
    }) })).json();
    let task = {};
    await until(async () => {
      task = await (await fetch(app.base + '/api/tasks/' + made.task)).json();
      return task.finished || task.missing;
    }, 'the server created', { timeout: 120000, every: 50 });
    assert.equal(task.error || '', '');
    await page.click('#srvRefresh');
    await page.waitForFunction(() => /Broken/.test(document.querySelector('#srvList').textContent));
    const c = await card('Broken');
    const dir = path.join(serversDir(), c.id);
    const jarFile = fs.readdirSync(dir).find((f) => f.endsWith('.jar'));
    fs.rmSync(path.join(dir, jarFile));
    await clickAct(c.id, 'start');
    await waitToast(page, '找不到核心文件 ' + jarFile + '，建议重新创建');
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await page.isVisible('#modalLayer.on'), false, 'no console after a failed start');
    assert.equal((await card('Broken')).chip, '已停止');
    await page.request.post(app.base + '/api/servers/delete?id=' + c.id);
  });

  test('list reloads: the refresh button toasts a failure, the timer stays silent and stops off the server tab', async () => {
    let reloads = 0;
    await page.route('**/api/servers', (route) => {
      reloads++;
      return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"列表坏了"}' });
    });
    await page.click('#srvRefresh');
    await waitToast(page, '列表坏了');
    // Two timer ticks against the failing route add no notice. Each reload is
    // counted once it has handled its answer, notice or not.
    const count = async () => (await toasts(page)).filter((t) => t.text === '列表坏了').length;
    const before = await count();
    const from = reloads;
    await page.evaluate(() => {
      const real = window.refreshServers;
      window.__realRefresh = real;
      window.__reloadsDone = 0;
      window.refreshServers = async (...args) => { try { return await real(...args); } finally { window.__reloadsDone++; } };
    });
    try {
      await page.waitForFunction(() => window.__reloadsDone >= 2);
      assert.ok(reloads >= from + 2, 'two timer reloads reached the route');
      assert.equal(await count(), before, 'silent reloads toast nothing');
    } finally {
      await page.evaluate(() => { window.refreshServers = window.__realRefresh; });
    }
    await page.unroute('**/api/servers');

    assert.notEqual(await page.evaluate(() => MP.timer), null);
    await page.click('#mpTabs [data-tab=join]');
    assert.equal(await page.evaluate(() => MP.timer), null, 'another tab clears the timer');
    await page.click('#mpTabs [data-tab=host]');
    assert.notEqual(await page.evaluate(() => MP.timer), null);
    await page.evaluate(() => go('home'));
    await page.waitForFunction(() => MP.timer === null);
    await page.evaluate(() => go('multi'));
    await page.waitForSelector('#srvList .srv-card, #srvList .srv-empty');
    assert.equal(await page.getAttribute('#mpTabs [data-tab=host]', 'class'), 'card mp-tab on', 'the page comes back on the last tab');
  });

  test('delete asks first; cancel keeps the server, delete removes its folder', async () => {
    const c = await card('Survival');
    for (const confirm of [false, true]) {
      await clickAct(c.id, 'delete');
      await page.waitForSelector('#modalFoot [data-act=yes]');
      assert.equal(await page.textContent('#modalTitle'), '删除服务端');
      assert.equal(await page.textContent('#modalBody b'), 'Survival');
      assert.match(await page.textContent('#modalBody'), /确定删除 Survival 吗？整个服务端目录（世界存档、插件、配置）都会被删除，无法恢复。/);
      await page.click('#modalFoot [data-act=' + (confirm ? 'yes' : 'no') + ']');
      assert.equal(await page.isVisible('#modalLayer.on'), false);
      if (!confirm) assert.ok(fs.existsSync(path.join(serversDir(), c.id)));
    }
    await waitToast(page, '已删除');
    await page.waitForSelector('#srvList .srv-empty');
    assert.equal(fs.existsSync(path.join(serversDir(), c.id)), false);
    assert.deepEqual(page.errors, []);
  });
});
