// Theme, accent, font and the four interface languages, against the real
// launcher: what the page shows and what reaches config.json.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { keepPage, openPage, repo, saved, startBrowser, startLauncher, waitToast } from './harness.mjs';

describe('look', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher();
    browser = await startBrowser();
  });
  // The cases that leave the page as they found it share one.
  const shared = keepPage(() => openPage(browser, app.base));
  afterEach((t) => shared.release(t));
  after(async () => {
    await shared.close();
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  test('derived accent colours', async () => {
    const page = await shared.use();
    const got = await page.evaluate(() => ['#f2a8ad', '#F2A8AD', '#abc', '#aabbcc', 'red', '', '#12345', '#101010', '#ffffff']
      .map((c) => accentColors(c)));
    const [rose, upper, short, long, named, empty, bad, dark, white] = got;
    assert.equal(rose.rose, '#f2a8ad');
    assert.equal(rose.on, '#2a1113');
    assert.deepEqual(upper, rose);
    assert.deepEqual(short, long, 'a three-digit colour reads as its doubled form');
    assert.deepEqual([named, empty, bad], [rose, rose, rose], 'what is not a colour counts as the default accent');
    assert.equal(dark.on, '#ffffff');
    assert.equal(white.on, '#2a1113');
    // The second colour is darker and turned 16 degrees back in hue.
    const hsl = (hex) => page.evaluate((h) => rgbToHsl(parseHexColor(h)), hex);
    const [h1, s1, l1] = await hsl(rose.rose);
    const [h2, s2, l2] = await hsl(rose.clay);
    assert.ok(Math.abs(((h1 - 16 + 360) % 360) - h2) < 1.5, `hue ${h1} -> ${h2}`);
    assert.ok(Math.abs(l1 - 0.16 - l2) < 0.01, `lightness ${l1} -> ${l2}`);
    assert.ok(Math.abs(Math.min(1, s1 * 1.02 + 0.14) - s2) < 0.02, `saturation ${s1} -> ${s2}`);
  });

  test('the theme button switches the look and saves it', async () => {
    const page = await openPage(browser, app.base);
    assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
    assert.equal(await page.getAttribute('#themeBtn', 'title'), '切换到浅色');
    const reply = await saved(page, () => page.click('#themeBtn'));
    assert.equal(reply.appearance.mode, 'light');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
    assert.equal(await page.getAttribute('#themeBtn', 'title'), '切换到深色');
    assert.match(await page.getAttribute('#themeBtn', 'class'), /active/);
    let cfg = app.readConfig();
    assert.equal(cfg.appearance.mode, 'light');
    assert.equal(cfg.theme, 'light');
    assert.equal(cfg.appearance.accent, '#f2a8ad');
    assert.equal(cfg.appearance.background.kind, 'gradient', 'the background settings stay');
    // A reload keeps it; the light button of the appearance tab is the marked one.
    await page.reload();
    await page.waitForFunction(() => S.booted && document.body.dataset.theme === 'light');
    await page.click('.rail .nav[data-page="settings"]');
    await page.click('#setTabs [data-tab="appearance"]');
    assert.equal(await page.getAttribute('[data-mode="light"]', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('[data-mode="dark"]', 'aria-pressed'), 'false');
    await saved(page, () => page.click('[data-mode="dark"]'));
    cfg = app.readConfig();
    assert.equal(cfg.appearance.mode, 'dark');
    await page.context().close();
  });

  test('an accent swatch applies and saves the colour', async () => {
    const page = await openPage(browser, app.base, 'settings');
    await page.click('#setTabs [data-tab="appearance"]');
    await saved(page, () => page.click('.swatch[data-accent="#6ab7f0"]'));
    assert.equal(app.readConfig().appearance.accent, '#6ab7f0');
    const vars = await page.evaluate(() => {
      const st = document.documentElement.style;
      return [st.getPropertyValue('--rose'), st.getPropertyValue('--rose-rgb'), st.getPropertyValue('--clay'), st.getPropertyValue('--on-accent')];
    });
    const want = await page.evaluate(() => accentColors('#6ab7f0'));
    assert.deepEqual(vars, ['#6ab7f0', '106, 183, 240', want.clay, want.on]);
    assert.equal(await page.$$eval('.swatch.on', (els) => els.map((e) => e.dataset.accent).join()), '#6ab7f0');
    assert.equal(await page.inputValue('#stAccentText'), '#6ab7f0');
    // "恢复默认" goes back to the default accent.
    await saved(page, () => page.click('#stAccentReset'));
    assert.equal(app.readConfig().appearance.accent, '#f2a8ad');
    await page.context().close();
  });

  test('a typed accent must be #RRGGBB', async () => {
    const page = await openPage(browser, app.base, 'settings');
    await page.click('#setTabs [data-tab="appearance"]');
    let posts = 0;
    page.on('request', (r) => { if (r.url().endsWith('/api/settings') && r.method() === 'POST') posts++; });
    await page.fill('#stAccentText', '#abc');
    await page.press('#stAccentText', 'Enter');
    await waitToast(page, '请输入 #RRGGBB 格式的颜色');
    assert.equal(posts, 0);
    assert.equal(app.readConfig().appearance.accent, '#f2a8ad');
    await page.fill('#stAccentText', '#B39CE8');
    await saved(page, () => page.press('#stAccentText', 'Enter'));
    assert.equal(app.readConfig().appearance.accent, '#B39CE8');
    assert.equal(await page.inputValue('#stAccentPicker'), '#b39ce8');
    await saved(page, () => page.click('#stAccentReset'));
    await page.context().close();
  });

  test('the font is cleaned before it is applied', async () => {
    const page = await shared.use();
    const got = await page.evaluate(() => ['Consolas;}', ' "Noto Sans" ', '{;}', ''].map((f) => {
      applyFont(f);
      return [document.body.classList.contains('custom-font'), document.body.style.getPropertyValue('--ui-font')];
    }));
    assert.deepEqual(got, [
      [true, '"Consolas", "Microsoft YaHei UI", "Segoe UI", sans-serif'],
      [true, '"Noto Sans", "Microsoft YaHei UI", "Segoe UI", sans-serif'],
      [false, ''],
      [false, ''],
    ]);
  });

  test('the four languages, saved and restored', async () => {
    const page = await openPage(browser, app.base, 'settings');
    const texts = () => page.evaluate(() => ({
      nav: document.querySelector('.rail .nav[data-page="settings"] span').textContent,
      acc: document.querySelector('.rail .nav[data-page="accounts"] span').textContent,
      title: document.querySelector('#pageTitle').textContent,
      doc: document.title,
      lang: document.documentElement.lang,
      dataLang: document.body.dataset.lang,
      theme: document.querySelector('#themeBtn').title,
      sel: document.querySelector('#stLang').value,
      opt: document.querySelector('#stLang option[value="zh-TW"]').textContent,
    }));
    const want = {
      'en-US': { nav: 'Settings', acc: 'Accounts', title: 'Settings', doc: 'VelMora Launcher', theme: 'Switch to light' },
      'ja-JP': { nav: '設定', acc: 'アカウント', title: '設定', doc: 'VelMora ランチャー', theme: 'ライトに切り替え' },
      'zh-TW': { nav: '設定', acc: '帳號', title: '設定', doc: '柚嵐啟動器', theme: '切換到淺色' },
      'zh-CN': { nav: '设置', acc: '账号', title: '设置', doc: '柚岚启动器', theme: '切换到浅色' },
    };
    for (const [code, w] of Object.entries(want)) {
      await saved(page, () => page.selectOption('#stLang', code));
      await waitToast(page, await page.evaluate(() => renderI18n('语言已切换')));
      const t = await texts();
      assert.deepEqual(t, { ...w, lang: code, dataLang: code, sel: code, opt: '繁體中文' }, code);
      assert.equal(app.readConfig().language, code);
    }
    // The saved language comes back with the next start of the page.
    await saved(page, () => page.selectOption('#stLang', 'ja-JP'));
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.lang === 'ja-JP');
    assert.equal(await page.textContent('.rail .nav[data-page="home"] span'), 'ホーム');
    await saved(page, () => page.selectOption('#stLang', 'zh-CN'));
    await page.context().close();
  });

  test('texts drawn later are translated, and their source comes back', async () => {
    const page = await shared.use();
    await page.evaluate(() => applyLanguage('en-US'));
    await page.click('.rail .nav[data-page="settings"]');
    await page.click('#setTabs [data-tab="game"]');
    await page.waitForFunction(() => document.querySelector('#settingsPanel .set-row b').textContent === 'Memory');
    const got = await page.evaluate(async () => {
      const box = document.createElement('div');
      box.innerHTML = '<p id="x1">设置</p><p id="x2">改动即时保存。</p><p id="x3">暂无数据</p><p id="x4">  刷新  </p>' +
        '<span class="mono" id="x5">设置</span><pre id="x6">设置</pre><p id="x7" title="关闭" data-no-i18n>关闭</p><input id="x8" placeholder="模型">';
      // Translation runs a moment after the change; the first text shows when it has.
      const settle = async (done) => { for (let i = 0; i < 500 && !done(); i++) await new Promise((r) => setTimeout(r, 10)); };
      document.querySelector('#page-settings').appendChild(box);
      await settle(() => document.getElementById('x1').textContent === 'Settings');
      const read = () => ['x1', 'x2', 'x3', 'x4', 'x5', 'x6', 'x7'].map((id) => document.getElementById(id).textContent)
        .concat([document.getElementById('x7').title, document.getElementById('x8').placeholder]);
      const en = read();
      // The page changes a translated text: the new text becomes the source.
      document.getElementById('x1').firstChild.nodeValue = '关闭';
      await settle(() => document.getElementById('x1').textContent !== '关闭');
      const changed = document.getElementById('x1').textContent;
      applyLanguage('zh-CN');
      const back = read();
      box.remove();
      return { en, changed, back, memory: document.querySelector('#settingsPanel .set-row b').textContent };
    });
    assert.deepEqual(got.en, ['Settings', 'Changes are saved at once.', '暂无数据', '  Refresh  ', '设置', '设置', '关闭', '关闭', 'Model']);
    assert.equal(got.changed, 'Close');
    assert.deepEqual(got.back, ['关闭', '改动即时保存。', '暂无数据', '  刷新  ', '设置', '设置', '关闭', '关闭', '模型']);
    assert.equal(got.memory, '全局内存');
  });

  test('a text with a trailing mark finds its entry without the mark', async () => {
    const page = await shared.use();
    const got = await page.evaluate(() => [
      renderI18n('刷新…', 'en-US'), renderI18n('关闭！', 'ja-JP'), renderI18n('读取中…', 'en-US'), renderI18n('设置', 'zh-CN'),
      renderI18n('', 'en-US'), renderI18n('   ', 'en-US'), renderI18n('没有这句', 'en-US'),
    ]);
    assert.deepEqual(got, ['Refresh', '閉じる', 'Loading…', '设置', '', '   ', '没有这句']);
  });

  test('Traditional Chinese follows the phrase table and the OpenCC conversion', async () => {
    const page = await shared.use();
    const fixed = await page.evaluate(() => ['复制', '恢复', '复杂', '重复', '后台', '账号', '在线', '设置', '当前账号', '复制失败']
      .map((t) => twText(t)));
    assert.deepEqual(fixed, ['複製', '恢復', '複雜', '重複', '後臺', '帳號', '在線', '設定', '當前帳號', '複製失敗']);
    // Every Chinese run of the interface converts as OpenCC converts it
    // (after the phrase table), apart from 只 in the sense "only".
    const OpenCC = (await import(path.join(repo, 'node_modules/opencc-js/dist/esm/cn2t.js'))).default;
    const convert = OpenCC.Converter({ from: 'cn', to: 'tw' });
    const runs = new Set();
    const pages = fs.readdirSync(path.join(repo, 'ui/pages')).filter((f) => f.endsWith('.js')).map((f) => 'ui/pages/' + f);
    for (const f of ['ui/app.js', 'ui/index.html', ...pages]) {
      for (const m of fs.readFileSync(path.join(repo, f), 'utf8').matchAll(/[\u4e00-\u9fff]{1,}/g)) runs.add(m[0]);
    }
    const list = [...runs];
    const ours = await page.evaluate((l) => l.map((t) => twText(t)), list);
    const phrases = await page.evaluate(() => TW_PHRASES);
    const mismatches = [];
    list.forEach((run, i) => {
      const pre = phrases.reduce((s, [a, b]) => s.split(a).join(b), run);
      const want = Array.from(convert(pre)).map((c, k) => (Array.from(pre)[k] === '只' && c === '隻' ? '只' : c)).join('');
      if (ours[i] !== want) mismatches.push(`${run}: ${ours[i]} != ${want}`);
    });
    assert.deepEqual(mismatches, [], 'the Traditional Chinese table is older than the interface texts: run scripts/vendor, then rebuild');
    assert.ok(list.length > 200, 'the interface texts were found');
    // A text from the server converts character by character.
    assert.equal(await page.evaluate(() => twText('下载失败：网络连接超时')), '下載失敗：網絡連接超時');
  });
});
