// What the player sees of names and pictures against the real launcher: the
// built-in instance icons are real PNG files, and a long name the player
// chose stays on one line with an ellipsis, keeps its row's height and the
// buttons beside it, and shows whole on hover, wherever it appears.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openPage, repo, settled, startBrowser, startLauncher } from './harness.mjs';

// Long enough to overflow with any font (this machine may draw Chinese as
// narrow boxes).
const NAME19 = '我的超级无敌生存整合包第二季重制版本';
const LONG = NAME19.repeat(10);
// File names keep within the 255 bytes of a file system's name.
const LONG_FOLDER = 'A_Very_Long_Survival_World_Folder_Name_'.repeat(5);
const ACC = 'Player_With_A_Very_Long_Offline_Name_'.repeat(3);

function record(id, fields) {
  return {
    id, name: id, gameVersion: '1.20.1', loader: 'fabric', loaderVersion: '0.16.9', edition: '', icon: '草方块', pinned: false,
    javaMode: 'auto', javaPath: '', memoryMB: 0, accountID: '', lastPlayed: '2024-05-01T10:00:00+08:00', ...fields,
  };
}

describe('names and icons', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({
      config: {
        accounts: [{ id: 'a1', name: ACC, kind: 'offline', uuid: '00000000000000000000000000000001' }],
        currentAccount: 'a1',
      },
    });
    const inst = path.join(app.dataDir, 'instances');
    fs.mkdirSync(inst, { recursive: true });
    fs.writeFileSync(path.join(inst, 'long.json'), JSON.stringify(record('long', { name: LONG, pinned: true })));
    fs.writeFileSync(path.join(inst, 'short.json'), JSON.stringify(record('short', { name: '短', lastPlayed: '2024-04-01T10:00:00+08:00' })));
    const world = path.join(path.dirname(app.dataDir), '.minecraft', 'versions', 'long', 'saves', LONG_FOLDER);
    fs.mkdirSync(world, { recursive: true });
    fs.writeFileSync(path.join(world, 'level.dat'), Buffer.alloc(64, 1));
    fs.mkdirSync(path.join(app.dataDir, 'skins'), { recursive: true });
    fs.copyFileSync(path.join(repo, 'ui/assets/skins/official/steve-classic.png'), path.join(app.dataDir, 'skins', NAME19 + '.png'));
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('every icon the picker offers is a PNG the page can show', async () => {
    const page = await openPage(browser, app.base, 'versions');
    try {
      await page.waitForSelector('#instList .inst-row');
      await page.click('#instDetail [data-tab=settings]');
      await page.click('#isIcon');
      await page.waitForSelector('#subLayer.on .icon-pick img');
      const srcs = await page.$$eval('#subBody .icon-pick img', (imgs) => imgs.map((i) => i.getAttribute('src')));
      assert.equal(srcs.length, 21);
      assert.deepEqual(srcs, await page.evaluate(() => INST_ICONS.map((n) => iconURL(n))));
      for (const src of srcs) {
        const r = await page.request.get(app.base + '/' + src);
        assert.equal(r.status(), 200, src);
        assert.equal(r.headers()['content-type'], 'image/png', src);
        assert.deepEqual([...(await r.body()).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], src);
      }
      // Decoded by the browser, at the size of a custom icon.
      await page.waitForFunction(() => Array.from(document.querySelectorAll('#subBody .icon-pick img')).every((i) => i.complete));
      const sizes = await page.$$eval('#subBody .icon-pick img', (imgs) => imgs.map((i) => i.naturalWidth + 'x' + i.naturalHeight));
      assert.deepEqual([...new Set(sizes)], ['64x64']);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  // The box of the name, of its row, and of the buttons or marks that share the row.
  const measure = async (page, rowSel, nameSel, sideSel) => (await settled(page), page.$$eval(rowSel, (rows, [nameSel, sideSel]) => rows.map((row) => {
    const name = row.querySelector(nameSel);
    const box = (e) => { const r = e.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom, h: r.height }; };
    return {
      text: name.textContent, title: name.getAttribute('title'), clipped: name.scrollWidth > name.clientWidth,
      ellipsis: getComputedStyle(name).textOverflow, row: box(row), name: box(name),
      side: sideSel ? Array.from(row.querySelectorAll(sideSel)).map(box) : [],
    };
  }), [nameSel, sideSel]));

  // A long name is cut inside its row: the row is as tall as a row with a
  // short name, the name ends before what stands beside it, and that stays
  // whole inside the row.
  function assertClipped(rows, long, short) {
    const a = rows.find((x) => x.text === long);
    assert.ok(a, 'a row shows ' + long);
    assert.equal(a.title, long, 'the whole name on hover');
    assert.equal(a.ellipsis, 'ellipsis');
    assert.equal(a.clipped, true, 'the name is cut, not wrapped or spilled');
    assert.ok(a.name.r <= a.row.r + 0.5, 'the name stays inside its row');
    for (const s of a.side) {
      assert.ok(s.l >= a.name.r - 0.5, 'nothing beside the name lies under it');
      assert.ok(s.r <= a.row.r + 0.5 && s.l >= a.row.l - 0.5, 'what stands beside the name is whole inside the row');
    }
    if (short) {
      const b = rows.find((x) => x.text === short);
      assert.ok(b, 'a row shows ' + short);
      assert.ok(Math.abs(a.row.h - b.row.h) < 1, `row heights ${a.row.h} and ${b.row.h}`);
    }
  }

  test('a long instance name on the home card, in the list and in the detail header', async () => {
    const page = await openPage(browser, app.base, 'home');
    try {
      await page.waitForSelector('#homeRecent .inst-card');
      assertClipped(await measure(page, '#homeRecent .inst-card', '.inst-name', 'button, .star'), LONG, '短');
      await page.click('.rail [data-page=versions]');
      await page.waitForSelector('#instList .inst-row');
      assertClipped(await measure(page, '#instList .inst-row', '.inst-name', '.chip, .star'), LONG, '短');
      await page.click('#instList .inst-row[data-id=long]');
      assertClipped(await measure(page, '#instDetail .vd-head', 'h3', 'button'), LONG);
      // The detail panel itself does not grow sideways.
      const over = await page.$eval('#instDetail', (d) => d.scrollWidth - d.clientWidth);
      assert.ok(over <= 0, 'the detail panel scrolls sideways by ' + over);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });

  test('long names of accounts, worlds, skins and servers', async () => {
    const page = await openPage(browser, app.base, 'accounts');
    try {
      await page.waitForSelector('#accList .acc-row');
      assertClipped(await measure(page, '#accList .acc-row', '.acc-nm', '.acc-acts'), ACC);
      assertClipped(await measure(page, '#accChip', '#accName'), ACC);

      await page.click('.rail [data-page=saves]');
      await page.waitForSelector('#savesList .save-row');
      assertClipped(await measure(page, '#savesList .save-row', '.clip', 'button'), LONG_FOLDER);
      assertClipped(await measure(page, '#savesList .save-head', '.clip', 'button'), LONG);

      await page.click('.rail [data-page=skin]');
      await page.waitForSelector('#skinMine .skin-tile');
      assertClipped(await measure(page, '#skinMine .skin-tile', '.skin-name'), NAME19);

      const server = { id: 's1', name: LONG, core: 'paper', coreName: 'Paper', gameVersion: '1.20.1', port: 25565, memoryMB: 2048, status: 'stopped' };
      await page.route('**/api/servers', (route) => route.fulfill({ json: { ok: true, servers: [server] } }));
      await page.click('.rail [data-page=multi]');
      await page.click('#mpTabs [data-tab=host]');
      await page.waitForSelector('#srvList .srv-card');
      assertClipped(await measure(page, '#srvList .srv-card', '.srv-name .clip', '.srv-acts'), LONG);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
});
