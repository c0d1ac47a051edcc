// The seed map page against the real launcher: seed texts to noise seeds,
// the same picture for the same seed, structures by version and dimension,
// the history, jumps and the teleport command, zoom limits, dragging, and
// the import of seeds from the worlds of the game folder.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { openPage, reusedPage, startBrowser, startLauncher, waitToast } from './harness.mjs';

// ---------------------------------------------------------------- NBT fixtures

const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16BE(n); return b; };
const str = (s) => { const b = Buffer.from(s, 'utf8'); return Buffer.concat([u16(b.length), b]); };
const tag = (type, name, payload) => Buffer.concat([Buffer.from([type]), str(name), payload]);
const tString = (name, v) => tag(8, name, str(v));
const tLong = (name, v) => { const b = Buffer.alloc(8); b.writeBigInt64BE(BigInt(v)); return tag(4, name, b); };
const tCompound = (name, ...children) => tag(10, name, Buffer.concat([...children, Buffer.from([0])]));
const levelDat = (...dataChildren) => zlib.gzipSync(tCompound('', tCompound('Data', ...dataChildren)));

// ---------------------------------------------------------------- page helpers

// Opens the seed map with an empty history, in the file's kept page unless
// a page of its own is asked for, and waits for its first drawing.
async function openMap(maps, { own = null } = {}) {
  const page = own ? await openPage(own.browser, own.base, 'seedmap') : await maps.load('seedmap');
  await page.evaluate(() => localStorage.removeItem('velmora.seedmap.history'));
  await settled(page);
  return page;
}

// Waits until no drawing is pending and at least one has happened.
async function settled(page, after = 0) {
  await page.waitForFunction((n) => SeedMap.state.frame === 0 && SeedMap.state.draws > n, after);
}

// Runs action and waits for the drawing it requested.
async function redrawn(page, action) {
  const n = await page.evaluate(() => SeedMap.state.draws);
  await action();
  await settled(page, n);
}

