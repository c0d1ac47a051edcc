// The downloads page, the badge and the dialog of the top bar, the network
// tab and the Java tab against the real launcher, whose outside services are
// a local stand-in: a Java download served slowly gives a live transfer.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, reusedPage, saved, startBrowser, startLauncher, waitToast } from './harness.mjs';
import { slowBody, startUpstream } from './upstream.mjs';

const jdkName = (major) => `OpenJDK${major}U-jdk_x64_linux_hotspot_${major}.0.1_9.tar.gz`;

describe('downloads', () => {
  let up;
  let app;
  let browser;
  let pages;
  before(async () => {
    up = await startUpstream({
      // Any major: a folder listing with one archive, its checksum, and the archive served slowly.
      'tuna/': (req, res) => {
        const m = /^\/x\/tuna\/(\d+)\/jdk\/x64\/linux\/(.*)$/.exec(req.url);
        if (!m) { res.writeHead(404); res.end(); return; }
        const name = jdkName(m[1]);
        if (m[2].endsWith('.sha256.txt')) res.end('ab'.repeat(32) + '  ' + name + '\n');
        else if (m[2].endsWith('.tar.gz')) slowBody(64 << 20)(req, res);
        else res.end('<a href="' + name + '">' + name + '</a>');
      },
    });
    app = await startLauncher({ config: { network: { source: 'mirror', downloadThread: 8, proxy: '', modrinthMirror: false } }, env: up.env });
    browser = await startBrowser();
    pages = reusedPage(browser, app.base);
  });
  afterEach((t) => pages.release(t));
  after(async () => {
    if (pages) await pages.close();
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  test('a running Java download can be paused, resumed and cancelled from the downloads page', async () => {
    const page = await pages.load('settings');
    await page.click('#setTabs [data-tab="java"]');
    // A major this machine does not have yet.
    const major = await page.$eval('button[data-major]:not([disabled])', (b) => b.dataset.major);
    await page.click(`button[data-major="${major}"]`);
    assert.equal(await page.textContent('#modalTitle'), '下载 Java ' + major);
    await page.click('#modalFoot [data-act=bg]');

    // The badge appears once the transfer has bytes.
    await page.waitForFunction(() => !document.querySelector('#dlBadge').hidden);
    assert.match(await page.textContent('#dlBadge'), /^下载中1 · \d+% .+\/s$/);

    // The dialog of the top bar lists the transfer.
    await page.click('#dlListBtn');
    await page.waitForSelector('#modalBody .dl-row');
    assert.match(await page.textContent('#modalBody .dlm-head'), /1项进行中 · 本次共/);
    await page.click('#modalFoot [data-act=page]');
    assert.equal(await page.evaluate(() => S.page), 'downloads');

    const row = '#dlActive .dl-row';
    await page.waitForSelector(row);
    assert.match(await page.textContent('#dlActiveHint'), /^1项$/);
    await page.click(row + ' button[data-act=pause]');
    await page.waitForFunction((r) => document.querySelector(r + ' .dl-state')?.textContent === '已暂停', row);
    assert.equal(await page.textContent(row + ' .dl-ico'), '⏸');
    await page.click(row + ' button[data-act=resume]');
    await page.waitForSelector(row + ' button[data-act=pause]');

    // Declining the question sends nothing; the transfer keeps running.
    let cancels = 0;
    page.on('request', (r) => { if (r.url().endsWith('/api/downloads/cancel')) cancels++; });
    await page.click(row + ' button[data-act=cancel]');
    assert.equal(await page.textContent('#modalBody p'), '取消这个下载？已下载的临时文件会被删除。');
    await page.click('#modalFoot [data-act=no]');
    // Two more rounds of the list's poll: nothing was sent in between.
    for (let i = 0; i < 2; i++) await page.waitForResponse((r) => new URL(r.url()).pathname === '/api/downloads');
    assert.equal(cancels, 0);
    assert.equal(await page.$$eval(row, (els) => els.length), 1);

    await page.click(row + ' button[data-act=cancel]');
    await page.click('#modalFoot [data-act=yes]');
    await page.waitForSelector('#dlActive .empty-tab');
    assert.equal(cancels, 1);
    assert.equal(await page.textContent('#dlQueue'), '队列为空');
    await page.waitForFunction(() => document.querySelector('#dlBadge').hidden);
    assert.deepEqual(page.errors, []);
  });

  test('the page draws entries, the queue, pending work, the finished list and the chart from a reply', async () => {
    const page = await pages.load('downloads');
    await page.waitForSelector('#dlDone');
    await page.route('**/api/downloads', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        active: [
          { id: 'a', name: 'client.jar', note: '游戏', done: 150, total: 100, speed: 2048, status: 'running', controllable: true },
          { id: 'g', name: 'assets', note: '资源', done: 0, total: 0, speed: 0, status: 'running', controllable: false },
        ],
        done: [{ id: 'd1', name: 'new.zip', total: 1024, status: 'done' }, { id: 'd2', name: 'old.zip', total: 10, status: 'failed' }],
        speed: 4096, history: new Array(60).fill(0), session: 2048,
        pending: [{ id: 'java-8', kind: 'java', label: '', dst: '/x/y.tar.gz', added: '2026-03-04T05:06:00' }, { id: 'p2', kind: 'other', label: 'L' }],
      }),
    }));
    await page.waitForFunction(() => document.querySelectorAll('#dlActive .dl-row').length === 2);
    const rows = await page.$$eval('#dlActive .dl-row', (els) => els.map((e) => [e.querySelector('.dl-state').textContent, e.querySelectorAll('button').length]));
    // Done above total is capped at 100 %; a group entry has no buttons.
    assert.equal(rows[0][0], '100% · 2.0 KB/s');
    // Speeds are per second; the session counts the bytes of the files still coming too.
    assert.equal(await page.textContent('#dlSpeedChip'), '4.0 KB/s');
    assert.equal(await page.textContent('#dlSession'), '2.1 KB');
    assert.deepEqual(rows.map((r) => r[1]), [2, 0]);
    assert.deepEqual(await page.$$eval('#dlQueue .dl-name', (els) => els.map((e) => e.textContent)), ['assets']);
    assert.deepEqual(await page.$$eval('#dlPending .dl-row', (els) => els.map((e) => [e.querySelector('.chip').textContent, e.querySelector('.dl-name').textContent,
      e.querySelector('.dl-name').title, e.querySelector('.hint').textContent])), [['Java', 'java-8', '/x/y.tar.gz', '03-04 05:06'], ['下载', 'L', '', '']]);
    assert.equal(await page.textContent('#dlPendingHint'), '共2项');
    assert.deepEqual(await page.$$eval('#dlDone .chip', (els) => els.map((e) => [e.textContent, e.classList.contains('green')])), [['完成', true], ['失败', false]]);
    assert.equal(await page.getAttribute('#dlChart', 'data-empty'), '1');
    // The peak outlives a slower reply and a change of page.
    assert.match(await page.textContent('#dlPeak'), /\/s$/);
    const peak = await page.textContent('#dlPeak');
    await page.evaluate(() => { go('home'); go('downloads'); });
    assert.equal(await page.textContent('#dlPeak'), peak);

    // The badge's mean counts an entry without a total as 0 %: 100 % and 0 % give 50 %.
    await page.waitForFunction(() => /^下载中2 · 50% /.test(document.querySelector('#dlBadge').textContent));
    await page.unroute('**/api/downloads');
  });

  test('the network tab saves source, mirror, threads and proxy, and draws the speed table', async () => {
    const page = await pages.load('settings');
    await page.click('#setTabs [data-tab="network"]');
    // A stored "mirror" is the BMCLAPI card.
    assert.equal(await page.getAttribute('.src-card.on', 'data-src'), 'bmclapi');
    await saved(page, () => page.click('.src-card[data-src="auto"]'));
    assert.equal(app.readConfig().network.source, 'auto');
    await waitToast(page, '下载源已切换');
    await saved(page, () => page.click('.src-card[data-src="bmclapi"]'));
    assert.equal(app.readConfig().network.source, 'bmclapi');
    assert.equal(await page.getAttribute('.src-card.on', 'data-src'), 'bmclapi');
    await page.waitForFunction(() => !/正在读取/.test(document.querySelector('#netTable').textContent));
    const manual = await page.textContent('#netTable');
    assert.ok(/首次测速还没完成|已手动指定下载源/.test(manual), manual);
    // The stand-in names an MC Mirror node: its card keeps its description.
    assert.equal(await page.textContent('.src-card[data-src="mcmirror"] .hint'), 'us-west · 你指定的节点');

    const cases = [
      [() => page.fill('#netThreads', ''), '#netThreads', { downloadThread: 8 }],
      [() => page.fill('#netThreads', '16'), '#netThreads', { downloadThread: 16 }],
      [() => page.fill('#netProxy', '  http://127.0.0.1:7890 '), '#netProxy', { proxy: 'http://127.0.0.1:7890' }],
    ];
    for (const [fill, sel, want] of cases) {
      await fill();
      await saved(page, () => page.press(sel, 'Enter'));
      const net = app.readConfig().network;
      for (const [k, v] of Object.entries(want)) assert.equal(net[k], v, sel);
    }
    await saved(page, () => page.check('#netMr'));
    assert.equal(app.readConfig().network.modrinthMirror, true);
    await page.fill('#netProxy', '');
    await saved(page, () => page.press('#netProxy', 'Enter'));

    // Re-measuring in automatic mode: every source fails against the stand-in,
    // and the footer still names the automatic choice.
    await saved(page, () => page.click('.src-card[data-src="auto"]'));
    await page.click('#netTest');
    await page.waitForFunction(() => /自动模式当前选中：|测速失败/.test(document.querySelector('#netTable').textContent), null, { timeout: 60000 });
    const text = await page.textContent('#netTable');
    if (!/测速失败/.test(text)) {
      assert.match(text, /自动模式当前选中：(Mojang 官方|BMCLAPI 镜像|MC Mirror)；/);
      assert.ok(await page.$$eval('.speed-table tr.dim', (els) => els.length) > 0, 'failed sources are dimmed');
    }
    assert.deepEqual(page.errors, []);
  });

  test('without an MC Mirror node its card says so and choosing it downloads from the official servers', async () => {
    const bare = await startUpstream({}, { omit: ['mcmirror'] });
    const own = await startLauncher({ config: { network: { source: 'mcmirror' } }, env: bare.env });
    const page = await openPage(browser, own.base, 'settings');
    try {
      await page.click('#setTabs [data-tab="network"]');
      assert.equal(await page.getAttribute('.src-card.on', 'data-src'), 'mcmirror');
      await page.waitForFunction(() => document.querySelector('.src-card[data-src="mcmirror"] .hint').textContent === '未设置节点');
      const sources = await page.evaluate(() => fetch('/api/sources').then((r) => r.json()));
      assert.equal(sources.mcmirrorNode, false);
      assert.equal(sources.autoMirror, 'official');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
      await own.stop();
      await bare.stop();
    }
  });

  test('the Java tab marks present majors, switches the source and shows the GPU status', async () => {
    const page = await pages.load('settings');
    await page.evaluate(() => {
      S.boot.java = [{ major: 17, version: '17.0.9', vendor: 'Eclipse Adoptium', arch: 'x64', home: '/opt/jdk17', source: '下载' }];
      S.boot.config.java = { ...(S.boot.config.java || {}), downloadSource: 'nosuch' };
      S.setTab = 'java';
      renderSettings();
    });
    assert.deepEqual(await page.$$eval('button[data-major]', (bs) => bs.map((b) => [b.textContent, b.disabled])), [
      ['下载 Java 8（≤1.16.5）', false], ['已有 Java 17', true], ['下载 Java 21（1.20.5~1.21.11）', false], ['下载 Java 25（26.*）', false]]);
    // A stored source outside the table marks no card and names the first one.
    assert.equal(await page.$$eval('[data-jsrc].on', (els) => els.length), 0);
    assert.match(await page.textContent('.cur-line'), /^当前：清华 Adoptium/);
    await saved(page, () => page.click('[data-jsrc="zulu"]'));
    assert.equal(app.readConfig().java.downloadSource, 'zulu');
    assert.equal(await page.getAttribute('[data-jsrc].on', 'data-jsrc'), 'zulu');

    await page.waitForFunction(() => !/正在读取/.test(document.querySelector('#gpuInfo').textContent));
    const info = await page.textContent('#gpuInfo');
    assert.match(info, /已登记 \d+\/\d+ 个 Java/);
    assert.match(info, /root/);

    // A failing status read disables the switch.
    await page.route('**/api/gpu', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"boom"}' }));
    await page.evaluate(() => renderSettings());
    await page.waitForFunction(() => document.querySelector('#gpuInfo').textContent === '当前系统不支持');
    assert.equal(await page.isDisabled('#gpuSwitch'), true);
    await page.unroute('**/api/gpu');

    // Turning the switch on stores it through the GPU route.
    await page.evaluate(() => renderSettings());
    await page.waitForFunction(() => !document.querySelector('#gpuSwitch').disabled && !/正在读取/.test(document.querySelector('#gpuInfo').textContent));
    const resp = page.waitForResponse((r) => r.url().endsWith('/api/gpu') && r.request().method() === 'POST');
    await page.click('#gpuSwitch + span');
    await resp;
    await page.waitForFunction(() => S.boot.config.java && S.boot.config.java.discreteGPU === true);
    assert.equal(app.readConfig().java.discreteGPU, true);
    assert.equal(await page.isChecked('#gpuSwitch'), true);
    assert.deepEqual(page.errors, []);
  });
});
