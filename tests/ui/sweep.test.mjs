// Every page, tab and main dialog of the interface in English, Japanese and
// traditional Chinese
// against the real launcher (outside services answer nothing, so each view
// shows its empty or failed state as well): no Chinese text left but the
// player's own data, and at the smallest window size nothing runs past the
// window's edge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newContext, startBrowser, startLauncher } from './harness.mjs';
import { startUpstream } from './upstream.mjs';
import { VIEWS } from './views.mjs';

const INST = {
  id: 'i1', name: 'Survival', gameVersion: '1.20.1', loader: 'fabric', loaderVersion: '0.16.10', edition: '', bedrockFamily: '', icon: '草方块',
  pinned: true, javaMode: 'auto', javaPath: '', memoryMB: 0, jvmArgs: '', width: 0, height: 0, extraArgs: '', accountID: '', playSeconds: 3600,
};


// In the page: the visible Chinese texts (text nodes, translated attributes
// and options), each once. Japanese writes many words in the same
// characters: there a text counts as untranslated when it is still its
// Chinese source and the dictionary does not give that very text as its
// Japanese form.
function leftovers([lang, rootSel]) {
  const HAN = /[\u3400-\u9fff]/;
  // The player's data, and the reasons the launcher gave for a failure
  // (its own texts, shown as it wrote them).
  const data = (el) => el.closest('[data-no-i18n], .mono, pre, code, .lic-text, .nm, .t, .s, .fname, textarea, script, style, .log-why, .pm-error');
  const shown = (el) => (el.checkVisibility ? el.checkVisibility({ visibilityProperty: true, opacityProperty: false }) : !!el.offsetParent);
  const untranslated = (text, src) => {
    if (!HAN.test(text)) return false;
    // Traditional Chinese: no character left that has a traditional form.
    if (lang === 'zh-TW') return twText(text) !== text;
    if (lang !== 'ja-JP') return true;
    return text === src && I18N_TEXT['ja-JP'][src.trim()] !== src.trim();
  };
  const out = [];
  const root = document.querySelector(rootSel);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || data(el) || !shown(el) || el.closest('option')) continue;
    const mem = textMemory.get(n);
    if (untranslated(n.nodeValue, mem ? mem.src : n.nodeValue)) out.push(n.nodeValue.trim());
  }
  for (const el of root.querySelectorAll('*')) {
    if (data(el) || !shown(el)) continue;
    for (const attr of ['title', 'placeholder', 'aria-label']) {
      const v = el.getAttribute(attr);
      if (!v) continue;
      const mem = attrMemory[attr].get(el);
      if (untranslated(v, mem ? mem.src : v)) out.push('@' + attr + ' ' + v);
    }
  }
  for (const o of root.querySelectorAll('select:not([data-no-i18n]) option:not([data-no-i18n])')) {
    const mem = o.firstChild ? textMemory.get(o.firstChild) : null;
    if (o.firstChild && shown(o.parentElement) && untranslated(o.textContent, mem ? mem.src : o.textContent)) out.push('<option> ' + o.textContent);
  }
  return [...new Set(out)];
}

// In the page: visible elements that run past the window's right or bottom
// edge where nothing scrolls or clips them, or past the right edge of the
// box that clips them (cut off, or leaving a sideways scroll bar).
function overflowing() {
  const W = document.documentElement.clientWidth;
  const H = document.documentElement.clientHeight;
  const clipOf = (el) => {
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.position === 'fixed') return { fixed: p };
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') return { box: p, s };
    }
    return null;
  };
  const out = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg') || el.closest('[hidden]') || el.closest('canvas')) continue;
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    const clip = clipOf(el);
    let past = false;
    if (!clip) past = r.right > W + 1 || r.bottom > H + 1;
    else if (clip.box) {
      // A strip made to scroll sideways (tabs, chips) may; text may not.
      const sideways = clip.s.overflowX === 'auto' || clip.s.overflowX === 'scroll';
      const made = sideways && clip.box.scrollWidth > clip.box.clientWidth + 1 && clip.s.overflowY === 'hidden';
      const cut = getComputedStyle(el).textOverflow === 'ellipsis';
      if (!made && !cut && r.right > clip.box.getBoundingClientRect().right + 1 && el.children.length === 0 && el.textContent.trim()) past = true;
    }
    if (past) out.push((el.id ? '#' + el.id : String(el.className || el.tagName)) + ' ' + Math.round(r.right) + '×' + Math.round(r.bottom));
  }
  return out.slice(0, 5);
}

// Waits until the view has drawn what it loads for itself: no loading text
// left, then the page quiet for a while (the translation follows 40 ms after
// the last change).
async function settle(page) {
  await page.waitForFunction(() => !/读取中|正在读取|加载中|Loading|読み込み中/.test(document.body.innerText), null, { timeout: 15000 }).catch(() => {});
  await page.evaluate(() => new Promise((done) => {
    let timer = 0;
    const end = () => { obs.disconnect(); done(); };
    const obs = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(end, 250); });
    obs.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    timer = setTimeout(end, 250);
  }));
  await page.evaluate(() => document.fonts.ready);
}