// A hash of the canvas's pixels.
function canvasHash(page) {
  return page.evaluate(() => {
    const c = document.querySelector('#smCanvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619);
    return (h >>> 0).toString(16) + ':' + c.width + 'x' + c.height;
  });
}

const markers = (page) => page.evaluate(() => SeedMap.state.markers.map((m) => m.id + '@' + m.x + ',' + m.z));
const markerKinds = (page) => page.evaluate(() => [...new Set(SeedMap.state.markers.map((m) => m.id))].sort());

async function enterSeed(page, text) {
  await redrawn(page, async () => {
    await page.fill('#smSeed', text);
    await page.press('#smSeed', 'Enter');
  });
}

// ---------------------------------------------------------------- tests

describe('seed map', () => {
  let app;
  let browser;
  let saves;
  let maps;

  before(async () => {
    app = await startLauncher();
    saves = path.join(path.dirname(app.dataDir), '.minecraft', 'saves');
    browser = await startBrowser();
    maps = reusedPage(browser, app.base);
  });
  afterEach((t) => maps.release(t));
  after(async () => {
    if (maps) await maps.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('seed texts become noise seeds; equal noise seeds draw the same map', async () => {
    const page = await openMap(maps);
    const cases = [
      ['0', 0], ['', 0], ['   ', 0], ['-1', 0], ['1', 1], ['4294967296', 1], ['-5', 4],
      ['1234567890123', 1912276436], ['abc', 96354], [' abc ', 96354], ['+5', 1386],
      ['-9223372036854775808', 2147483648], ['18446744073709551617', 1],
    ];
    for (const [text, want] of cases) {
      assert.equal(await page.evaluate((t) => SeedMap.noiseSeed(t), text), want, JSON.stringify(text));
    }
    // The initial seed is in the field and already derived.
    assert.equal(await page.inputValue('#smSeed'), '1234567890123');
    assert.equal(await page.evaluate(() => SeedMap.state.noise), 1912276436);

    await enterSeed(page, '0');
    const zero = await canvasHash(page);
    const zeroMarkers = await markers(page);
    for (const same of ['', '  ', '-1']) {
      await enterSeed(page, same);
      assert.equal(await canvasHash(page), zero, JSON.stringify(same));
      assert.deepEqual(await markers(page), zeroMarkers, JSON.stringify(same));
    }
    await enterSeed(page, '1');
    assert.notEqual(await canvasHash(page), zero);
    assert.deepEqual(page.errors, []);
  });

  test('a fresh page draws the same colours and markers; markers never depend on earlier views', async () => {
    const a = await openMap(maps);
    const b = await openMap(maps, { own: { browser, base: app.base } });
    assert.equal(await canvasHash(a), await canvasHash(b));
    const fresh = await markers(a);
    assert.ok(fresh.length > 5, 'markers in the first view: ' + fresh.length);
    assert.deepEqual(await markers(b), fresh);

    // Wander off on b, in other dimensions and scales, then come back.
    await redrawn(b, () => b.click('#smZoomOut'));
    await redrawn(b, async () => { await b.fill('#smX', '20000'); await b.fill('#smZ', '-7000'); await b.click('#smGo'); });
    await redrawn(b, () => b.selectOption('#smDim', 'nether'));
    await redrawn(b, () => b.selectOption('#smDim', 'overworld'));
    await redrawn(b, () => b.evaluate(() => { SeedMap.state.active.push('ancient_city', 'stronghold'); SeedMap.drawNow(); }));
    await redrawn(b, async () => { await b.fill('#smX', '0'); await b.fill('#smZ', '0'); await b.click('#smGo'); });
    await redrawn(b, () => b.click('#smZoomIn'));
    // Zooming by 1.45 then 0.7 does not give 4096 back exactly; set it.
    await redrawn(b, () => b.evaluate(() => { SeedMap.state.span = 4096; SeedMap.drawNow(); }));
    assert.deepEqual(await markers(b), fresh);

    // The biome under a point does not depend on the view either.
    const pts = [[0, 0], [1000, -3000], [-25000, 9000], [123456, 654321]];
    const biomes = (p) => p.evaluate((ps) => ps.map(([x, z]) => SeedMap.biomeAt(x, z)), pts);
    assert.deepEqual(await biomes(a), await biomes(b));
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
    await b.context().close();
  });

  test('the version decides which structure kinds are drawn', async () => {
    const page = await openMap(maps);
    // The widest view, with every overworld kind active.
    await redrawn(page, async () => {
      await page.evaluate(() => { SeedMap.state.active = SeedMap.STRUCTS.map((k) => k.id); });
      for (let i = 0; i < 8; i++) await page.click('#smZoomOut');
    });
    assert.equal(await page.evaluate(() => SeedMap.state.span), 32768);
    const all = ['ancient_city', 'jungle_temple', 'mansion', 'monument', 'outpost', 'stronghold', 'temple', 'village', 'witch_hut'];
    const cases = [
      ['26.3', all],
      ['1.21.4', all],
      ['1.16.5', all.filter((k) => k !== 'ancient_city')],
      ['1.12.2', all.filter((k) => k !== 'ancient_city' && k !== 'outpost')],
      ['1.8.9', all.filter((k) => k !== 'ancient_city' && k !== 'outpost')],
    ];
    const offered = await page.$$eval('#smVersion option', (os) => os.map((o) => o.value));
    assert.deepEqual(offered, ['26.3', '26.2', '1.21.4', '1.21.1', '1.20.6', '1.20.4', '1.19.4', '1.18.2', '1.16.5', '1.12.2', '1.8.9']);
    for (const [ver, kinds] of cases) {
      await redrawn(page, () => page.selectOption('#smVersion', ver));
      assert.deepEqual(await markerKinds(page), kinds, ver);
    }
    // The nether's bastions come with 1.16.
    await redrawn(page, () => page.selectOption('#smDim', 'nether'));
    assert.deepEqual(await markerKinds(page), ['fortress']);
    await redrawn(page, () => page.selectOption('#smVersion', '1.16.5'));
    assert.deepEqual(await markerKinds(page), ['bastion', 'fortress']);

    // The edition only brings a notice.
    const before = await markers(page);
    await page.selectOption('#smEdition', 'bedrock');
    await waitToast(page, '基岩版种子的群系分布与 Java 版不同，这里只做近似');
    assert.deepEqual(await markers(page), before);
    assert.deepEqual(page.errors, []);
  });

  test('dimensions switch the active kinds; kinds are added and removed through the list', async () => {
    const page = await openMap(maps);
    const listed = () => page.$$eval('#smStructList .sm-struct', (rs) => rs.map((r) => r.dataset.id));
    const picker = () => page.$$eval('#smStructPick option', (os) => os.map((o) => o.value));
    assert.deepEqual(await listed(), ['village', 'outpost', 'temple', 'jungle_temple', 'monument', 'mansion', 'ancient_city', 'stronghold']);
    assert.deepEqual(await picker(), ['', 'witch_hut']);

    await redrawn(page, () => page.selectOption('#smDim', 'nether'));
    assert.deepEqual(await listed(), ['fortress', 'bastion']);
    assert.deepEqual(await picker(), ['']);
    const nether = await page.evaluate(() => SeedMap.biomeAt(0, 0));
    assert.ok(['soul_sand', 'nether_wastes', 'crimson', 'warped', 'basalt'].includes(nether), nether);
    await redrawn(page, () => page.selectOption('#smDim', 'end'));
    assert.deepEqual(await listed(), ['end_city']);
    assert.ok(['the_end', 'end_highlands'].includes(await page.evaluate(() => SeedMap.biomeAt(0, 0))));

    await redrawn(page, () => page.selectOption('#smDim', 'overworld'));
    assert.deepEqual(await listed(), ['village', 'outpost', 'temple', 'jungle_temple', 'monument', 'mansion']);
    assert.deepEqual(await picker(), ['', 'ancient_city', 'witch_hut', 'stronghold']);

    await page.click('#smStructAdd');
    await waitToast(page, '先在上面选一个结构');
    await page.selectOption('#smStructPick', 'stronghold');
    await redrawn(page, () => page.click('#smStructAdd'));
    assert.deepEqual((await listed()).slice(-1), ['stronghold']);
    assert.ok(!(await picker()).includes('stronghold'));
    // Strongholds lie on rings from 1408 blocks out; the widest view shows the first ring.
    await redrawn(page, async () => { for (let i = 0; i < 6; i++) await page.click('#smZoomOut'); });
    assert.ok((await markerKinds(page)).includes('stronghold'));

    await redrawn(page, () => page.click('#smStructList .sm-struct[data-id=village] .sm-x'));
    assert.ok(!(await listed()).includes('village'));
    assert.ok(!(await markerKinds(page)).includes('village'));
    assert.ok((await picker()).includes('village'));

    // The structure layer off leaves no markers; the biome layer off draws grey.
    await redrawn(page, () => page.uncheck('#smLayerStruct'));
    assert.deepEqual(await markers(page), []);
    await redrawn(page, () => page.uncheck('#smLayerBiome'));
    const grey = await page.evaluate(() => {
      const c = document.querySelector('#smCanvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4 * 97) if (d[i] !== d[i + 1] || d[i] !== d[i + 2]) return false;
      return true;
    });
    assert.ok(grey);
    assert.deepEqual(page.errors, []);
  });

  test('history keeps the newest 12 seeds without repeats and applies a picked one', async () => {
    const page = await openMap(maps);
    await page.click('#smHistory');
    await waitToast(page, '还没有历史种子');

    for (let i = 1; i <= 14; i++) await enterSeed(page, ' seed' + i + ' ');
    await enterSeed(page, 'seed5');
    const want = ['seed5', 'seed14', 'seed13', 'seed12', 'seed11', 'seed10', 'seed9', 'seed8', 'seed7', 'seed6', 'seed4', 'seed3'];
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.seedmap.history'))), want);
    assert.equal(await page.textContent('#smHistCount'), '12');

    // Applying resets the view.
    await redrawn(page, async () => { await page.fill('#smX', '800'); await page.fill('#smZ', '900'); await page.click('#smGo'); });
    await redrawn(page, () => page.click('#smZoomIn'));

    await page.click('#smHistory');
    await page.waitForSelector('#modalLayer.on');
    assert.equal(await page.textContent('#modalTitle'), '历史种子');
    const rows = await page.$$eval('#modalBody .sm-pick', (bs) => bs.map((b) => [b.querySelector('b').textContent, b.querySelector('.hint').textContent]));
    assert.deepEqual(rows, want.map((s) => [s, '点一下就用这个种子']));
    await redrawn(page, () => page.click('#modalBody .sm-pick >> nth=2'));
    assert.equal(await page.isVisible('#modalLayer.on'), false);
    assert.equal(await page.inputValue('#smSeed'), 'seed13');
    const st = await page.evaluate(() => ({ s: SeedMap.state, n: SeedMap.noiseSeed('seed13') }));
    assert.deepEqual([st.s.seedText, st.s.noise, st.s.span, st.s.cx, st.s.cz, st.s.pin], ['seed13', st.n, 4096, 0, 0, null]);
    assert.deepEqual([await page.inputValue('#smX'), await page.inputValue('#smZ')], ['0', '0']);
    assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.seedmap.history'))))[0], 'seed13');

    // The history outlives the page; broken storage counts as empty.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#smHistCount').textContent === '12');
    await page.evaluate(() => localStorage.setItem('velmora.seedmap.history', '{"not":"a list"'));
    await page.click('#smHistory');
    await waitToast(page, '还没有历史种子');
    assert.deepEqual(page.errors, []);
  });

  test('jumps, the teleport command and the spawn finder', async () => {
    const page = await openMap(maps);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });

    await redrawn(page, async () => { await page.fill('#smX', '-0.5'); await page.fill('#smZ', '3.5'); await page.click('#smGo'); });
    assert.deepEqual(await page.evaluate(() => [SeedMap.state.cx, SeedMap.state.cz, SeedMap.state.pin]), [-0.5, 3.5, { x: -0.5, z: 3.5 }]);
    await page.click('#smTP');
    await waitToast(page, '已复制 /tp @s 0 ~ 4');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '/tp @s 0 ~ 4');

    await redrawn(page, async () => { await page.fill('#smX', 'east'); await page.fill('#smZ', '-1200'); await page.click('#smGo'); });
    assert.deepEqual(await page.evaluate(() => [SeedMap.state.cx, SeedMap.state.cz]), [0, -1200]);
    await page.click('#smTP');
    await waitToast(page, '已复制 /tp @s 0 ~ -1200');
    assert.match(await page.textContent('#smReadout'), /X 0\s+Z -1200/);

    // The spawn is the first land point of the spiral: nothing before it is water.
    for (const seed of ['1234567890123', 'abc', '-77']) {
      await enterSeed(page, seed);
      await redrawn(page, () => page.click('#smSpawn'));
      const r = await page.evaluate(() => {
        const s = SeedMap.state;
        const water = (x, z) => ['deep_ocean', 'ocean'].includes(SeedMap.biomeAt(x, z));
        let before = 0;
        for (let k = 0; k <= 95; k++) {
          const x = Math.round(Math.cos(k * 0.7) * k * 48);
          const z = Math.round(Math.sin(k * 0.7) * k * 48);
          if (x === s.cx && z === s.cz) break;
          if (!water(x, z)) before++;
        }
        return { c: [s.cx, s.cz], pin: s.pin, land: !water(s.cx, s.cz), before };
      });
      assert.ok(r.land, seed + ' spawn on land');
      assert.equal(r.before, 0, seed);
      assert.deepEqual(r.pin, { x: r.c[0], z: r.c[1] });
      assert.deepEqual([await page.inputValue('#smX'), await page.inputValue('#smZ')], r.c.map(String));
    }

    // Refresh applies the field again and clears the coordinates.
    await page.fill('#smSeed', '  42 ');
    await redrawn(page, () => page.click('#smRefresh'));
    assert.deepEqual(await page.evaluate(() => [SeedMap.state.seedText, SeedMap.state.noise, SeedMap.state.pin, SeedMap.state.cx]), ['42', 42, null, 0]);
    assert.deepEqual([await page.inputValue('#smX'), await page.inputValue('#smZ')], ['0', '0']);

    // A random seed is a decimal in the field, applied and remembered.
    await redrawn(page, () => page.click('#smRandom'));
    const rnd = await page.inputValue('#smSeed');
    assert.match(rnd, /^-?\d{1,12}$/);
    assert.ok(Math.abs(Number(rnd)) <= 5e11);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.seedmap.history'))[0]), rnd);
    assert.deepEqual(page.errors, []);
  });

  test('zoom stays within 256 and 32768 blocks; the wheel keeps the point under the pointer', async () => {
    const page = await openMap(maps);
    const span = () => page.evaluate(() => SeedMap.state.span);
    for (let i = 0; i < 12; i++) await page.click('#smZoomIn');
    assert.equal(await span(), 256);
    await settled(page);
    assert.equal(await page.textContent('#smScale'), '1px = ' + (256 / (await page.evaluate(() => SeedMap.state.w))).toFixed(2) + ' 方块');
    for (let i = 0; i < 16; i++) await page.click('#smZoomOut');
    assert.equal(await span(), 32768);
    await settled(page);
    assert.match(await page.textContent('#smScale'), /^1px = \d+\.\d 方块$/);

    await redrawn(page, () => page.evaluate(() => { SeedMap.state.span = 4096; SeedMap.drawNow(); }));
    const box = await page.locator('#smCanvas').boundingBox();
    const px = box.x + box.width * 0.8;
    const py = box.y + box.height * 0.3;
    const under = () => page.evaluate(([sx, sy]) => SeedMap.screenToWorld(sx, sy), [px - box.x, py - box.y]);
    const start = await under();
    await page.mouse.move(px, py);
    await redrawn(page, () => page.mouse.wheel(0, 100));
    assert.equal(await span(), 5120);
    const out = await under();
    await redrawn(page, () => page.mouse.wheel(0, -100));
    assert.equal(await span(), 4096);
    const back = await under();
    for (const p of [out, back]) {
      assert.ok(Math.abs(p[0] - start[0]) <= 1 && Math.abs(p[1] - start[1]) <= 1, JSON.stringify([start, p]));
    }
    assert.deepEqual(page.errors, []);
  });

  test('dragging moves the view; hovering names a marker and a click pins it', async () => {
    const page = await openMap(maps);
    let box = await page.locator('#smCanvas').boundingBox();
    const st = () => page.evaluate(() => ({ cx: SeedMap.state.cx, cz: SeedMap.state.cz, w: SeedMap.state.w, h: SeedMap.state.h, span: SeedMap.state.span }));
    const s0 = await st();
    assert.ok(s0.w >= 320 && s0.h >= 220);
    assert.equal(box.width, s0.w);

    await page.mouse.move(box.x + 400, box.y + 150);
    await page.mouse.down();
    await page.mouse.move(box.x + 300, box.y + 200, { steps: 4 });
    await page.mouse.up();
    await settled(page);
    const s1 = await st();
    assert.equal(s1.cx, Math.round(100 / s0.w * s0.span));
    assert.equal(s1.cz, Math.round(-50 / s0.h * (s0.span * s0.h / s0.w)));
    // A drag ends in no pin.
    assert.equal(await page.evaluate(() => SeedMap.state.pin), null);

    // Hover the first marker on screen and click it.
    const target = await page.evaluate(() => {
      const s = SeedMap.state;
      for (const m of s.markers) {
        const [x, y] = SeedMap.worldToScreen(m.x, m.z);
        // Clear of the layer panel on the left and the buttons and readout on the right.
        if (x > 260 && y > 20 && x < s.w - 60 && y < s.h - 50) return { m, x, y };
      }
      return null;
    });
    assert.ok(target);
    box = await page.locator('#smCanvas').boundingBox();
    await page.mouse.move(box.x + target.x + 2, box.y + target.y - 1);
    await page.waitForFunction(() => SeedMap.state.hover !== null);
    const hover = await page.evaluate(() => SeedMap.state.hover);
    // The first marker near the point, in the markers' own order.
    const first = await page.evaluate(([x, y]) => {
      const [wx, wz] = SeedMap.screenToWorld(x, y);
      const r = SeedMap.state.span / 60;
      return SeedMap.state.markers.find((m) => Math.abs(m.x - wx) <= r && Math.abs(m.z - wz) <= r);
    }, [target.x + 2, target.y - 1]);
    assert.deepEqual(hover, first);
    const readout = await page.textContent('#smReadout');
    assert.match(readout, / · \S+$/);
    await page.mouse.click(box.x + target.x + 2, box.y + target.y - 1);
    await settled(page);
    assert.deepEqual(await page.evaluate(() => SeedMap.state.pin), { x: hover.x, z: hover.z });
    assert.deepEqual([await page.inputValue('#smX'), await page.inputValue('#smZ')], [String(hover.x), String(hover.z)]);

    // Leaving the canvas clears the hover; a click on bare ground pins the world point.
    await page.mouse.move(box.x + box.width / 2, box.y - 30);
    await page.waitForFunction(() => SeedMap.state.hover === null);
    await redrawn(page, () => page.evaluate(() => { SeedMap.state.active = []; SeedMap.drawNow(); }));
    // The bars above may have settled their height since; measure again.
    box = await page.locator('#smCanvas').boundingBox();
    const [cx, cy] = [Math.round(box.x + 300), Math.round(box.y + 100)];
    await page.mouse.click(cx, cy);
    await settled(page);
    const want = await page.evaluate(([x, y]) => SeedMap.screenToWorld(x, y), [cx - box.x, cy - box.y]);
    assert.deepEqual(await page.evaluate(() => SeedMap.state.pin), { x: want[0], z: want[1] });
    assert.deepEqual(page.errors, []);
  });

  test('import lists the worlds of the game folder and applies a picked seed', async () => {
    const world = (name, bytes) => {
      fs.mkdirSync(path.join(saves, name), { recursive: true });
      fs.writeFileSync(path.join(saves, name, 'level.dat'), bytes);
    };
    world('a-new', levelDat(tString('LevelName', '<b>新世界</b>'), tCompound('WorldGenSettings', tLong('seed', '-4172144997902289642')),
      tCompound('Version', tString('Name', '1.20.4'))));
    world('b-old', levelDat(tString('LevelName', ''), tLong('RandomSeed', 987654321)));
    world('c-plain', Buffer.from('not gzip'));

    const page = await openMap(maps);
    await page.click('#smImport');
    await page.waitForSelector('#modalLayer.on');
    assert.equal(await page.textContent('#modalTitle'), '导入存档种子');
    const rows = await page.$$eval('#modalBody .sm-pick', (bs) => bs.map((b) => [b.querySelector('b').textContent, b.querySelector('.hint').textContent]));
    assert.deepEqual(rows, [['<b>新世界</b>', '种子 -4172144997902289642 · 1.20.4'], ['b-old', '种子 987654321']]);
    assert.equal(await page.$('#modalBody .sm-pick b b'), null);

    await redrawn(page, () => page.click('#modalBody .sm-pick >> nth=0'));
    assert.equal(await page.isVisible('#modalLayer.on'), false);
    assert.equal(await page.inputValue('#smSeed'), '-4172144997902289642');
    assert.equal(await page.evaluate(() => SeedMap.state.noise), await page.evaluate(() => SeedMap.noiseSeed('-4172144997902289642')));
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('velmora.seedmap.history'))[0]), '-4172144997902289642');

    // No worlds, and a failed request.
    const cases = [
      [{ status: 200, body: { ok: true, worlds: [] } }, '没有找到存档（.minecraft/saves 是空的）'],
      [{ status: 500, body: { error: '存档目录读不出来' } }, '存档目录读不出来'],
      [{ status: 502, body: 'gateway' }, '服务无响应（HTTP 502）'],
    ];
    for (const [reply, text] of cases) {
      await page.route('**/api/seedmap/worlds', (r) => r.fulfill({
        status: reply.status, contentType: 'application/json', body: typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body),
      }));
      await page.click('#smImport');
      await waitToast(page, text);
      assert.equal(await page.isVisible('#modalLayer.on'), false);
      await page.unroute('**/api/seedmap/worlds');
    }
    assert.deepEqual(page.errors, []);
  });
});
