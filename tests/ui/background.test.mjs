// The background layer and the background part of the appearance tab against
// the real launcher: the switch, the gradient colours, uploads of local files
// (dropped in a batch that stops at a refused file), the remote picture from
// a stand-in image server, workshop wallpapers from a fake Steam tree in the
// launcher's HOME, and the panel style values.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { keepPage, openPage, startBrowser, startLauncher, waitToast } from './harness.mjs';

const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082', 'hex');

async function openAppearance(page) {
  await page.click('.rail .nav[data-page="settings"]');
  await page.click('#setTabs [data-tab="appearance"]');
  await page.waitForSelector('#bgOpts');
}

const bgPost = (page) => page.waitForResponse((r) => /\/api\/background(\?|$)/.test(r.url()) && r.request().method() === 'POST');

describe('backgrounds', () => {
  let app;
  let browser;
  let images;
  let imageHits = 0;
  before(async () => {
    images = http.createServer((req, res) => {
      imageHits++;
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(PNG);
    });
    await new Promise((r) => images.listen(0, '127.0.0.1', r));
    app = await startLauncher();
    browser = await startBrowser();
  });
  // The cases that choose their source on the appearance tab share one page.
  const shared = keepPage(() => openPage(browser, app.base));
  afterEach((t) => shared.release(t));
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
    if (images) await new Promise((r) => images.close(r));
  });

  test('the switch hides the layer and restores the source it kept', async () => {
    const page = await shared.use();
    await openAppearance(page);
    // A local source without a file yet: the automatic gradient, no translucent panels.
    let done = bgPost(page);
    await page.click('.bg-kind[data-kind="local"]');
    await done;
    assert.equal(await page.evaluate(() => document.body.classList.contains('has-bg')), false);
    assert.match(await page.$eval('#bgLayer', (e) => e.style.background), /linear-gradient/);
    assert.equal(app.readConfig().appearance.background.kind, 'local');

    done = bgPost(page);
    await page.click('#stBgCard .switch span');
    await done;
    await waitToast(page, '背景已关闭');
    assert.equal(await page.evaluate(() => document.body.classList.contains('bg-off')), true);
    assert.equal(await page.$eval('#bgLayer', (e) => e.innerHTML), '');
    let bg = app.readConfig().appearance.background;
    assert.equal(bg.enabled, false);
    assert.equal(bg.kind, 'local', 'the source stays as stored');

    done = bgPost(page);
    await page.click('#stBgCard .switch span');
    await done;
    await waitToast(page, '背景已开启');
    assert.equal(await page.evaluate(() => document.body.classList.contains('bg-off')), false);
    bg = app.readConfig().appearance.background;
    assert.deepEqual([bg.enabled, bg.kind], [true, 'local']);
    assert.deepEqual(page.errors, []);
  });

  test('gradient colours: checked, stored in lower case, and given back to the theme', async () => {
    const page = await shared.use();
    await openAppearance(page);
    let done = bgPost(page);
    await page.click('.bg-kind[data-kind="gradient"]');
    await done;
    await page.fill('[data-gt="from"]', 'abc');
    await page.press('[data-gt="from"]', 'Enter');
    await waitToast(page, '请输入 #RRGGBB 格式');

    done = bgPost(page);
    await page.fill('[data-gt="to"]', 'A0B1C2');
    await page.press('[data-gt="to"]', 'Enter');
    await done;
    let bg = app.readConfig().appearance.background;
    assert.equal(bg.to, '#a0b1c2');
    assert.equal(bg.from, '#171214', 'the automatic upper colour of the dark theme');
    assert.match(await page.$eval('#bgLayer', (e) => e.style.background), /rgb\(160, 177, 194\) 100%/);

    done = page.waitForResponse((r) => r.url().includes('/api/background/clear?what=fromto'));
    await page.click('#bgFollow');
    await done;
    bg = app.readConfig().appearance.background;
    assert.deepEqual([bg.from, bg.to], ['', '']);
    // The automatic lower colour: 26 % of the accent over the dark base.
    const auto = await page.evaluate(() => [bgAutoFrom(), bgAutoTo(), mixHex('#000000', '#ffffff', 0.5)]);
    assert.deepEqual(auto, ['#171214', '#50393c', '#808080']);
  });

  test('uploads: the chooser, then a dropped batch that stops at a refused file', async () => {
    const page = await shared.use();
    await openAppearance(page);
    let done = bgPost(page);
    await page.click('.bg-kind[data-kind="local"]');
    await done;
    await page.waitForSelector('#bgPick');
    await page.setInputFiles('#bgFileInput', { name: 'first one.png', mimeType: 'image/png', buffer: PNG });
    await waitToast(page, '背景已应用');
    assert.ok(fs.existsSync(path.join(app.dataDir, 'backgrounds', 'first one.png')));
    assert.equal(app.readConfig().appearance.background.file, 'first one.png');
    assert.equal(await page.evaluate(() => document.body.classList.contains('has-bg')), true);
    assert.equal(await page.$eval('#bgLayer img', (e) => e.getAttribute('src')), '/api/background/file?n=first%20one.png');
    await page.waitForSelector('.bg-thumb.on[data-file="first one.png"] img');
    await page.waitForFunction(() => { const i = document.querySelector('#bgLayer img'); return i && i.complete && i.naturalWidth === 1; });

    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      uploadBgFiles([new File([bytes], 'a.png'), new File(['text'], 'notes.txt'), new File([bytes], 'c.png')]);
    }, PNG.toString('base64'));
    const refusal = await waitToast(page, 'notes.txt：只支持 png / jpg / webp / bmp / gif / mp4 / webm');
    const files = fs.readdirSync(path.join(app.dataDir, 'backgrounds')).sort();
    assert.deepEqual(files, ['a.png', 'first one.png']);
    assert.equal(app.readConfig().appearance.background.file, 'a.png');
    assert.equal(refusal.kind, 'err', 'the refusal is an error notice');

    // Choosing another thumbnail switches the file.
    await page.click('#bgReload');
    done = bgPost(page);
    await page.click('.bg-thumb[data-file="first one.png"]');
    await done;
    await waitToast(page, '背景已切换');
    assert.equal(app.readConfig().appearance.background.file, 'first one.png');
  });

  test('remote picture: refused schemes, the interval bucket, and clearing', async () => {
    const page = await shared.use();
    await openAppearance(page);
    let done = bgPost(page);
    await page.click('.bg-kind[data-kind="api"]');
    await done;
    await page.waitForSelector('#bgApiURL');
    const before = imageHits;
    await page.fill('#bgApiURL', 'ftp://127.0.0.1/a.png');
    await page.click('#bgApiApply');
    await waitToast(page, '请填 http:// 或 https:// 开头的地址');
    assert.equal(app.readConfig().appearance.background.apiURL, '');

    const addr = 'http://127.0.0.1:' + images.address().port + '/pic';
    await page.fill('#bgApiURL', addr);
    await page.selectOption('#bgApiMin', '30');
    done = bgPost(page);
    await page.click('#bgApiApply');
    await done;
    await waitToast(page, '网络背景已更新');
    let bg = app.readConfig().appearance.background;
    assert.deepEqual([bg.apiURL, bg.apiMinutes], [addr, 30]);
    const src = await page.$eval('#bgLayer img', (e) => e.getAttribute('src'));
    const bucket = await page.evaluate(() => Math.floor(Date.now() / 1800000));
    assert.ok([bucket, bucket - 1].map((b) => '/api/background/remote?u=' + encodeURIComponent(addr) + '&r=' + b).includes(src), src);
    await page.waitForFunction(() => { const i = document.querySelector('#bgLayer img'); return i && i.complete && i.naturalWidth === 1; });
    assert.ok(imageHits > before);

    // "No automatic change" is stored and gives the bucket 0.
    await page.selectOption('#bgApiMin', '0');
    done = bgPost(page);
    await page.click('#bgApiApply');
    await done;
    assert.equal(app.readConfig().appearance.background.apiMinutes, 0);
    assert.match(await page.$eval('#bgLayer img', (e) => e.getAttribute('src')), /&r=0$/);
    // The options are drawn again from the stored interval.
    await page.waitForFunction(() => { const m = document.querySelector('#bgApiMin'); return m && m.value === '0'; });

    await page.fill('#bgApiURL', '');
    done = page.waitForResponse((r) => r.url().includes('/api/background/clear?what=api'));
    await page.click('#bgApiApply');
    await done;
    bg = app.readConfig().appearance.background;
    assert.deepEqual([bg.apiURL, bg.kind], ['', 'api']);
  });

  test('workshop wallpapers from the Steam folders in HOME', async () => {
    const home = path.join(app.dataDir, '..', '..', 'home');
    const ws = path.join(home, '.local/share/Steam/steamapps/workshop/content/431960');
    fs.mkdirSync(path.join(ws, '11'), { recursive: true });
    fs.writeFileSync(path.join(ws, '11', 'project.json'), JSON.stringify({ title: 'Sea', type: 'video', file: 'sea.mp4' }));
    fs.writeFileSync(path.join(ws, '11', 'sea.mp4'), 'not really a video');
    fs.mkdirSync(path.join(ws, '12'), { recursive: true });
    fs.writeFileSync(path.join(ws, '12', 'hill.png'), PNG);
    fs.mkdirSync(path.join(ws, '13'), { recursive: true });
    fs.writeFileSync(path.join(ws, '13', 'project.json'), JSON.stringify({ title: 'Web', type: 'web', file: 'index.html' }));

    const page = await shared.use();
    await openAppearance(page);
    let done = bgPost(page);
    await page.click('.bg-kind[data-kind="wallpaper"]');
    await done;
    await page.waitForSelector('#bgRescan');
    await page.click('#bgRescan');
    await waitToast(page, '已重新扫描');
    await page.waitForSelector('.bg-thumb[data-wall]');
    assert.equal(await page.$eval('#bgWallNote', (e) => e.textContent), '只认视频与图片：另有 1 张网页 / 场景包类壁纸已跳过');
    const labels = await page.$$eval('.bg-thumb[data-wall] .bg-thumb-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(labels, ['12', 'Sea · 视频']);

    done = bgPost(page);
    await page.click('.bg-thumb[data-wall$="hill.png"]');
    await done;
    assert.equal(app.readConfig().appearance.background.wallpaper, path.join(ws, '12', 'hill.png'));
    await page.waitForFunction(() => { const i = document.querySelector('#bgLayer img'); return i && i.complete && i.naturalWidth === 1; });

    // A video that does not load falls back to the automatic gradient.
    done = bgPost(page);
    await page.click('.bg-thumb[data-wall$="sea.mp4"]');
    await done;
    await page.waitForFunction(() => !document.body.classList.contains('has-bg') && /linear-gradient/.test(document.getElementById('bgLayer').style.background));
  });

  test('panel style values and the remote bucket', async () => {
    const page = await openPage(browser, app.base);
    const got = await page.evaluate(() => {
      applyPanelStyle({ panel: 20, panelBlur: 10 });
      const st = document.body.style;
      const vals = ['--bg-card-a', '--bg-rail-a', '--bg-rail-a2', '--bg-veil-dark', '--bg-veil-light', '--bg-rail-blur', '--bg-top-blur']
        .map((k) => st.getPropertyValue(k));
      applyPanelStyle({ panel: 0, panelBlur: 99 });
      vals.push(st.getPropertyValue('--bg-card-a'), st.getPropertyValue('--bg-card-blur'));
      const none = bgMediaSrc({ kind: 'api', apiURL: 'https://x/a b', apiMinutes: 0 });
      const local = bgMediaSrc({ kind: 'local', file: 'Clip.WEBM' });
      return { vals, none, local, empty: bgMediaSrc({ kind: 'wallpaper', wallpaper: '' }) };
    });
    assert.deepEqual(got.vals, ['0.200', '0.172', '0.186', '0.048', '0.066', '13.0px', '10.0px', '0.880', '40.0px']);
    assert.deepEqual(got.none, { src: '/api/background/remote?u=https%3A%2F%2Fx%2Fa%20b&r=0', video: false });
    assert.deepEqual(got.local, { src: '/api/background/file?n=Clip.WEBM', video: true });
    assert.equal(got.empty, null);
    await page.context().close();
  });
});