describe('every view', () => {
  let up;
  let app;
  let browser;
  before(async () => {
    up = await startUpstream({});
    app = await startLauncher({
      config: { language: 'zh-CN', accounts: [{ id: 'a1', name: 'Alex', kind: 'offline', uuid: '00000000000000000000000000000001' }], currentAccount: 'a1' },
      env: up.env,
    });
    fs.mkdirSync(path.join(app.dataDir, 'instances'), { recursive: true });
    fs.writeFileSync(path.join(app.dataDir, 'instances', 'i1.json'), JSON.stringify(INST));
    browser = await startBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (up) await up.stop();
  });

  // Without a CJK font every character is drawn as the same empty box: two
  // different characters in the interface's own font must differ on screen.
  test('Chinese and Japanese labels are drawn with real glyphs', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    try {
      await page.goto(app.base + '/#home');
      await page.waitForFunction(() => typeof S === 'object' && S.booted);
      await page.evaluate(() => document.fonts.ready);
      const same = await page.evaluate(() => {
        const font = '32px ' + getComputedStyle(document.body).fontFamily;
        const draw = (ch) => {
          const c = document.createElement('canvas');
          c.width = 48; c.height = 48;
          const g = c.getContext('2d');
          g.font = font;
          g.fillStyle = '#000';
          g.fillText(ch, 4, 38);
          return Array.from(g.getImageData(0, 0, 48, 48).data).join(',');
        };
        return [['中', '国'], ['设', '置'], ['ダ', 'ウ']].filter(([a, b]) => draw(a) === draw(b)).map((p) => p.join(''));
      });
      assert.deepEqual(same, [], 'these pairs draw alike (no CJK font?)');
    } finally {
      await context.close();
    }
  });

  test('at 960×600 every rail button is in view, each label on one line, in every language', async () => {
    const context = await newContext(browser, { viewport: { width: 960, height: 600 } });
    const page = await context.newPage();
    try {
      await page.goto(app.base + '/#home');
      await page.waitForFunction(() => typeof S === 'object' && S.booted);
      const got = {};
      for (const lang of ['zh-CN', 'en-US', 'ja-JP', 'zh-TW']) {
        await page.evaluate((l) => applyLanguage(l), lang);
        await page.evaluate(() => document.fonts.ready);
        got[lang] = await page.evaluate(() => {
          const rail = document.querySelector('.rail-items').getBoundingClientRect();
          return Array.from(document.querySelectorAll('.rail .nav')).filter((b) => {
            const r = b.getBoundingClientRect();
            const label = b.querySelector('span');
            const lines = Math.round(label.getBoundingClientRect().height / parseFloat(getComputedStyle(label).lineHeight || '16'));
            return r.top < rail.top - 1 || r.bottom > rail.bottom + 1 || r.bottom > innerHeight || lines > 1 || label.scrollWidth > label.clientWidth + 1;
          }).map((b) => b.dataset.page);
        });
      }
      assert.deepEqual(got, { 'zh-CN': [], 'en-US': [], 'ja-JP': [], 'zh-TW': [] });
    } finally {
      await context.close();
    }
  });

  for (const lang of ['en-US', 'ja-JP', 'zh-TW']) {
    test(`${lang}: no untranslated text is left in any view, and at 960×600 nothing runs off the window`, async () => {
      await fetch(app.base + '/api/settings', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ language: lang }) });
      const context = await newContext(browser, { viewport: { width: 960, height: 600 } });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      try {
        await page.goto(app.base + '/#home');
        await page.waitForFunction((l) => typeof S === 'object' && S.booted && curLang === l, lang);
        const left = {};
        const off = {};
        for (const [name, open] of VIEWS) {
          await page.evaluate((code) => {
            if (document.querySelector('#subLayer.on')) closeSubModal(false);
            if (document.querySelector('#modalLayer.on')) closeModal();
            Function(code)();
          }, open);
          await settle(page);
          // A dialog is looked at alone: the page behind it is a view of its own.
          // A text that arrives late (a slow reply on a busy machine) is
          // translated right after it: a leftover counts once it stays.
          let found = await page.evaluate(leftovers, [lang, name.startsWith('dialog') ? '#modal' : 'body']);
          for (let again = 0; found.length && again < 3; again++) {
            await settle(page);
            found = await page.evaluate(leftovers, [lang, name.startsWith('dialog') ? '#modal' : 'body']);
          }
          if (found.length) left[name] = found;
          const over = await page.evaluate(overflowing);
          if (over.length) off[name] = over;
        }
        assert.deepEqual(left, {}, 'untranslated: ' + JSON.stringify(left, null, 1));
        assert.deepEqual(off, {}, 'past the edge: ' + JSON.stringify(off, null, 1));
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await fetch(app.base + '/api/settings', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ language: 'zh-CN' }) }).catch(() => {});
      }
    });
  }
});
