// The settings page and the shell around it in English and Japanese against
// the real launcher: every tab, its hints, options, tips and tooltips, once
// its own data has arrived, shows no Chinese text. Paths, names and other
// data of the user stay as they are.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser, startLauncher } from './harness.mjs';

const TABS = ['general', 'appearance', 'java', 'game', 'network', 'translate', 'paths', 'about'];

// In the page: the visible Chinese texts of the shell and the settings page
// (text nodes and the translated attributes), each with where it stands.
function chineseTexts(lang) {
  const HAN = /[\u3400-\u9fff]/;
  const data = (el) => el.closest('[data-no-i18n], .mono, pre, code, .lic-text');
  const shown = (el) => el.checkVisibility ? el.checkVisibility() : !!el.offsetParent;
  const roots = ['#page-settings', '.rail', '.topbar'].map((s) => document.querySelector(s)).filter(Boolean);
  const out = [];
  // Japanese writes many words in the same characters: there a text counts
  // as untranslated when it is still its Chinese source and the dictionary
  // does not give that very text as its Japanese form.
  const untranslated = (text, src) => {
    if (!HAN.test(text)) return false;
    if (lang !== 'ja-JP') return true;
    return text === src && I18N_TEXT['ja-JP'][src.trim()] !== src.trim();
  };
  for (const root of roots) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || data(el) || !shown(el) || el.closest('option')) continue;
      const mem = textMemory.get(n);
      if (untranslated(n.nodeValue, mem ? mem.src : n.nodeValue)) out.push(n.nodeValue.trim());
    }
    for (const el of root.querySelectorAll('*')) {
      if (data(el)) continue;
      for (const attr of ['title', 'placeholder', 'aria-label']) {
        const v = el.getAttribute(attr);
        if (!v) continue;
        const mem = attrMemory[attr].get(el);
        if (untranslated(v, mem ? mem.src : v)) out.push('@' + attr + ' ' + v);
      }
    }
    // Options of the choice lists that the player can open.
    for (const o of root.querySelectorAll('select:not([data-no-i18n]) option:not([data-no-i18n])')) {
      const mem = textMemory.get(o.firstChild);
      if (o.firstChild && shown(o.parentElement) && untranslated(o.textContent, mem ? mem.src : o.textContent)) out.push('<option> ' + o.textContent);
    }
  }
  return [...new Set(out)];
}

describe('languages', () => {
  let app;
  let browser;
  before(async () => {
    app = await startLauncher({ config: { language: 'zh-CN' } });
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
  });

  // Opens a tab and waits until what it loads for itself has been drawn and
  // translated: no loading text left, then the page quiet for a while (the
  // translation follows 40 ms after the last change).
  async function openTab(page, tab) {
    await page.click(`#setTabs [data-tab="${tab}"]`);
    await page.waitForFunction(() => {
      const t = document.querySelector('#settingsPanel').textContent;
      return !/读取中|正在读取|Loading|読み込み中|Reading|システムフォントを読み込み中/.test(t) && !document.querySelector('#stFont[disabled]') &&
        (!document.querySelector('#stBgCard') || document.querySelector('#bgOpts').childElementCount > 0);
    }, null, { timeout: 20000 });
    await page.evaluate(() => new Promise((done) => {
      let timer = 0;
      const end = () => { obs.disconnect(); done(); };
      const obs = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(end, 300); });
      obs.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      timer = setTimeout(end, 300);
    }));
  }

  for (const [lang, toastText] of [['en-US', 'Language changed'], ['ja-JP', '言語を切り替えました']]) {
    test(`${lang}: the settings page and the shell have no Chinese left`, async () => {
      const page = await openPage(browser, app.base, 'settings');
      try {
        // The probe results are the server's; a fixed answer keeps the
        // network tab the same on every machine.
        await page.route('**/api/sources', (route) => route.fulfill({
          json: {
            ok: true, autoMirror: 'bmclapi', recommend: { game: 'bmclapi', mod: 'mcimirror' },
            results: [
              { key: 'bmclapi', kind: 'game', name: 'BMCLAPI 镜像 · 游戏文件', ok: true, ms: 40, speed: 2048000 },
              { key: 'mojang', kind: 'game', name: 'Mojang 官方 · 游戏文件', ok: true, ms: 90, speed: 1024000 },
              { key: 'mcimirror', kind: 'mod', name: 'MCIM 镜像 · 模组资源', ok: true, ms: 50, speed: 1024000 },
              { key: 'modrinth', kind: 'mod', name: 'Modrinth 官方 · 模组资源', ok: false, ms: 0, speed: 0 },
            ],
          },
        }));
        await page.click('#setTabs [data-tab="general"]');
        await page.waitForSelector('#stLang');
        await page.selectOption('#stLang', lang);
        // The notice is written in Chinese and translated on the screen.
        await page.waitForFunction((t) => Array.from(document.querySelectorAll('#toasts .toast')).some((e) => e.textContent === t), toastText);
        const left = {};
        for (const tab of TABS) {
          await openTab(page, tab);
          const found = await page.evaluate(chineseTexts, lang);
          if (found.length) left[tab] = found;
        }
        assert.deepEqual(left, {});
        assert.deepEqual(page.errors, []);
      } finally {
        await page.evaluate(() => api('/settings', { method: 'POST', body: { language: 'zh-CN' } })).catch(() => {});
        await page.context().close();
      }
    });
  }

  test('a text with a value is translated around the value, and the value when it is a known text', async () => {
    const page = await openPage(browser, app.base, 'home');
    try {
      const got = await page.evaluate(() => ['en-US', 'ja-JP'].map((lang) => [
        renderI18n('已安装 3 个 Java 运行时', lang),
        renderI18n('当前：清华 Adoptium', lang),
        renderI18n('下载 Java 8（≤1.16.5）', lang),
        renderI18n('下载 Java 21', lang),
        renderI18n('没有这一条 3 个', lang),
      ]));
      assert.deepEqual(got, [
        ['Java runtimes installed: 3', 'In use: Tsinghua Adoptium', 'Download Java 8 (≤1.16.5)', 'Downloading Java 21', '没有这一条 3 个'],
        ['インストール済みの Java ランタイム：3 個', '使用中：清華大学 Adoptium', 'Java 8 をダウンロード（≤1.16.5）', 'Java 21 をダウンロード', '没有这一条 3 个'],
      ]);
    } finally {
      await page.context().close();
    }
  });
});
