// The skin page against the real launcher: the 2D figure renderer pixel by
// pixel, the library (upload, model detection, variants, delete), the
// account states and applying the skin pack to an instance; the 3D driver
// where the headless browser offers WebGL.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { keepPage, newContext, skinPreviewUp, startBrowser, startLauncher, waitToast } from './harness.mjs';
import { startUpstream } from './upstream.mjs';

// Opens the skin page; without3d makes every WebGL context request fail,
// as in a web view that has none.
async function openSkinPage(browser, base, { without3d = true } = {}) {
  const context = await newContext(browser);
  if (without3d) {
    await context.addInitScript(() => {
      const orig = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/i.test(kind) ? null : orig.call(this, kind, ...rest);
      };
    });
  }
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(base + '/#skin');
  await page.waitForFunction(() => typeof S === 'object' && S.booted && typeof SKIN === 'object' && SKIN.inited);
  page.preview = await skinPreviewUp(page);
  return page;
}

// A skin texture drawn in the page: every listed rectangle (in skin units,
// times `scale` pixels) filled with its colour; everything else transparent.
function paintSkinInPage(page, { w = 64, h = 64, scale = 1, rects }) {
  return page.evaluate(({ w, h, scale, rects }) => {
    const c = document.createElement('canvas');
    c.width = w * scale;
    c.height = h * scale;
    const x = c.getContext('2d');
    for (const [rx, ry, rw, rh, color] of rects) {
      if (color === 'clear') x.clearRect(rx * scale, ry * scale, rw * scale, rh * scale);
      else {
        x.fillStyle = color;
        x.fillRect(rx * scale, ry * scale, rw * scale, rh * scale);
      }
    }
    return c.toDataURL('image/png');
  }, { w, h, scale, rects });
}

const dataURLBytes = (u) => Buffer.from(u.split(',')[1], 'base64');

// Every skin region a different colour, so a sampled pixel tells which
// rectangle of the texture reached that spot of the figure.
const FIXTURE = [
  [8, 8, 8, 8, '#ff0000'], // face
  [40, 8, 1, 1, '#ffffff'], // one hat pixel, top left
  [24, 8, 8, 8, '#800000'], // back of the head
  [0, 8, 8, 8, '#804000'], // side of the head
  [16, 20, 4, 12, '#404040'], // side of the body
  [20, 20, 8, 12, '#00ff00'], // body front
  [32, 20, 8, 12, '#008000'], // body back
  [20, 36, 1, 1, '#101010'], // one jacket pixel, top left
  [44, 20, 4, 12, '#0000ff'], // right arm front
  [44, 20, 1, 12, '#00ffff'], // ... its outer column
  [36, 52, 4, 12, '#ffff00'], // left arm front
  [4, 20, 4, 12, '#ff00ff'], // right leg front
  [0, 20, 4, 12, '#c0c0c0'], // right leg side
  [20, 52, 4, 12, '#ff8000'], // left leg front
  [52, 20, 4, 12, '#000080'], // right arm back
  [44, 52, 4, 12, '#808000'], // left arm back
  [12, 20, 4, 12, '#800080'], // right leg back
  [28, 52, 4, 12, '#008080'], // left leg back
];
// The faces of slim (3-pixel) arms: front, inner side, back.
const SLIM_ARMS = [
  [44, 20, 3, 12, '#0000ff'], [47, 20, 4, 12, '#ff0000'], [51, 20, 3, 12, '#000080'],
  [36, 52, 3, 12, '#ffff00'], [39, 52, 4, 12, '#ff0000'], [43, 52, 3, 12, '#808000'],
];
// A slim skin by the server's detection: the slim arms' unused columns are clear.
const SLIM_FIXTURE = [[0, 0, 64, 64, '#3a7a3a'], ...[[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4], [46, 52, 2, 12]].map((r) => [...r, 'clear'])];

describe('skin page', () => {
  let app;
  let browser;
  const writeInst = (id, name, extra = {}) => {
    const dir = path.join(app.dataDir, 'instances');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, id + '.json'), JSON.stringify({ id, name, gameVersion: '1.20.1', loader: 'vanilla', ...extra }));
  };
  const instDir = (id) => path.join(path.dirname(app.dataDir), '.minecraft', 'versions', id);
  // The accounts are read at start-up, so each account state gets a launcher of its own.
  const withAccount = async (acc, fn) => {
    const own = await startLauncher({ config: { accounts: [acc], currentAccount: acc.id } });
    try {
      await fn(own);
    } finally {
      await own.stop();
    }
  };

  before(async () => {
    app = await startLauncher({});
    browser = await startBrowser();
  });
  // The cases on the shared launcher that need no instance written before
  // the page loads and leave no timer or hook behind share one page, shown on
  // the skin page for each.
  const shared = keepPage(() => openSkinPage(browser, app.base));
  afterEach((t) => shared.release(t));
  const sharedSkinPage = async () => {
    const page = await shared.use();
    await page.click('.rail .nav[data-page=skin]');
    await page.waitForSelector('#page-skin.on');
    return page;
  };
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('2D renderer: parts, slim arms, overlays, the 64×32 layout, the cape and HD skins land on their spots', async () => {
    const page = await sharedSkinPage();
    const skin64 = await paintSkinInPage(page, { rects: FIXTURE });
    const skin128 = await paintSkinInPage(page, { rects: FIXTURE, scale: 2 });
    const legacy = await paintSkinInPage(page, { h: 32, rects: FIXTURE.filter((r) => r[1] < 32) });
    const cape = await paintSkinInPage(page, { h: 32, rects: [[1, 1, 10, 16, '#123456']] });
    const slimArms = await paintSkinInPage(page, { rects: SLIM_ARMS });
    // On a 320×320 canvas one skin unit is 8 pixels and the figure's top
    // left is at (96, 32); each probe is the middle of a figure unit.
    const probe = (canvas, fx, fy) => page.evaluate(({ fx, fy }) => {
      const d = window.__c.getContext('2d').getImageData(96 + (fx + 0.5) * 8, 32 + (fy + 0.5) * 8, 1, 1).data;
      return d[3] === 0 ? 'clear' : '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    }, { fx, fy });
    const draw = (opts) => page.evaluate(async (opts) => {
      window.__c = document.createElement('canvas');
      window.__c.width = 320;
      window.__c.height = 320;
      return SkinRender.draw(window.__c, opts);
    }, opts);
    const cases = [
      { name: 'classic front', opts: { skin: skin64 }, spots: [
        [5, 1, '#ff0000'], [4, 0, '#ffffff'], [8, 14, '#00ff00'], [4, 8, '#101010'],
        [0, 9, '#00ffff'], [2, 9, '#0000ff'], [13, 9, '#ffff00'], [15, 9, '#ffff00'], [5, 25, '#ff00ff'], [9, 25, '#ff8000']] },
      { name: 'slim front', opts: { skin: skin64, slim: true }, spots: [
        [0, 9, 'clear'], [1, 9, '#00ffff'], [3, 9, '#0000ff'], [12, 9, '#ffff00'], [15, 9, 'clear']] },
      { name: '64×32 front: left limbs mirrored, no overlay but the hat', opts: { skin: legacy }, spots: [
        [4, 0, '#ffffff'], [4, 8, '#00ff00'], [0, 9, '#00ffff'], [15, 9, '#00ffff'], [12, 9, '#0000ff'], [9, 25, '#ff00ff']] },
      { name: '64×32 side: the left leg takes the leg side', opts: { skin: legacy, view: 'side' }, spots: [[7, 25, '#c0c0c0'], [7, 3, '#804000']] },
      // From behind the player's right side is on the right: each limb shows
      // its own back face where the other limb was in front.
      { name: 'classic back', opts: { skin: skin64, view: 'back' }, spots: [
        [13, 9, '#000080'], [15, 9, '#000080'], [2, 9, '#808000'], [9, 25, '#800080'], [5, 25, '#008080']] },
      // A slim arm's back starts 7 columns after its front (3 + 4), and its
      // last column is drawn too.
      { name: 'slim back', opts: { skin: slimArms, view: 'back', slim: true }, spots: [
        [12, 9, '#000080'], [14, 9, '#000080'], [15, 9, 'clear'], [1, 9, '#808000'], [3, 9, '#808000'], [0, 9, 'clear']] },
      // The game gives a 64×32 skin left limbs mirrored from the right ones,
      // face by face: their backs are the right limbs' backs.
      { name: '64×32 back: the left limbs show backs, not fronts', opts: { skin: legacy, view: 'back' }, spots: [
        [13, 9, '#000080'], [2, 9, '#000080'], [9, 25, '#800080'], [5, 25, '#800080']] },
      { name: 'back with cape', opts: { skin: skin64, view: 'back', cape, capeOn: true }, spots: [[8, 3, '#800000'], [5, 12, '#123456']] },
      { name: 'back, cape off', opts: { skin: skin64, view: 'back', cape, capeOn: false }, spots: [[5, 12, '#008000']] },
      { name: 'front ignores the cape', opts: { skin: skin64, view: 'front', cape, capeOn: true }, spots: [[5, 12, '#00ff00']] },
    ];
    for (const c of cases) {
      assert.equal(await draw(c.opts), true, c.name);
      for (const [fx, fy, want] of c.spots) assert.equal(await probe(null, fx, fy), want, c.name + ' at (' + fx + ', ' + fy + ')');
    }

    // A 128×128 skin is drawn exactly like its 64×64 form, in every view.
    const same = await page.evaluate(async ({ a, b }) => {
      const pixels = async (skin, view) => {
        const c = document.createElement('canvas');
        c.width = 200;
        c.height = 300;
        await SkinRender.draw(c, { skin, view });
        return Array.from(c.getContext('2d').getImageData(0, 0, 200, 300).data);
      };
      const out = [];
      for (const view of ['front', 'back', 'side']) {
        const [x, y] = [await pixels(a, view), await pixels(b, view)];
        out.push(x.length === y.length && x.every((v, i) => v === y[i]) && x.some((v) => v !== 0));
      }
      return out;
    }, { a: skin64, b: skin128 });
    assert.deepEqual(same, [true, true, true]);

    // An image that cannot load leaves the canvas clear, also after an earlier figure.
    const cleared = await page.evaluate(async (skin) => {
      const c = document.createElement('canvas');
      c.width = 100;
      c.height = 100;
      await SkinRender.draw(c, { skin });
      const ok = await SkinRender.draw(c, { skin: '/api/skins/nothing-here.png' });
      return { ok, lit: Array.from(c.getContext('2d').getImageData(0, 0, 100, 100).data).some((v) => v !== 0) };
    }, skin64);
    assert.deepEqual(cleared, { ok: false, lit: false });

    // The face renderer stretches face and hat over the canvas.
    const head = await page.evaluate(async (skin) => {
      const c = document.createElement('canvas');
      c.width = 16;
      c.height = 16;
      await SkinRender.drawHead(c, skin);
      const at = (x, y) => Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)).join(',');
      return [at(0, 0), at(8, 8)];
    }, skin64);
    assert.deepEqual(head, ['255,255,255', '255,0,0']);

    // The walking pose swings the legs in opposite directions and lifts only the forward foot.
    const pose = await page.evaluate(() => SkinRender.poseAt('walk', Math.PI / 12));
    assert.ok(Math.abs(pose.legL - 0.55) < 1e-9 && Math.abs(pose.legR + 0.55) < 1e-9);
    assert.ok(Math.abs(pose.liftL - 1.1) < 1e-9 && pose.liftR === 0);
    assert.deepEqual(page.errors, []);
  });

  test('library: empty text, PNG upload with model detection, variants of custom and official skins, delete to the trash', async () => {
    const page = await sharedSkinPage();
    assert.equal(await skinPreviewUp(page), '2d');
    await page.waitForFunction(() => /还没有保存的皮肤/.test(document.querySelector('#skinMine').textContent));

    // A file that is not a PNG is refused before any request.
    await page.setInputFiles('#skinFile', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await waitToast(page, '请选择 PNG 皮肤图片');

    const slim = dataURLBytes(await paintSkinInPage(page, { rects: SLIM_FIXTURE }));
    const upload = page.waitForResponse((r) => r.url().endsWith('/api/skin/upload'));
    await page.setInputFiles('#skinFile', { name: 'My Slim.PNG', mimeType: 'image/png', buffer: slim });
    assert.deepEqual(JSON.parse((await upload).request().postData()).name, 'My Slim');
    await waitToast(page, '皮肤已上传');
    const stored = fs.readFileSync(path.join(app.dataDir, 'skins', 'My Slim.png'));
    const tiles = () => page.$$eval('#skinMine .skin-tile', (ts) => ts.map((t) => t.querySelector('.skin-name').textContent + ' | ' + t.querySelector('.skin-model').textContent + (t.classList.contains('on') ? ' *' : '')));
    assert.deepEqual(await tiles(), ['My Slim | 纤细 3px *']);
    let state = await page.evaluate(() => ({ base: SKIN.base, src: SKIN.src, model: SKIN.model, chip: document.querySelector('#skinModelChip').textContent }));
    assert.equal(state.model, 'slim');
    assert.equal(state.src, state.base);
    assert.equal(state.chip, '纤细 3px');

    // Choosing the other model previews the server's conversion; the
    // library file stays as it was.
    const variant = page.waitForResponse((r) => r.url().includes('/api/skin/variant'));
    await page.click('#skinModels [data-model=classic]');
    const vr = await variant;
    assert.equal(vr.status(), 200);
    assert.equal(vr.headers()['content-type'], 'image/png');
    state = await page.evaluate(() => ({ base: SKIN.base, src: SKIN.src }));
    assert.equal(state.src, '/api/skin/variant?model=classic&src=' + encodeURIComponent(state.base));
    assert.deepEqual(fs.readFileSync(path.join(app.dataDir, 'skins', 'My Slim.png')), stored);

    // An official skin switches between its two built-in files without asking the server.
    let asked = 0;
    page.on('request', (r) => { if (r.url().includes('/api/skin/variant')) asked++; });
    await page.click('#skinLibTabs [data-lib=official]');
    await page.click('#skinOfficial .skin-tile:nth-child(2)');
    assert.equal(await page.evaluate(() => SKIN.src), 'assets/skins/official/alex-slim.png');
    await page.click('#skinModels [data-model=classic]');
    assert.equal(await page.evaluate(() => SKIN.src), 'assets/skins/official/alex-classic.png');
    assert.equal(await page.evaluate(() => SKIN.base), 'assets/skins/official/alex-slim.png');
    assert.equal(asked, 0);
    // Every official tile got its drawn figure.
    assert.equal(await page.$$eval('#skinOfficial .skin-fig canvas', (cs) => cs.length), 9);

    // Deleting the last saved skin asks first, moves it to the trash and shows the empty text.
    await page.click('#skinLibTabs [data-lib=mine]');
    await page.click('#skinMine .skin-del');
    await page.waitForSelector('#modalLayer.on');
    assert.match(await page.textContent('#modalBody'), /把皮肤「My Slim」删掉？会移到回收站，还能捞回来。/);
    await page.click('#modalFoot [data-act=yes]');
    await waitToast(page, '已删除');
    await page.waitForFunction(() => /还没有保存的皮肤/.test(document.querySelector('#skinMine').textContent));
    assert.equal(fs.existsSync(path.join(app.dataDir, 'skins', 'My Slim.png')), false);
    const trash = path.join(app.dataDir, 'backup', 'trash', 'skins');
    assert.ok(fs.existsSync(trash) && fs.readdirSync(trash).length === 1);

    // Deleting a skin that is gone meanwhile shows the server's error.
    await page.evaluate(() => { MY_SKINS = [{ name: 'Ghost', src: '/api/skins/Ghost.png', model: 'classic' }]; renderMySkins(); });
    await page.click('#skinMine .skin-del');
    await page.click('#modalFoot [data-act=yes]');
    await waitToast(page, null, { kind: 'err' });
    assert.deepEqual(await page.$$eval('#skinMine .skin-name', (e) => e.map((x) => x.textContent)), ['Ghost']);
    assert.deepEqual(page.errors, []);
  });

  test('accounts: offline slim starts on Alex, upload and own-skin buttons follow the kind, capes fall back to the stored one', async () => {
    const cases = [
      { acc: { id: 'o1', kind: 'offline', name: 'Pip', skinModel: 'slim' },
        hint: '离线账号 Pip · 可用内置皮肤与本地皮肤，应用后单机可见', chip: '本地皮肤', base: 'assets/skins/official/alex-slim.png',
        upload: ['需要正版账号', true], mine: true, cape: '离线 / 第三方账号没有披风' },
      { acc: { id: 't1', kind: 'thirdparty', name: 'Kiwi' },
        hint: '第三方账号 Kiwi · 皮肤由皮肤站提供（还没拿到皮肤，点「获取本账号皮肤」）', chip: '皮肤站皮肤', base: 'assets/skins/official/steve-classic.png',
        upload: ['需要正版账号', true], mine: false, cape: '离线 / 第三方账号没有披风' },
      { acc: { id: 'm1', kind: 'microsoft', name: 'Notch', uuid: '069a79f444e94726a5befca90e38aaf5', skinURL: 'HTTP://127.0.0.1:9/skin.png', skinModel: 'slim', capeURL: 'http://127.0.0.1:9/cape.png', capeOn: true },
        hint: '正版账号 Notch · 可预览披风与已上传皮肤', chip: '微软皮肤', base: '/api/skin/remote?u=' + encodeURIComponent('HTTP://127.0.0.1:9/skin.png'),
        upload: ['上传到 Mojang 服务器', false], mine: false, cape: null },
    ];
    for (const c of cases) await withAccount(c.acc, async (own) => {
      const page = await openSkinPage(browser, own.base);
      try {
        await page.waitForFunction(() => !!document.querySelector('#skinHint').textContent);
        const got = await page.evaluate(() => ({
          hint: document.querySelector('#skinHint').textContent, chip: document.querySelector('#skinSrcChip').textContent, base: SKIN.base, model: SKIN.model,
          mine: document.querySelector('#skinMineBtn').disabled, capeNone: document.querySelector('#capeNone').hidden ? null : document.querySelector('#capeNone').textContent,
        }));
        assert.equal(got.hint, c.hint, c.acc.kind);
        assert.equal(got.chip, c.chip, c.acc.kind);
        assert.equal(got.base, c.base, c.acc.kind);
        assert.equal(got.mine, c.mine, c.acc.kind);
        assert.equal(got.capeNone, c.cape, c.acc.kind);
        if (c.acc.skinModel === 'slim') assert.equal(got.model, 'slim');
        await page.waitForFunction((t) => document.querySelector('#skinUploadMojang').textContent === t, c.upload[0]);
        assert.equal(await page.evaluate(() => document.querySelector('#skinUploadMojang').disabled), c.upload[1], c.acc.kind);
        if (c.acc.kind === 'microsoft') {
          // The account has no usable token here, so the cape request fails
          // and the stored cape is shown instead.
          await page.waitForFunction(() => /披风同步失败，使用上次缓存：/.test(document.querySelector('#capeStatus').textContent));
          const cape = await page.evaluate(() => ({ cape: SKIN.cape, on: SKIN.capeOn, list: document.querySelector('#capeSelect').textContent, dis: document.querySelector('#capeSelect').disabled }));
          assert.deepEqual(cape, { cape: '/api/skin/remote?u=' + encodeURIComponent('http://127.0.0.1:9/cape.png'), on: true, list: '暂无可用披风', dis: true });
          assert.ok((await page.textContent('#capeStatus')).length <= '披风同步失败，使用上次缓存：'.length + 80);
        }
        if (c.acc.kind === 'offline') {
          await page.evaluate(() => document.querySelector('#skinMineBtn').removeAttribute('disabled'));
          await page.click('#skinMineBtn');
          await waitToast(page, '离线账号没有云端皮肤，可以直接上传本地皮肤');
        }
        assert.deepEqual(page.errors, []);
      } finally {
        await page.context().close();
      }
    });
  });

  test('upload cooldown: the counter disables the button, counts down and restarts from a cooldown error', async () => {
    await withAccount({ id: 'm2', kind: 'microsoft', name: 'Kit', uuid: '00000000000000000000000000000002' }, async (own) => {
    const page = await openSkinPage(browser, own.base);
    try {
      await page.waitForFunction(() => document.querySelector('#skinUploadMojang').textContent === '上传到 Mojang 服务器');
      // The button's texts are recorded as they change; the first state is
      // read in the same task as the start, before a tick can end it.
      const first = await page.evaluate(() => {
        const btn = document.querySelector('#skinUploadMojang');
        window.__texts = [];
        new MutationObserver(() => {
          if (window.__texts.at(-1) !== btn.textContent) window.__texts.push(btn.textContent);
        }).observe(btn, { childList: true, characterData: true, subtree: true });
        startSkinCooldown(2.4);
        return [btn.textContent, document.querySelector('#skinCooldownHint').textContent, btn.disabled];
      });
      assert.deepEqual(first, ['冷却中 2s', '刚上传过，等倒计时结束再传（防止被 Mojang 限流）', true]);
      await page.waitForFunction(() => document.querySelector('#skinUploadMojang').textContent === '上传到 Mojang 服务器');
      assert.deepEqual(await page.evaluate(() => window.__texts), ['冷却中 2s', '冷却中 1s', '上传到 Mojang 服务器']);
      assert.equal(await page.textContent('#skinCooldownHint'), '');

      // A refusal from the server that names the seconds left restarts the counter there.
      await page.route('**/api/skin/mojang', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: '上传太频繁，请等 37 秒再试' }) }));
      await page.click('#skinUploadMojang');
      await waitToast(page, '上传太频繁，请等 37 秒再试');
      assert.match(await page.textContent('#skinUploadMojang'), /^冷却中 3[67]s$/);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
    });
  });

  test('lookup by player name: empty name, a found skin saved and previewed, a miss written into the dialog', async () => {
    const skinPNG = fs.readFileSync(path.join(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../../ui/assets/skins/official/alex-slim.png'));
    let asked = [];
    const up = await startUpstream({
      // The player lookup is a service of the status stand-in's host.
      'status/api/v1/game/minecraft/userinfo': (req, res) => {
        const name = new URL(req.url, 'http://x').searchParams.get('username');
        asked.push(name);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(name === 'Notch'
          ? { username: 'Notch', uuid: '069a79f4', skin_url: 'http://textures.minecraft.net/texture/notch' }
          : { username: name, uuid: '', skin_url: '' }));
      },
      'textures/texture/notch': (req, res) => { res.writeHead(200, { 'Content-Type': 'image/png' }); res.end(skinPNG); },
    });
    const own = await startLauncher({ env: up.env });
    const page = await openSkinPage(browser, own.base);
    try {
      await page.click('#skinDownloadBtn');
      await page.waitForSelector('#skinLookupName');
      assert.equal(await page.textContent('#modalTitle'), '下载正版玩家皮肤');
      await page.click('#modalFoot [data-act=go]');
      await waitToast(page, '请输入玩家 ID');
      assert.deepEqual(asked, []);

      await page.fill('#skinLookupName', 'Nobody');
      await page.press('#skinLookupName', 'Enter');
      await page.waitForFunction(() => /^失败：/.test(document.querySelector('#skinLookupMsg').textContent));
      assert.equal(await page.textContent('#skinLookupMsg'), '失败：没有找到 Nobody 的皮肤');
      assert.equal(await page.evaluate(() => document.querySelector('#modalLayer').classList.contains('on')), true);

      await page.fill('#skinLookupName', 'Notch');
      await page.click('#modalFoot [data-act=go]');
      await waitToast(page, '已下载 Notch 的皮肤');
      assert.equal(await page.evaluate(() => document.querySelector('#modalLayer').classList.contains('on')), false);
      assert.deepEqual(asked, ['Nobody', 'Notch']);
      const got = await page.evaluate(() => ({ base: SKIN.base, model: SKIN.model, tiles: MY_SKINS.map((s) => s.name + ' ' + s.model) }));
      assert.deepEqual(got, { base: '/api/skins/Notch.png', model: 'slim', tiles: ['Notch slim'] });
      assert.ok(fs.existsSync(path.join(own.dataDir, 'skins', 'Notch.png')));
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
      await own.stop();
      await up.stop();
    }
  });

  test('Microsoft account: capes listed and chosen, the upload sends the chosen cape, own skin fetched twice keeps one tile', async () => {
    const acc = { id: 'm3', kind: 'microsoft', name: 'Kit', uuid: '00000000000000000000000000000003' };
    await withAccount(acc, async (own) => {
      const page = await openSkinPage(browser, own.base);
      const capes = [
        { id: 'c1', alias: 'Migrator', url: 'http://127.0.0.1:9/c1.png', active: false },
        { id: 'c2', name: 'Vanilla', url: 'http://127.0.0.1:9/c2.png', active: true },
      ];
      const json = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      const sent = [];
      await page.route('**/api/skin/capes', (route) => json(route, { ok: true, capes, activeId: '' }));
      await page.route('**/api/skin/mojang', (route) => { sent.push(JSON.parse(route.request().postData())); json(route, { ok: true }); });
      await page.route('**/api/skin/mine', (route) => json(route, { ok: true, name: 'Kit', src: '/api/skins/Kit.png', model: 'classic' }));
      try {
        await page.reload();
        await page.waitForFunction(() => typeof SKIN === 'object' && SKIN.inited && SKIN.capeID === 'c2');
        const ui = () => page.evaluate(() => ({
          list: Array.from(document.querySelectorAll('#capeSelect option')).map((o) => o.textContent + (o.selected ? '*' : '')),
          toggle: document.querySelector('#capeToggle').textContent, status: document.querySelector('#capeStatus').textContent,
          chip: document.querySelector('#capeChip').textContent, cape: SKIN.cape, on: SKIN.capeOn,
        }));
        assert.deepEqual(await ui(), { list: ['Migrator', 'Vanilla*'], toggle: '隐藏披风', status: '正在显示：Vanilla（切到背面查看）',
          chip: '已同步', cape: '/api/skin/remote?u=' + encodeURIComponent('http://127.0.0.1:9/c2.png'), on: true });
        await page.click('#capeToggle');
        assert.equal((await ui()).status, '已和 Mojang 同步，点击「显示披风」预览');
        await page.selectOption('#capeSelect', 'c1');
        assert.deepEqual(await ui(), { list: ['Migrator*', 'Vanilla'], toggle: '隐藏披风', status: '正在显示：Migrator（切到背面查看）',
          chip: '已同步', cape: '/api/skin/remote?u=' + encodeURIComponent('http://127.0.0.1:9/c1.png'), on: true });

        await page.click('#skinUploadMojang');
        await waitToast(page, '皮肤和披风已同步到 Mojang 服务器');
        assert.deepEqual(sent, [{ src: 'assets/skins/official/steve-classic.png', model: 'classic', capeId: 'c1' }]);
        // Without a cooldown in the reply the counter starts at 60.
        assert.match(await page.textContent('#skinUploadMojang'), /^冷却中 (60|59)s$/);

        for (let i = 0; i < 2; i++) {
          const boot = page.waitForResponse((r) => r.url().endsWith('/api/bootstrap'));
          await page.click('#skinMineBtn');
          await waitToast(page, '已保存到已保存皮肤');
          await boot;
          await page.waitForFunction(() => !document.querySelector('#skinMineBtn').disabled);
        }
        assert.deepEqual(await page.evaluate(() => MY_SKINS.map((s) => s.src)), ['/api/skins/Kit.png']);
        assert.equal(await page.evaluate(() => SKIN.base), '/api/skins/Kit.png');
        assert.deepEqual(page.errors, []);
      } finally {
        await page.context().close();
      }
    });
  });

  test('apply: Java instances only, nothing ticked is refused, the pack lands in the instance with options.txt', async () => {
    writeInst('java1', 'Java One');
    writeInst('bed1', 'Bedrock One', { edition: 'bedrock' });
    const page = await openSkinPage(browser, app.base);
    try {
      await page.click('#skinApplyBtn');
      await page.waitForSelector('#modalLayer.on');
      const rows = await page.$$eval('.skin-inst', (rs) => rs.map((r) => [r.querySelector('input').value, r.querySelector('input').checked, r.textContent]));
      assert.deepEqual(rows, [['java1', true, 'Java One1.20.1']]);
      await page.click('#modalBody [data-act=none]');
      await page.click('#modalFoot [data-act=apply]');
      await waitToast(page, '至少选一个实例');
      await page.click('#modalBody [data-act=all]');
      const req = page.waitForRequest((r) => r.url().endsWith('/api/skin/apply'));
      await page.click('#modalFoot [data-act=apply]');
      assert.deepEqual(JSON.parse((await req).postData()), { src: 'assets/skins/official/steve-classic.png', model: 'classic', instances: ['java1'] });
      await waitToast(page, '已应用到 1 个实例');
      assert.equal(await page.evaluate(() => document.querySelector('#modalLayer').classList.contains('on')), false);
      const dir = instDir('java1');
      assert.ok(fs.statSync(path.join(dir, 'resourcepacks', 'velmora-skin.zip')).size > 0);
      assert.match(fs.readFileSync(path.join(dir, 'options.txt'), 'utf8'), /^resourcePacks:.*velmora-skin\.zip/m);

      // A failing apply keeps the dialog and shows the server's message.
      fs.rmSync(path.join(app.dataDir, 'instances', 'java1.json'));
      await page.click('#skinApplyBtn');
      await page.click('#modalFoot [data-act=apply]');
      await waitToast(page, /java1/, { kind: 'err' });
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('2D auto-rotation steps front, side, back, side and stops on another page', async () => {
    const page = await openSkinPage(browser, app.base);
    try {
      // Every view the turn sets is recorded as it is set, over four steps.
      await page.evaluate(() => {
        let view = SKIN.view;
        window.__views = [view];
        Object.defineProperty(SKIN, 'view', {
          configurable: true,
          get: () => view,
          set: (v) => { if (v !== view) window.__views.push(v); view = v; },
        });
      });
      // The turn runs on a clock that is moved past its steps once the page is left.
      await page.clock.install();
      await page.evaluate(() => setSkinSpin(true));
      await page.waitForFunction(() => window.__views.length >= 5);
      const views = await page.evaluate(() => window.__views.slice(0, 5));
      assert.deepEqual(views, ['front', 'side', 'back', 'side', 'front']);
      assert.equal(await page.textContent('#skinSpin'), '停止旋转');
      await page.click('.rail .nav[data-page=home]');
      const after = await page.evaluate(() => ({ spin: SKIN.spin, view: SKIN.view }));
      await page.clock.runFor(1800);
      assert.deepEqual(await page.evaluate(() => ({ spin: SKIN.spin, view: SKIN.view })), { spin: false, view: after.view });
      assert.equal(await page.textContent('#skinSpin'), '自动旋转');
    } finally {
      await page.context().close();
    }
  });

  test('3D driver where WebGL exists: one texture load per skin and model, view, pose and zoom reach the viewer', async (t) => {
    const page = await openSkinPage(browser, app.base, { without3d: false });
    try {
      if (!(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl')))) { t.skip('no WebGL in this browser'); return; }
      assert.equal(page.preview, '3d');
      const loads = [];
      page.on('request', (r) => { if (r.url().includes('alex-')) loads.push(r.url()); });
      await page.evaluate(() => {
        const c = document.querySelector('#skinCanvas');
        const opts = { skin: 'assets/skins/official/alex-slim.png', view: 'back', zoom: 1.25, anim: 'walk', model: 'slim' };
        SkinRender3D.draw(c, opts);
        SkinRender3D.draw(c, opts);
      });
      // The turn to the back view eases in over animation frames, which come
      // late on a busy machine: wait for it rather than for a fixed time.
      await page.waitForFunction(() => Math.abs(SkinRender3D.state().rotation - 180) < 0.05, null, { timeout: 60000 });
      const st = await page.evaluate(() => ({ ...SkinRender3D.state(), model: SkinRender3D.currentModel() }));
      assert.equal(loads.length, 1);
      assert.equal(st.model, 'slim');
      assert.equal(st.anim, 'walk');
      assert.ok(Math.abs(st.zoom - 0.72 * 1.25) < 1e-9);
      assert.ok(Math.abs(st.rotation - 180) < 0.05);
      await page.evaluate(() => SkinRender3D.resetView());
      const reset = await page.evaluate(() => SkinRender3D.state());
      assert.equal(reset.rotation, 0);
      assert.equal(reset.autoRotate, false);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});
