'use strict';
// The page shell: shared state, requests, notices, dialogs, task polling,
// the title bar, navigation, the look, the languages and the log viewer.
// Each page lives in its own file under pages/, loaded after this one; the
// shell reaches a page through its functions, called only when they exist.

// ---------------------------------------------------------------- state

const S = {
  boot: null,
  page: 'home',
  inst: null,
  instTab: 'overview',
  accTab: 'offline',
  setTab: 'general',
  versions: [],
  res: { q: '', type: 'mod', loader: 'all', gameVer: 'all', sort: 'relevance', page: 1, size: 20, total: 0, installed: [] },
  running: new Set(),
  msPoll: null,
  logTimer: null,
};

const TITLES = {
  home: ['首页', '固定到首页的版本可以一键启动'],
  versions: ['版本实例', '每个实例独立目录，模组与存档互不影响'],
  resources: ['资源', '数据来自 Modrinth，下载走国内镜像加速'],
  accounts: ['账号', '离线 / 正版 / 第三方，同时只启用一个'],
  skin: ['皮肤', '预览当前账号的皮肤，支持静止/闲置/行走/奔跑'],
  multi: ['多人', '联机开黑，或者直接开一个自己的服务器'],
  fun: ['娱乐', '今日人品、猫爪点点乐，还有井字棋 / 五子棋'],
  seedmap: ['种子地图', '输入种子看群系与结构分布，可拖拽缩放'],
  saves: ['存档', '查看并编辑 Minecraft 存档（NBTExplorer）'],
  downloads: ['下载', '游戏文件、模组与服务端的下载队列'],
  settings: ['设置', '所有改动即时保存'],
  about: ['关于', '柚岚启动器'],
};

const LOADER_NAME = {
  vanilla: '原版', fabric: 'Fabric', forge: 'Forge', neoforge: 'NeoForge', quilt: 'Quilt', iris: 'Iris', optifine: 'OptiFine',
};

// Calls a page function of another feature only when that feature is loaded.
function hook(name, ...args) {
  const fn = globalThis[name] !== undefined ? globalThis[name] : lookupGlobal(name);
  if (typeof fn === 'function') return fn(...args);
  return undefined;
}
// Top-level function and const declarations of other classic scripts live in
// the shared global scope but not always on the global object.
function lookupGlobal(name) {
  try { return Function('return typeof ' + name + ' === "undefined" ? undefined : ' + name)(); } catch { return undefined; }
}

// ---------------------------------------------------------------- small helpers

const $ = (sel, root = document) => root.querySelector(sel);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(s) {
  if (s === undefined || s === null) return '';
  return String(s).replace(/[&<>"']/g, (c) => ESC_MAP[c]);
}

function fmtSize(n) {
  n = Number(n) || 0;
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1024 * 1024 * 1024) return (n / 1024 / 1024).toFixed(1) + ' MB';
  return (n / 1024 / 1024 / 1024).toFixed(2) + ' GB';
}

function fmtNum(n) {
  n = Number(n) || 0;
  if (n >= 100000000) return (n / 100000000).toFixed(1) + ' 亿';
  if (n >= 10000) return (n / 10000).toFixed(1) + ' 万';
  return String(n);
}

// A name the user chose, on one line: clipped with an ellipsis where it does
// not fit, whole on hover, and never taken for a text to translate.
function nameHTML(name, tag = 'b', cls = '') {
  const n = name === undefined || name === null ? '' : String(name);
  return '<' + tag + ' class="clip' + (cls ? ' ' + cls : '') + '" title="' + esc(n) + '" data-no-i18n>' + esc(n) + '</' + tag + '>';
}

function iconURL(icon) {
  if (!icon) return 'assets/img/logo.png';
  if (String(icon).startsWith('data:')) return icon;
  return 'assets/icons/' + encodeURIComponent(icon) + '.png';
}

async function copyText(text) {
  if (!text) return false;
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch { /* fall back to the copy command below */ }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch { ok = false; }
  ta.remove();
  return ok;
}

function defaultInstName(game, loader, ldVer, latestVer) {
  const g = String(game || '').trim();
  if (!loader || loader === 'vanilla') return g + '-原版';
  const name = LOADER_NAME[loader] || loader;
  const v = String(ldVer || '').trim() || String(latestVer || '').trim();
  return g + '-' + name + (v ? ' ' + v : '');
}

// The path separator a folder of the first screen's data uses.
function joinPath(base, name) {
  const b = String(base || '');
  const sep = b.includes('\\') && !b.includes('/') ? '\\' : '/';
  return b.replace(/[\\/]+$/, '') + sep + name;
}

// ---------------------------------------------------------------- requests

async function api(path, opts = {}) {
  const init = { method: opts.method || (opts.body !== undefined ? 'POST' : 'GET'), headers: { 'Content-Type': 'application/json' } };
  if (opts.body !== undefined) init.body = typeof opts.body === 'string' ? opts.body : JSON.stringify(opts.body);
  const r = await fetch('/api' + path, init);
  let data;
  try {
    data = await r.json();
  } catch {
    throw new Error('服务无响应（HTTP ' + r.status + '）');
  }
  const errText = data && typeof data === 'object' ? data.error : undefined;
  if (!r.ok || errText) throw new Error(errText || '请求失败');
  return data;
}

// ---------------------------------------------------------------- notices

function toast(msg, kind) {
  const box = $('#toasts');
  if (!box) return;
  const el = document.createElement('div');
  el.className = 'toast' + (kind ? ' ' + kind : '');
  el.textContent = msg === undefined || msg === null ? '' : String(msg);
  box.appendChild(el);
  setTimeout(() => el.classList.add('fade'), 3200);
  setTimeout(() => el.remove(), 3600);
}

let lastScriptError = { text: '', at: 0 };
function scriptErrorNotice(text) {
  const now = Date.now();
  if (text === lastScriptError.text && now - lastScriptError.at < 3000) return;
  lastScriptError = { text, at: now };
  toast(text, 'err');
}
window.addEventListener('error', (ev) => {
  const m = ev && ((ev.error && ev.error.message) || ev.message);
  scriptErrorNotice(m ? '脚本错误：' + m : '未知脚本错误');
});
window.addEventListener('unhandledrejection', (ev) => {
  const r = ev ? ev.reason : undefined;
  let m = r && typeof r === 'object' && 'message' in r ? r.message : r;
  if (m === undefined || m === null || m === '') m = '未知错误';
  toast(String(m), 'err');
});

// ---------------------------------------------------------------- dialogs

let modalSeq = 0;
let modalOnClose = null;

function openModal(title, bodyHTML, footHTML, wide) {
  // A dialog replaced by another settles whatever waited for it.
  const pending = modalOnClose;
  modalOnClose = null;
  modalSeq++;
  const body = document.createElement('div');
  body.className = 'modal-content';
  body.dataset.seq = String(modalSeq);
  body.innerHTML = bodyHTML || '';
  $('#modalTitle').textContent = title || '';
  $('#modalBody').replaceChildren(body);
  $('#modalFoot').innerHTML = footHTML || '';
  $('#modal').classList.toggle('wide', !!wide);
  $('#modalLayer').classList.add('on');
  if (pending) pending();
  return body;
}

function closeModal() {
  modalSeq++;
  $('#modalLayer').classList.remove('on');
  const fn = modalOnClose;
  modalOnClose = null;
  if (fn) fn();
}

// Registers the action that runs once when the current dialog closes.
function onModalClose(fn) { modalOnClose = fn; }

function modalAlive(body) {
  return !!body && body.isConnected && $('#modalLayer').classList.contains('on') && Number(body.dataset.seq) === modalSeq;
}

// Asks a yes/no question in the dialog layer; settles false when closed.
function confirmBox(title, text, okText = '确认', cancelText = '取消') {
  return new Promise((resolve) => {
    let settled = false;
    const done = (v) => { if (!settled) { settled = true; resolve(v); } };
    openModal(title, '<p>' + esc(text) + '</p>',
      '<button class="btn ghost" data-act="no">' + esc(cancelText) + '</button><button class="btn" data-act="yes">' + esc(okText) + '</button>');
    onModalClose(() => done(false));
    $('#modalFoot [data-act=no]').onclick = () => closeModal();
    $('#modalFoot [data-act=yes]').onclick = () => { done(true); closeModal(); };
  });
}

let subResolve = null;
function openSubModal(title, bodyHTML, footHTML) {
  if (subResolve) { const r = subResolve; subResolve = null; r(false); }
  $('#subTitle').textContent = title || '';
  const body = $('#subBody');
  body.innerHTML = bodyHTML || '';
  $('#subFoot').innerHTML = footHTML || '';
  $('#subLayer').classList.add('on');
  body.done = new Promise((resolve) => { subResolve = resolve; });
  return body;
}

function closeSubModal(result) {
  $('#subLayer').classList.remove('on');
  const r = subResolve;
  subResolve = null;
  if (r) r(!!result);
}

// ---------------------------------------------------------------- tasks

function pollTask(id, onTick) {
  return new Promise((resolve, reject) => {
    const step = async () => {
      let t;
      try {
        t = await api('/tasks/' + id);
      } catch (e) {
        reject(e);
        return;
      }
      if (t.missing) { resolve({ ok: true }); return; }
      if (onTick) onTick(t);
      if (t.finished) {
        if (t.error) reject(new Error(t.error));
        else resolve(t.result === undefined || t.result === null || t.result === '' ? { ok: true } : t.result);
        return;
      }
      setTimeout(step, 380);
    };
    setTimeout(step, 260);
  });
}

function taskPercent(task) {
  const total = Number(task.total) || 0;
  const done = Number(task.done) || 0;
  if (total <= 0) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

function progressModal(title) {
  const body = openModal(title,
    '<div class="pm-stage">准备中…</div><div class="bar"><i style="width:2%"></i></div><div class="pm-num"></div>',
    '<button class="btn ghost" data-act="bg">放到后台</button>');
  $('#modalFoot [data-act=bg]').onclick = () => closeModal();
  return {
    body,
    alive: () => modalAlive(body),
    close: () => { if (modalAlive(body)) closeModal(); },
    update(task) {
      if (!modalAlive(body)) return;
      const pct = taskPercent(task);
      $('.pm-stage', body).textContent = task.stage || '处理中…';
      $('.bar i', body).style.width = Math.max(2, pct) + '%';
      const total = Number(task.total) || 0;
      $('.pm-num', body).textContent = total > 0 ? pct + '%（' + fmtSize(task.done) + ' / ' + fmtSize(total) + '）' : '';
    },
  };
}

// ---------------------------------------------------------------- title bar

function winBarEnabled() { return typeof window.velmoraWinMin === 'function'; }

function showMaxState(max) {
  const btn = $('#winMax');
  if (!btn) return;
  btn.innerHTML = '<svg viewBox="0 0 24 24"><use href="#' + (max ? 'i-restore' : 'i-max') + '"/></svg>';
  btn.title = max ? '还原' : '最大化';
}

async function syncMaxState() {
  try { showMaxState(!!(await window.velmoraWinState())); } catch { /* the window is going away */ }
}

async function toggleMax() {
  try { showMaxState(!!(await window.velmoraWinMax())); } catch { /* ignored */ }
}

function setupTitleBar() {
  if (!winBarEnabled()) return;
  $('#winBtns').hidden = false;
  $('#winMin').onclick = () => { Promise.resolve().then(() => window.velmoraWinMin()).catch(() => {}); };
  $('#winClose').onclick = () => { Promise.resolve().then(() => window.velmoraWinClose()).catch(() => {}); };
  $('#winMax').onclick = () => toggleMax();
  const bar = $('#topbar');
  const blocked = (t) => !!(t && t.closest && t.closest('button,input,select,textarea,a,.acc-chip'));
  bar.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || blocked(ev.target) || ev.detail > 1) return;
    ev.preventDefault();
    Promise.resolve().then(() => window.velmoraWinDrag && window.velmoraWinDrag()).catch(() => {});
  });
  bar.addEventListener('dblclick', (ev) => {
    if (blocked(ev.target)) return;
    ev.preventDefault();
    toggleMax();
  });
  window.addEventListener('resize', syncMaxState);
  setInterval(syncMaxState, 2000);
  syncMaxState();
}

// ---------------------------------------------------------------- navigation

function go(page) { switchPage(page); }

function switchPage(page) {
  if (!TITLES[page]) page = 'home';
  let key = page;
  if (page === 'about') {
    S.setTab = 'about';
    key = 'settings';
  }
  S.page = key;
  $$('.rail .nav').forEach((b) => b.classList.toggle('on', b.dataset.page === key));
  $$('.content .page').forEach((p) => p.classList.toggle('on', p.id === 'page-' + key));
  const [title, sub] = TITLES[page];
  $('#pageTitle').textContent = title;
  $('#pageSub').textContent = sub;
  const section = $('#page-' + key);
  $('#titleBlock').classList.toggle('hidden-block', !!(section && section.hasAttribute('data-own-head')));
  $('#content').scrollTop = 0;

  if (key !== 'skin') {
    // The skin preview draws nothing while another page shows.
    hook('pauseSkinPreview', true);
    const skin = lookupGlobal('SKIN');
    if (skin && skin.spin) {
      hook('setSkinSpin', false);
      clearInterval(skin.spinTimer);
      clearTimeout(skin.spinTimer);
    }
  }
  if (key !== 'multi') hook('stopTCPoll');

  if (location.hash !== '#' + page) history.replaceState(null, '', '#' + page);

  switch (key) {
    case 'resources':
      hook('syncResKind');
      if (!S.res.loaded && typeof lookupGlobal('searchResources') === 'function') {
        hook('searchResources');
        S.res.loaded = true;
      }
      break;
    case 'accounts': hook('renderAccounts'); break;
    case 'settings': renderSettings(); break;
    case 'skin': hook('initSkinPage'); break;
    case 'fun': hook('initFunPage'); break;
    case 'seedmap': hook('initSeedMap'); break;
    case 'saves': hook('renderSaves'); break;
    case 'multi': hook('initMultiPage'); break;
    case 'downloads': hook('renderDownloads'); break;
    default: break;
  }
}

// ---------------------------------------------------------------- first screen

async function refresh() {
  const boot = await api('/bootstrap');
  S.boot = boot;
  S.running = new Set(Array.isArray(boot.running) ? boot.running : []);
  $('#railVer').textContent = 'v' + (boot.version || '');
  renderAbout();
  renderAccountChip();
  hook('renderHome');
  hook('renderInstList');
  hook('renderInstDetail');
  hook('fillInstanceSelects');
  hook('applyBackground');
  return boot;
}

let runningBusy = false;
async function watchRunning() {
  if (runningBusy || !S.boot) return;
  runningBusy = true;
  try {
    const r = await api('/running');
    const ids = Array.isArray(r.running) ? r.running : [];
    const changed = ids.length !== S.running.size || ids.some((id) => !S.running.has(id));
    if (changed) {
      S.running = new Set(ids);
      if (S.page === 'home') hook('renderHome');
      else if (S.page === 'versions') { hook('renderInstList'); hook('renderInstDetail'); }
    }
  } catch {
    /* the service is starting or ending */
  } finally {
    runningBusy = false;
  }
}

// ---------------------------------------------------------------- account chip

const STEVE_SKIN = 'assets/skins/official/steve-classic.png';
const faceCache = new Map();

function faceFrom(src) {
  if (faceCache.has(src)) return faceCache.get(src);
  const p = cropFaceImage(src);
  faceCache.set(src, p);
  return p;
}

function currentChipAccount() {
  const cfg = S.boot && S.boot.config;
  if (!cfg || !Array.isArray(cfg.accounts)) return null;
  return cfg.accounts.find((a) => a && a.id === cfg.currentAccount) || null;
}

function renderAccountChip() {
  const acc = currentChipAccount();
  const face = $('#accFace');
  const chip = $('#accChip');
  const nameEl = $('#accName');
  nameEl.textContent = acc ? acc.name || '' : '未登录';
  // A stored name is the user's own text: shown whole on hover, never translated.
  if (acc) { nameEl.title = acc.name || ''; nameEl.dataset.noI18n = ''; } else { nameEl.removeAttribute('title'); delete nameEl.dataset.noI18n; }
  face.className = 'face';
  if (!acc) {
    chip.title = '还没有账号';
    applyFace(face, null);
    return;
  }
  chip.title = acc.kind === 'microsoft' ? '正版账号' : acc.kind === 'thirdparty' ? '第三方账号' : '离线账号';
  applyFace(face, acc);
}

// ---------------------------------------------------------------- look

const ACCENTS = [
  ['玫瑰', '#f2a8ad'], ['赤陶', '#e0764f'], ['蜜桃', '#ffb38a'], ['柠檬', '#f0c07a'], ['薄荷', '#6fd3b0'],
  ['湖水', '#6ab7f0'], ['紫藤', '#b39ce8'], ['樱粉', '#ff9ec4'], ['青竹', '#8fd18a'], ['石墨', '#9aa4ad'],
];
const DEFAULT_ACCENT = '#f2a8ad';

const FONT_CHOICES = [
  ['', '系统默认'], ['Microsoft YaHei UI', '微软雅黑'], ['Microsoft YaHei', '微软雅黑（旧）'], ['DengXian', '等线'],
  ['SimSun', '宋体'], ['SimHei', '黑体'], ['KaiTi', '楷体'], ['FangSong', '仿宋'], ['Arial', 'Arial'],
  ['Consolas', 'Consolas'], ['__custom', '自定义…'],
];

function parseHexColor(hex) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(hex || '').trim());
  let h = m ? m[1] : 'f2a8ad';
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

function rgbToHsl([r, g, b]) {
  r /= 255; g /= 255; b /= 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0, s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return [h, s, l];
}

function hslToRgb(h, s, l) {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = h / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  let r = 0, g = 0, b = 0;
  if (hp < 1) [r, g, b] = [c, x, 0];
  else if (hp < 2) [r, g, b] = [x, c, 0];
  else if (hp < 3) [r, g, b] = [0, c, x];
  else if (hp < 4) [r, g, b] = [0, x, c];
  else if (hp < 5) [r, g, b] = [x, 0, c];
  else [r, g, b] = [c, 0, x];
  const m = l - c / 2;
  return [r + m, g + m, b + m].map((v) => Math.round(Math.min(1, Math.max(0, v)) * 255));
}

function luminance([r, g, b]) {
  const ch = (c) => {
    c /= 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
}

const toHex = (rgb) => '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');

function accentColors(hex) {
  const rgb = parseHexColor(hex);
  const [h, s, l] = rgbToHsl(rgb);
  const h2 = (((h - 16) % 360) + 360) % 360;
  const s2 = Math.max(0, Math.min(1, s * 1.02 + 0.14));
  const l2 = Math.max(0, l - 0.16);
  const clay = hslToRgb(h2, s2, l2);
  const avg = (luminance(rgb) + luminance(clay)) / 2;
  return { rose: toHex(rgb), clay: toHex(clay), on: avg > 0.3 ? '#2a1113' : '#ffffff' };
}

function cfgOf() {
  if (!S.boot) S.boot = {};
  if (!S.boot.config) S.boot.config = {};
  return S.boot.config;
}

function currentAppearance() {
  const ap = (S.boot && S.boot.config && S.boot.config.appearance) || {};
  return { mode: ap.mode === 'light' ? 'light' : 'dark', accent: ap.accent || DEFAULT_ACCENT };
}

function applyFont(font) {
  const f = String(font || '').replace(/["\\;{}]/g, '').trim();
  const body = document.body;
  if (!f) {
    body.classList.remove('custom-font');
    body.style.removeProperty('--ui-font');
    return;
  }
  body.style.setProperty('--ui-font', '"' + f + '", "Microsoft YaHei UI", "Segoe UI", sans-serif');
  body.classList.add('custom-font');
}

function paintAppearance(ap) {
  document.body.dataset.theme = ap.mode;
  const v3d = lookupGlobal('SkinRender3D');
  if (v3d && typeof v3d.refreshTheme === 'function') {
    try { v3d.refreshTheme(); } catch { /* the viewer redraws later */ }
  }
  const c = accentColors(ap.accent);
  const root = document.documentElement.style;
  root.setProperty('--rose', c.rose);
  root.setProperty('--clay', c.clay);
  root.setProperty('--rose-rgb', parseHexColor(c.rose).join(', '));
  root.setProperty('--clay-rgb', parseHexColor(c.clay).join(', '));
  root.setProperty('--on-accent', c.on);
  const btn = $('#themeBtn');
  if (btn) {
    const light = ap.mode === 'light';
    btn.innerHTML = '<svg viewBox="0 0 24 24"><use href="#' + (light ? 'i-moon' : 'i-sun') + '"/></svg>';
    btn.title = light ? '切换到深色' : '切换到浅色';
    btn.classList.toggle('active', light);
  }
  $$('[data-mode]').forEach((b) => {
    const on = b.dataset.mode === ap.mode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  });
  hook('applyBackground');
}

function applyTheme() {
  const ap = currentAppearance();
  applyFont(S.boot && S.boot.config ? S.boot.config.font : '');
  paintAppearance(ap);
}

function applyThemeLocal(appearance) {
  const cur = currentAppearance();
  paintAppearance({ mode: (appearance && appearance.mode) || cur.mode, accent: (appearance && appearance.accent) || cur.accent });
}

function mergeAppearance(patch) {
  const cfg = cfgOf();
  const ap = cfg.appearance && typeof cfg.appearance === 'object' ? cfg.appearance : {};
  if (patch.mode !== undefined) ap.mode = patch.mode;
  if (patch.accent !== undefined) ap.accent = patch.accent;
  cfg.appearance = ap;
}

async function setAppearance(mode, accent) {
  const cur = currentAppearance();
  const next = { mode: mode || cur.mode, accent: accent || cur.accent };
  mergeAppearance(next);
  applyTheme();
  try {
    await api('/settings', { method: 'POST', body: { appearance: next } });
  } catch (e) {
    toast(e.message, 'err');
  }
}

function toggleTheme() {
  const cur = currentAppearance();
  return setAppearance(cur.mode === 'light' ? 'dark' : 'light', cur.accent);
}

let fontCache = null;
async function installedFonts() {
  if (fontCache) return fontCache;
  try {
    const r = await api('/fonts');
    const list = Array.isArray(r.fonts) ? r.fonts.filter((f) => typeof f === 'string' && f) : [];
    if (list.length) fontCache = list;
    return list;
  } catch {
    return [];
  }
}

// ---------------------------------------------------------------- languages

const LANGS = ['zh-CN', 'zh-TW', 'en-US', 'ja-JP'];
let curLang = 'zh-CN';

// The translations of the interface's texts: one row per Chinese source
// text, with its English and its Japanese form. Each feature adds the rows of
// its own texts next to its code. A source with {} stands for texts that
// carry a value (a count, a name): the value goes where the translation has
// its {}, itself translated when it is a known text.
const I18N_LANGS = ['en-US', 'ja-JP'];
const I18N_TEXT = { 'en-US': {}, 'ja-JP': {} };
const I18N_PATTERNS = [];
function addTexts(rows) {
  for (const r of rows) {
    if (r[0].includes('{}')) {
      const re = new RegExp('^' + r[0].split('{}').map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('([\\s\\S]+?)') + '$');
      const out = {};
      I18N_LANGS.forEach((lang, i) => { out[lang] = r[i + 1]; });
      // The most specific pattern (the most fixed text) is tried first.
      const weight = r[0].replace(/\{\}/g, '').length;
      const at = I18N_PATTERNS.findIndex((x) => x.weight < weight);
      I18N_PATTERNS.splice(at < 0 ? I18N_PATTERNS.length : at, 0, { re, out, weight });
      continue;
    }
    I18N_LANGS.forEach((lang, i) => { I18N_TEXT[lang][r[0]] = r[i + 1]; });
  }
}

function i18nPattern(core, lang) {
  for (const p of I18N_PATTERNS) {
    const m = p.re.exec(core);
    if (!m) continue;
    let k = 1;
    return p.out[lang].replace(/\{\}/g, () => renderI18n(m[k++], lang));
  }
  return null;
}

addTexts([
  ['柚岚启动器', 'VelMora Launcher', 'VelMora ランチャー'],
  ['首页', 'Home', 'ホーム'],
  ['版本', 'Versions', 'バージョン'],
  ['资源', 'Resources', 'リソース'],
  ['账号', 'Accounts', 'アカウント'],
  ['皮肤', 'Skins', 'スキン'],
  ['多人', 'Multiplayer', 'マルチ'],
  ['娱乐', 'Fun', 'お楽しみ'],
  ['地图', 'Map', 'マップ'],
  ['存档', 'Saves', 'セーブ'],
  ['下载', 'Downloads', 'ダウンロード'],
  ['设置', 'Settings', '設定'],
  ['版本实例', 'Instances', 'インスタンス'],
  ['种子地图', 'Seed Map', 'シードマップ'],
  ['关于', 'About', '情報'],
  ['固定到首页的版本可以一键启动', 'Versions pinned to the home page start with one click', 'ホームに固定したバージョンはワンクリックで起動できます'],
  ['每个实例独立目录，模组与存档互不影响', 'Each instance has its own folder; mods and saves never mix', 'インスタンスごとに別フォルダ。MOD とセーブは混ざりません'],
  ['数据来自 Modrinth，下载走国内镜像加速', 'Data from Modrinth, downloads sped up through mirrors', 'データは Modrinth から、ダウンロードはミラーで高速化'],
  ['离线 / 正版 / 第三方，同时只启用一个', 'Offline / Microsoft / third party, one active at a time', 'オフライン / Microsoft / サードパーティ、同時に一つだけ有効'],
  ['预览当前账号的皮肤，支持静止/闲置/行走/奔跑', "Preview the current account's skin: still, idle, walking or running", '現在のアカウントのスキンをプレビュー（静止・待機・歩行・走行）'],
  ['联机开黑，或者直接开一个自己的服务器', 'Play together, or run a server of your own', 'みんなで遊ぶか、自分のサーバーを立てる'],
  ['输入种子看群系与结构分布，可拖拽缩放', 'Enter a seed to see biomes and structures; drag and zoom', 'シードを入力してバイオームと構造物を表示。ドラッグとズーム可'],
  ['查看并编辑 Minecraft 存档（NBTExplorer）', 'View and edit Minecraft saves (NBTExplorer)', 'Minecraft のセーブを表示・編集（NBTExplorer）'],
  ['游戏文件、模组与服务端的下载队列', 'Download queue for game files, mods and servers', 'ゲームファイル・MOD・サーバーのダウンロードキュー'],
  ['所有改动即时保存', 'Every change is saved at once', '変更はすぐに保存されます'],
  ['通用', 'General', '一般'],
  ['外观', 'Appearance', '外観'],
  ['全局', 'Game', 'ゲーム'],
  ['网络', 'Network', 'ネットワーク'],
  ['翻译', 'Translation', '翻訳'],
  ['目录', 'Folders', 'フォルダ'],
  ['语言', 'Language', '言語'],
  ['桌面悬浮窗', 'Desktop widget', 'デスクトップウィジェット'],
  ['悬浮窗置顶', 'Widget on top', 'ウィジェットを最前面に'],
  ['悬浮窗位置', 'Widget position', 'ウィジェットの位置'],
  ['启动器更新', 'Launcher updates', 'ランチャーの更新'],
  ['界面字体', 'Interface font', '表示フォント'],
  ['今日运势接口', 'Fortune service', '運勢サービス'],
  ['关闭窗口时', 'When closing the window', 'ウィンドウを閉じるとき'],
  ['下载进度 / 账号 / 正在运行', 'Downloads / account / running games', 'ダウンロード / アカウント / 実行中'],
  ['始终显示在其他窗口上方', 'Always above other windows', '常に他のウィンドウより前に表示'],
  ['固定位置或允许拖动', 'Fixed or draggable', '固定するかドラッグ可能にする'],
  ['手动 / 自动 / 关闭', 'Manual / automatic / off', '手動 / 自動 / オフ'],
  ['默认跟随系统；只影响启动器文字', "Follows the system by default; only the launcher's text", '既定ではシステムに従います。ランチャーの文字だけに影響します'],
  ['留空使用默认接口', 'Leave empty for the default service', '空欄なら既定のサービス'],
  ['点右上角 × 之后干什么', 'What the × in the corner does', '右上の × を押したときの動作'],
  ['开启', 'On', 'オン'],
  ['本次关闭', 'Off for now', '今回だけオフ'],
  ['永久关闭', 'Always off', '常にオフ'],
  ['置顶', 'On top', '最前面'],
  ['不置顶', 'Not on top', '最前面にしない'],
  ['可移动', 'Movable', '移動可'],
  ['固定', 'Fixed', '固定'],
  ['手动更新', 'Manual', '手動'],
  ['自动更新', 'Automatic', '自動'],
  ['关闭更新', 'Off', 'オフ'],
  ['检查更新', 'Check for updates', '更新を確認'],
  ['恢复默认字体', 'Default font', '既定のフォント'],
  ['系统默认', 'System default', 'システム既定'],
  ['自定义…', 'Custom…', 'カスタム…'],
  ['保存', 'Save', '保存'],
  ['恢复默认', 'Reset', '既定に戻す'],
  ['每次询问', 'Ask every time', '毎回確認'],
  ['最小化到后台', 'Minimise to tray', 'トレイに最小化'],
  ['退出程序', 'Quit', '終了'],
  ['设置改动即时保存，不需要点保存按钮。', 'Settings are saved as you change them; there is no save button.', '設定は変更するとすぐ保存されます。保存ボタンはありません。'],
  ['界面深浅', 'Theme', 'テーマ'],
  ['深色 / 浅色', 'Dark / light', 'ダーク / ライト'],
  ['浅色', 'Light', 'ライト'],
  ['深色', 'Dark', 'ダーク'],
  ['主题色', 'Accent colour', 'アクセントカラー'],
  ['替换按钮 / 选中 / 进度条的颜色', 'Colour of buttons, selections and progress bars', 'ボタン・選択・進捗バーの色'],
  ['选色即生效并自动保存', 'A colour applies and saves as soon as you pick it', '色を選ぶとすぐに反映・保存されます'],
  ['背景', 'Background', '背景'],
  ['当前效果', 'Preview', 'プレビュー'],
  ['全局内存', 'Memory', 'メモリ'],
  ['初始内存', 'Initial memory', '初期メモリ'],
  ['默认分辨率', 'Default resolution', '既定の解像度'],
  ['全屏启动', 'Full screen', 'フルスクリーン'],
  ['启用', 'Enabled', '有効'],
  ['全局 JVM 参数', 'JVM arguments', 'JVM 引数'],
  ['改动即时保存（输入框失焦或回车后写入）。', 'Changes are saved at once (when a field loses focus or on Enter).', '変更はすぐに保存されます（入力欄を離れるか Enter で書き込み）。'],
  ['资源页翻译', 'Resource translation', 'リソースの翻訳'],
  ['默认显示英文原文', 'Shows the English original by default', '既定では英語の原文を表示'],
  ['启用（需要你自己的 API Key）', 'Enable (needs your own API key)', '有効にする（自分の API キーが必要）'],
  ['接口地址', 'Service address', 'サービスのアドレス'],
  ['模型', 'Model', 'モデル'],
  ['改动即时保存。', 'Changes are saved at once.', '変更はすぐに保存されます。'],
  ['.minecraft（游戏目录）', '.minecraft (game folder)', '.minecraft（ゲームフォルダ）'],
  ['VELMORA（启动器数据）', 'VELMORA (launcher data)', 'VELMORA（ランチャーのデータ）'],
  ['选择文件夹', 'Choose folder', 'フォルダを選択'],
  ['保存并迁移', 'Save and move', '保存して移動'],
  ['当前：', 'In use:', '使用中：'],
  ['清理资源文件与依赖库', 'Clean up assets and libraries', 'アセットとライブラリの整理'],
  ['删除资源文件和依赖库', 'Delete assets and libraries', 'アセットとライブラリを削除'],
  ['刷新', 'Refresh', '更新'],
  ['安装', 'Install', 'インストール'],
  ['启动', 'Launch', '起動'],
  ['删除', 'Delete', '削除'],
  ['取消', 'Cancel', 'キャンセル'],
  ['暂停', 'Pause', '一時停止'],
  ['继续', 'Resume', '再開'],
  ['关闭', 'Close', '閉じる'],
  ['确认', 'Confirm', '確認'],
  ['读取中…', 'Loading…', '読み込み中…'],
  ['失败', 'Failed', '失敗'],
  ['已保存', 'Saved', '保存しました'],
  ['运行日志', 'Log', 'ログ'],
  ['确认删除', 'Delete', '削除する'],
  ['取消删除', 'Keep', 'やめる'],
  ['放到后台', 'Run in background', 'バックグラウンドへ'],
  ['准备中…', 'Preparing…', '準備中…'],
  ['处理中…', 'Working…', '処理中…'],
  ['最小化', 'Minimise', '最小化'],
  ['最大化', 'Maximise', '最大化'],
  ['还原', 'Restore', '元に戻す'],
  ['切换到浅色', 'Switch to light', 'ライトに切り替え'],
  ['切换到深色', 'Switch to dark', 'ダークに切り替え'],
  ['当前账号', 'Current account', '現在のアカウント'],
  ['未登录', 'Not signed in', '未ログイン'],
  ['离线账号', 'Offline account', 'オフラインアカウント'],
  ['正版账号', 'Microsoft account', 'Microsoft アカウント'],
  ['第三方账号', 'Third-party account', 'サードパーティアカウント'],
  ['还没有账号', 'No account yet', 'アカウントがありません'],
  ['今日人品', "Today's luck", '今日の運勢'],
  ['猫爪点点乐', 'Paw Tap', '肉球タップ'],
  ['井字棋', 'Tic-tac-toe', '三目並べ'],
  ['制作团队', 'Team', '制作チーム'],
  ['许可证', 'Licence', 'ライセンス'],
  ['开源组件', 'Open-source components', 'オープンソースコンポーネント'],
  ['查看 MIT 许可证全文', 'Read the MIT licence', 'MIT ライセンス全文を見る'],
  ['原项目', 'Project', 'プロジェクト'],
  ['许可全文', 'Licence text', 'ライセンス全文'],
]);

// Traditional Chinese: these phrases first, as whole words, then characters.
const TW_PHRASES = [
  ['复制', '複製'], ['恢复', '恢復'], ['复杂', '複雜'], ['重复', '重複'],
  ['后台', '後臺'], ['账号', '帳號'], ['在线', '在線'], ['设置', '設定'],
];
// The character table and the phrases of the interface's own texts come from
// the OpenCC dictionaries, generated into vendor/zh-tw.js at build time.
const TW_DATA = (typeof window !== 'undefined' && window.VELMORA_TW) || { chars: {}, phrases: {}, maxPhrase: 0 };
const TW_MAP = TW_DATA.chars || {};

function twText(text) {
  let s = String(text);
  for (const [from, to] of TW_PHRASES) s = s.split(from).join(to);
  const phrases = TW_DATA.phrases || {};
  const maxLen = TW_DATA.maxPhrase || 0;
  let out = '';
  for (let i = 0; i < s.length;) {
    let matched = false;
    for (let len = Math.min(maxLen, s.length - i); len >= 2; len--) {
      const part = s.substr(i, len);
      if (Object.prototype.hasOwnProperty.call(phrases, part)) {
        out += phrases[part];
        i += len;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const ch = s[i];
    const code = ch.charCodeAt(0);
    out += code >= 0x4e00 && code <= 0x9fff && Object.prototype.hasOwnProperty.call(TW_MAP, ch) ? TW_MAP[ch] : ch;
    i++;
  }
  return out;
}

const TRAIL_PUNCT = /[。！？!?…]+$/;
function renderI18n(text, lang = curLang) {
  if (lang === 'zh-CN' || !text) return text;
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(String(text));
  const [, lead, core, trail] = m;
  if (!core) return text;
  let out = core;
  if (lang === 'zh-TW') {
    out = twText(core);
  } else {
    const dict = I18N_TEXT[lang] || {};
    const bare = core.replace(TRAIL_PUNCT, '');
    if (Object.prototype.hasOwnProperty.call(dict, core)) out = dict[core];
    else if (bare !== core && Object.prototype.hasOwnProperty.call(dict, bare)) out = dict[bare];
    else out = i18nPattern(core, lang) ?? core;
  }
  return lead + out + trail;
}

const I18N_SKIP = 'script,style,noscript,textarea,pre,code,.mono,.lic-text,.log-panel,.nm,.t,.s,.fname,[data-no-i18n]';
const I18N_ATTRS = ['placeholder', 'title', 'aria-label'];
const textMemory = new WeakMap();
const attrMemory = { placeholder: new WeakMap(), title: new WeakMap(), 'aria-label': new WeakMap() };

function translateValue(memory, node, current, write) {
  const mem = memory.get(node);
  const src = mem && current === mem.out ? mem.src : current;
  const out = renderI18n(src);
  if (out !== current) write(out);
  memory.set(node, { src, out });
}

function walkI18n(root) {
  if (!root) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  for (const n of nodes) {
    const parent = n.parentElement;
    if (!parent || parent.closest(I18N_SKIP)) continue;
    if (!n.nodeValue.trim() && !textMemory.has(n)) continue;
    translateValue(textMemory, n, n.nodeValue, (v) => { n.nodeValue = v; });
  }
  const els = root.nodeType === 1 ? [root, ...root.querySelectorAll('*')] : Array.from(root.querySelectorAll('*'));
  for (const el of els) {
    if (el.closest(I18N_SKIP)) continue;
    for (const attr of I18N_ATTRS) {
      if (!el.hasAttribute(attr)) continue;
      translateValue(attrMemory[attr], el, el.getAttribute(attr), (v) => el.setAttribute(attr, v));
    }
  }
}

const DOC_TITLE = '柚岚启动器';
function applyLanguage(code) {
  const lang = LANGS.includes(code) ? code : 'zh-CN';
  curLang = lang;
  document.documentElement.lang = lang;
  document.body.dataset.lang = lang;
  const sel = $('#stLang');
  if (sel) sel.value = lang;
  walkI18n(document.body);
  document.title = renderI18n(DOC_TITLE);
}

let i18nStarted = false;
let i18nTimer = null;
function initI18n() {
  if (i18nStarted) return;
  i18nStarted = true;
  const obs = new MutationObserver(() => {
    if (curLang === 'zh-CN') return;
    clearTimeout(i18nTimer);
    i18nTimer = setTimeout(() => walkI18n(document.body), 40);
  });
  obs.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: I18N_ATTRS });
}

// ---------------------------------------------------------------- log viewer

function showLogs() {
  clearInterval(S.logTimer);
  const body = openModal('运行日志', '<pre class="log-panel" id="logPanel">读取中…</pre>', '<button class="btn" data-act="close">关闭</button>', true);
  const stop = () => { clearInterval(S.logTimer); S.logTimer = null; };
  onModalClose(stop);
  $('#modalFoot [data-act=close]').onclick = () => { stop(); closeModal(); };
  const load = async () => {
    const panel = $('#logPanel', body);
    if (!panel || !modalAlive(body)) { stop(); return; }
    try {
      const r = await api('/log');
      if (!modalAlive(body)) return;
      panel.textContent = r.text || '（空）';
    } catch (e) {
      if (!modalAlive(body)) return;
      panel.textContent = '读取日志失败：' + e.message;
    }
    panel.scrollTop = panel.scrollHeight;
  };
  load();
  S.logTimer = setInterval(load, 2000);
}

// ---------------------------------------------------------------- home page

const HOME = { latest: null, list: null, loading: null };

function loaderLabel(inst) {
  return inst.loader ? LOADER_NAME[inst.loader] || inst.loader : '原版';
}

// The store writes a never-played record's time as the zero time.
function playedAt(inst) {
  const t = String((inst && inst.lastPlayed) || '');
  return t.startsWith('0001-') ? '' : t;
}

function recentInstances() {
  return dlList(S.boot && S.boot.instances).slice().sort((a, b) => playedAt(b).localeCompare(playedAt(a)));
}

function homeSkeleton(page) {
  page.innerHTML =
    '<div class="card home-hero"><div><h2 id="homeHello"></h2><p class="hint" id="homeLine"></p></div><div class="btn-row">' +
    '<button class="btn" id="homePlay">快速启动</button><button class="btn ghost" id="homeNew">新建实例</button>' +
    '<button class="btn ghost" id="homeRes">找资源</button></div></div>' +
    '<div class="home-latest">' +
    ['release', 'snapshot'].map((slot) => '<div class="card latest-card" data-slot="' + slot + '"><span class="hint">' +
      (slot === 'release' ? '最新正式版' : '最新测试版') + '</span><h3 class="lv-id">—</h3><div class="hint lv-date">正在获取版本信息…</div>' +
      '<div class="lv-foot"><span class="hint">' + (slot === 'release' ? 'Mojang 官方正式版' : '快照 / 预览版，尝鲜用') +
      '</span><button class="btn small lv-btn" disabled>安装</button></div></div>').join('') + '</div>' +
    '<div class="card news-card" id="homeNews"></div>' +
    '<h3 class="home-sec">最近游玩 <span class="hint">按最近启动时间排序 · 星标只保留一个「快速启动」</span></h3><div class="home-recent" id="homeRecent"></div>';
  page.dataset.ready = '1';
  bindHomeActions();
}

function bindHomeActions() {
  const page = $('#page-home');
  if (!page || page.dataset.ready !== '1') return;
  $('#homePlay').onclick = () => quickPlay();
  $('#homeNew').onclick = () => go('versions');
  $('#homeRes').onclick = () => go('resources');
}

function renderHome() {
  const page = $('#page-home');
  if (!page || !S.boot) return;
  if (page.dataset.ready !== '1') homeSkeleton(page);
  const cfg = cfgOf();
  const acc = dlList(cfg.accounts).find((a) => a && a.id === cfg.currentAccount);
  $('#homeHello').textContent = acc ? '欢迎回来，' + acc.name : '欢迎使用柚岚启动器';
  const all = dlList(S.boot.instances);
  const pinned = all.find((i) => i.pinned);
  $('#homeLine').textContent = pinned ? '快速启动会打开「' + pinned.name + '」，星标同一时间只能给一个版本。'
    : all.length ? '还没有固定的版本，点「快速启动」会打开最近玩过的那个。' : '还没有版本实例，先新建一个就能开始玩了。';
  const box = $('#homeRecent');
  const recent = recentInstances().slice(0, 6);
  if (!recent.length) {
    box.innerHTML = '<div class="empty-tab"><div>还没有版本实例</div><div class="hint">点右上角「新建实例」，或直接装上面最新的正式版</div></div>';
  } else {
    box.innerHTML = recent.map((i) => {
      const run = S.running.has(i.id);
      return '<div class="card inst-card" data-id="' + esc(i.id) + '"><img class="inst-ico" src="' + esc(iconURL(i.icon)) + '" alt="">' +
        '<div class="inst-info"><div class="inst-title">' + nameHTML(i.name, 'b', 'inst-name') + (i.pinned ? '<span class="star" title="当前快速启动">★</span>' : '') + '</div>' +
        '<div class="hint">' + esc(i.gameVersion) + ' · ' + esc(loaderLabel(i)) + (i.loaderVersion ? ' ' + esc(i.loaderVersion) : '') + '</div>' +
        '<div class="hint inst-last">' + (playedAt(i) ? '上次 ' + esc(playedAt(i).slice(0, 10)) : '还没启动过') + '</div></div>' +
        '<button class="btn small" data-act="' + (run ? 'stop' : 'launch') + '">' + (run ? '结束' : '启动') + '</button></div>';
    }).join('');
    $$('.inst-card', box).forEach((card) => {
      const id = card.dataset.id;
      $('img', card).onerror = (ev) => { ev.target.onerror = null; ev.target.src = iconURL(''); };
      $('button', card).onclick = (ev) => {
        ev.stopPropagation();
        if (ev.currentTarget.dataset.act === 'stop') stopInstance(id);
        else launchInstance(id);
      };
      card.onclick = () => { S.inst = id; S.instTab = 'overview'; go('versions'); hook('renderInstList'); hook('renderInstDetail'); };
    });
  }
  renderLatestCards();
  renderNews();
}

const NEWS_LIST = 'https://www.minecraft.net/zh-hans/article';
// The news card, fetched once per page life.
let newsCache = null;
let newsLoading = null;

async function renderNews() {
  const box = $('#homeNews');
  if (!box) return;
  if (!newsCache) {
    if (!box.innerHTML) drawNews(box, null);
    if (!newsLoading) {
      newsLoading = api('/news').then((r) => (r && r.news) || {}).catch(() => ({ title: '暂时拿不到官网资讯', url: NEWS_LIST }));
    }
    newsCache = await newsLoading;
  }
  drawNews($('#homeNews') || box, newsCache);
}

function drawNews(box, n) {
  const card = n || {};
  const url = /^https?:\/\//i.test(card.url || '') ? card.url : NEWS_LIST;
  const title = n ? card.title || 'Minecraft 官方资讯' : '正在获取最新资讯…';
  const globe = '<div class="news-pic news-globe"><svg viewBox="0 0 24 24"><use href="#i-globe"/></svg></div>';
  box.innerHTML = (card.image ? '<img class="news-pic" alt="" src="' + esc('/api/news/cover?u=' + encodeURIComponent(card.image)) + '">' : globe) +
    '<div class="news-body"><span class="hint">官方资讯' + (card.date ? ' · <span data-no-i18n>' + esc(card.date) + '</span>' : '') + '</span>' +
    '<h3 class="news-title" data-no-i18n>' + esc(title) + '</h3><p class="hint news-sum"' + (card.summary ? ' data-no-i18n' : '') + '>' +
    esc(card.summary || '点右侧按钮到官网看完整内容。') + '</p></div>' +
    '<a class="btn ghost small" target="_blank" rel="noopener noreferrer" href="' + esc(url) + '">阅读全文</a>';
  // The embedded window opens no second window itself: the system browser does.
  $('a.btn', box).onclick = (ev) => { ev.preventDefault(); openURL(url); };
  const img = $('img.news-pic', box);
  if (img) img.onerror = () => { img.outerHTML = globe; };
}

addTexts([
  ['官方资讯', 'Official news', '公式ニュース'],
  ['阅读全文', 'Read more', '全文を読む'],
  ['正在获取最新资讯…', 'Fetching the latest news…', '最新ニュースを取得中…'],
  ['点右侧按钮到官网看完整内容。', 'Use the button on the right to read it on the official site.', '右のボタンから公式サイトで全文を読めます。'],
  ['暂时拿不到官网资讯', 'The official news is unavailable right now', '公式ニュースを取得できません'],
  ['Minecraft 官方资讯', 'Minecraft news', 'Minecraft ニュース'],
  ['启动游戏', 'Play', 'ゲームを起動'],
  ['查看目录', 'Show folder', 'フォルダを表示'],
  ['同步版本号', 'Sync version', 'バージョンを同期'],
  ['安装包', 'Package', 'パッケージ'],
  ['管理方式', 'Managed by', '管理方法'],
  ['系统 Appx（启动器只负责启动）', 'System Appx (the launcher only starts it)', 'システムの Appx（ランチャーは起動のみ）'],
  ['com.mojang（系统 Packages 内）', 'com.mojang (in the system Packages)', 'com.mojang（システムの Packages 内）'],
]);

async function renderLatestCards() {
  if (!HOME.latest) {
    try {
      const r = await api('/versions?type=all');
      HOME.latest = r.latest || {};
      HOME.list = dlList(r.versions);
      if (!S.versions.length) S.versions = HOME.list;
    } catch (e) {
      $$('#page-home .lv-date').forEach((el) => { el.textContent = '获取版本信息失败：' + e.message; });
      return;
    }
  }
  const all = dlList(S.boot && S.boot.instances);
  for (const card of $$('#page-home .latest-card')) {
    const id = HOME.latest[card.dataset.slot] || '';
    const btn = $('.lv-btn', card);
    if (!id) {
      $('.lv-id', card).textContent = '—';
      $('.lv-date', card).textContent = '没拿到版本信息';
      btn.disabled = true;
      continue;
    }
    const v = HOME.list.find((x) => x.id === id) || {};
    const bits = [];
    if (v.time) bits.push(String(v.time).slice(0, 10) + ' 发布');
    if (v.java && v.java !== '0') bits.push('Java ' + v.java);
    $('.lv-id', card).textContent = id;
    $('.lv-date', card).textContent = bits.length ? bits.join(' · ') : '—';
    const have = all.some((i) => i.gameVersion === id);
    btn.disabled = false;
    btn.textContent = have ? '启动' : '安装';
    btn.classList.toggle('ghost', have);
    btn.onclick = () => (have ? quickPlayVersion(id) : installVersion(id));
  }
}

function quickPlayVersion(version) {
  const inst = dlList(S.boot && S.boot.instances).find((i) => i.gameVersion === version);
  if (!inst) return installVersion(version);
  S.inst = inst.id;
  return launchInstance(inst.id);
}

async function installVersion(version) {
  const pm = progressModal('正在安装 Minecraft ' + version);
  try {
    const r = await api('/instances', { method: 'POST', body: { name: version, gameVersion: version, loader: 'vanilla' } });
    await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    await refresh();
    renderHome();
    toast('Minecraft ' + version + ' 已装好，可以直接启动', 'ok');
  } catch (e) {
    pm.close();
    toast(firstLineCut(e && e.message, 140, '安装失败'), 'err');
  }
}

function quickPlay() {
  const all = dlList(S.boot && S.boot.instances);
  let target = all.find((i) => i.pinned);
  if (!target) {
    target = recentInstances()[0];
    if (target) S.inst = target.id;
  }
  if (!target) {
    toast('还没有版本实例，先新建一个', 'err');
    go('versions');
    return undefined;
  }
  return launchInstance(target.id);
}

let versionsLoading = null;
function loadVersions() {
  if (versionsLoading) return versionsLoading;
  versionsLoading = api('/versions?type=all').then((r) => {
    const list = dlList(r && r.versions);
    if (!list.length) throw new Error('服务器返回了空列表');
    S.versions = list;
    hook('fillResGameVers');
    return list;
  }).finally(() => { versionsLoading = null; });
  return versionsLoading;
}

// ---------------------------------------------------------------- new-instance dialog

const INST_ICONS = ['草方块', '钻石块', '黄金块', '铁块', '红石块', '绿宝石块', '青金石块', '下合金块', '石英块', '基岩', '黑曜石', '南瓜', '南瓜灯',
  '蜂蜜块', '海绵', '萤火石', '书架', '命令方块', '标靶', '樱花木', '橡木原木'];

function newInstanceDialog() { return newInstanceJava(); }

async function newInstanceJava() {
  if (!S.versions.length) {
    const body = openModal('新建版本实例', '<p class="ni-wait">正在获取游戏版本列表…</p>',
      '<button class="btn ghost" data-act="src">下载源设置</button><button class="btn ghost" data-act="no">取消</button>');
    const foot = () => {
      $('#modalFoot [data-act=src]').onclick = () => { closeModal(); S.setTab = 'network'; go('settings'); };
      $('#modalFoot [data-act=no]').onclick = () => closeModal();
    };
    foot();
    try {
      await loadVersions();
    } catch (e) {
      if (!modalAlive(body)) return;
      body.innerHTML = '<p class="err-text">获取版本列表失败：' + esc(e.message) + '</p><p class="hint">可以重试一次；若一直失败，去「下载源设置」把源换成另一个（镜像 / 官方）再回来。</p>';
      $('#modalFoot').insertAdjacentHTML('beforeend', '<button class="btn" data-act="retry">重试</button>');
      $('#modalFoot [data-act=retry]').onclick = () => newInstanceJava();
      return;
    }
    if (!modalAlive(body)) return;
  }
  const releases = S.versions.filter((v) => v.type === 'release');
  const snaps = S.versions.filter((v) => v.type === 'snapshot').slice(0, 40);
  const mem = Number(cfgOf().game && cfgOf().game.memoryMB) || 4096;
  const body = openModal('新建版本实例',
    '<div class="ni-form">' +
    '<label>实例名称<input class="field grow" id="niName" placeholder="不填则用游戏版本号"></label>' +
    '<label>游戏版本<select class="field" id="niGame"><optgroup label="正式版">' +
    releases.map((v) => '<option value="' + esc(v.id) + '">' + esc(v.id) + '（Java ' + esc(v.java) + '）</option>').join('') + '</optgroup><optgroup label="快照">' +
    snaps.map((v) => '<option value="' + esc(v.id) + '">' + esc(v.id) + '</option>').join('') + '</optgroup></select></label>' +
    '<label>加载器<select class="field" id="niLoader"><option value="vanilla">原版（不装模组）</option><option value="fabric" selected>Fabric</option>' +
    '<option value="forge">Forge（需要 Java，安装较慢）</option><option value="neoforge">NeoForge（需要 Java）</option><option value="quilt">Quilt</option></select></label>' +
    '<label>加载器版本<select class="field" id="niLdVer"><option value="">最新（推荐）</option></select><span class="hint" id="niLdHint"></span></label>' +
    '<label>图标<button class="btn ghost small" id="niIcon"><img class="inst-ico small" alt=""><span></span></button></label>' +
    '<label>内存<input class="field num" type="number" min="0" step="512" id="niMem" value="0"><span class="hint">MB（0 = 全局 ' + mem + '）</span></label>' +
    '<label class="check"><input type="checkbox" id="niPin" checked><span>创建后固定到首页</span></label></div>',
    '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="ok">创建</button>');
  const st = { icon: '草方块', newest: '', seq: 0 };
  const showIcon = () => { $('#niIcon img', body).src = iconURL(st.icon); $('#niIcon span', body).textContent = st.icon; };
  showIcon();
  const nameHint = () => {
    $('#niName', body).placeholder = '留空自动命名：' + defaultInstName($('#niGame', body).value, $('#niLoader', body).value, $('#niLdVer', body).value, st.newest);
  };
  const loadLoaders = async () => {
    const seq = ++st.seq;
    const sel = $('#niLdVer', body);
    const hint = $('#niLdHint', body);
    sel.innerHTML = '<option value="">最新（推荐）</option>';
    st.newest = '';
    const game = $('#niGame', body).value;
    const loader = $('#niLoader', body).value;
    if (loader === 'vanilla' || !game) {
      sel.disabled = true;
      hint.textContent = '原版无需选择';
      nameHint();
      return;
    }
    sel.disabled = true;
    hint.textContent = '读取中…';
    nameHint();
    try {
      const r = await api('/loaders?game=' + encodeURIComponent(game) + '&loader=' + encodeURIComponent(loader));
      if (seq !== st.seq || !modalAlive(body)) return;
      const list = dlList(r.versions).map(String);
      st.newest = list[0] || '';
      sel.insertAdjacentHTML('beforeend', list.map((v) => '<option value="' + esc(v) + '">' + esc(v) + '</option>').join(''));
      sel.disabled = !list.length;
      hint.textContent = list.length ? list.length + ' 个可选' : '该版本没有可用加载器版本';
    } catch (e) {
      if (seq !== st.seq || !modalAlive(body)) return;
      hint.textContent = '读取失败：' + e.message;
    }
    nameHint();
  };
  $('#niGame', body).onchange = loadLoaders;
  $('#niLoader', body).onchange = loadLoaders;
  $('#niLdVer', body).onchange = nameHint;
  $('#niIcon', body).onclick = () => pickIconDialog(st.icon, (name) => { st.icon = name; showIcon(); });
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  $('#modalFoot [data-act=ok]').onclick = async () => {
    const game = $('#niGame', body).value;
    const loader = $('#niLoader', body).value;
    const ldVer = $('#niLdVer', body).value.trim();
    if (!game) { toast('请选择游戏版本', 'err'); return; }
    const name = $('#niName', body).value.trim() || defaultInstName(game, loader, ldVer, st.newest);
    const memoryMB = Number($('#niMem', body).value) || 0;
    const pinned = $('#niPin', body).checked;
    closeModal();
    const pm = progressModal('正在创建实例');
    try {
      const r = await api('/instances', { method: 'POST', body: { name, gameVersion: game, loader, loaderVersion: ldVer, icon: st.icon, memoryMB, pinned } });
      const res = await pollTask(r.task, (t) => pm.update(t));
      pm.close();
      await refresh();
      if (res && res.id) S.inst = res.id;
      S.instTab = 'overview';
      go('versions');
      renderInstList();
      renderInstDetail();
      toast('实例已创建', 'ok');
    } catch (e) {
      pm.close();
      toast(e.message, 'err');
    }
  };
  loadLoaders();
}

function pickIconDialog(current, callback) {
  const body = openSubModal('选择实例图标', '<div class="icon-grid">' + INST_ICONS.map((n) => '<button class="icon-pick' + (n === current ? ' on' : '') +
    '" data-icon="' + esc(n) + '" title="' + esc(n) + '"><img src="' + esc(iconURL(n)) + '" alt=""><span>' + esc(n) + '</span></button>').join('') + '</div>',
  '<button class="btn ghost" data-act="no">取消</button>');
  $('#subFoot [data-act=no]').onclick = () => closeSubModal(false);
  $$('.icon-pick', body).forEach((b) => { b.onclick = () => { closeSubModal(true); callback(b.dataset.icon); }; });
}

// ---------------------------------------------------------------- versions page

function versionsSkeleton(page) {
  page.innerHTML = '<div class="vs-layout"><div class="vs-side"><div class="vs-head"><span id="vsCount"></span><button class="btn small" id="vsNew">新建</button></div>' +
    '<div id="instList" class="inst-list"></div></div><div class="card vs-detail" id="instDetail"></div></div>';
  page.dataset.ready = '1';
  $('#vsNew', page).onclick = () => newInstanceDialog();
}

function relDir(id) { return 'versions/' + id; }

function renderInstList() {
  const page = $('#page-versions');
  if (!page || !S.boot) return;
  if (page.dataset.ready !== '1') versionsSkeleton(page);
  const all = dlList(S.boot.instances);
  if (S.inst && !all.some((i) => i.id === S.inst)) S.inst = null;
  if (!S.inst && all.length) S.inst = all[0].id;
  $('#vsCount', page).innerHTML = all.length ? esc(all.length + ' 个实例') : '还没有实例 <span class="hint">点右上角「新建」开始</span>';
  const box = $('#instList', page);
  box.innerHTML = all.map((i) => {
    const be = i.edition === 'bedrock';
    return '<div class="inst-row' + (i.id === S.inst ? ' on' : '') + '" data-id="' + esc(i.id) + '"><img class="inst-ico" src="' + esc(iconURL(i.icon)) + '" alt="">' +
      '<div class="inst-info">' + nameHTML(i.name, 'b', 'inst-name') + '<div class="hint">' +
      (be ? '基岩版 ' + esc(i.gameVersion) : esc(i.gameVersion) + ' · ' + esc(loaderLabel(i))) + '</div></div>' +
      (be ? '<span class="chip">BE</span>' : '') + (S.running.has(i.id) ? '<span class="chip green">运行中</span>' : '') +
      (i.pinned ? '<span class="star">★</span>' : '') + '</div>';
  }).join('');
  $$('.inst-row', box).forEach((row) => {
    $('img', row).onerror = (ev) => { ev.target.onerror = null; ev.target.src = iconURL(''); };
    row.onclick = () => { S.inst = row.dataset.id; S.instTab = 'overview'; renderInstList(); renderInstDetail(); };
  });
}

function renderInstDetail() {
  const page = $('#page-versions');
  if (!page || !S.boot) return;
  if (page.dataset.ready !== '1') versionsSkeleton(page);
  const box = $('#instDetail', page);
  const inst = S.inst ? instByID(S.inst) : null;
  if (!inst) { box.innerHTML = '<div class="empty-tab">选择左侧的版本实例查看详情</div>'; return; }
  const be = inst.edition === 'bedrock';
  if (be && S.instTab === 'resources') S.instTab = 'overview';
  const run = S.running.has(inst.id);
  const line = be ? '基岩版 ' + inst.gameVersion + ' · Minecraft for Windows'
    : inst.gameVersion + ' · ' + loaderLabel(inst) + (inst.loaderVersion ? ' ' + inst.loaderVersion : '') + ' · ' + fmtSize(inst.totalSize);
  const tabs = [['overview', '概览', be ? '启动入口、版本与目录' : '启动参数、目录与最近游玩']];
  if (!be) tabs.push(['resources', '资源管理', '模组 / 光影 / 材质包 / 存档']);
  tabs.push(['settings', '实例设置', be ? '名称与图标' : 'Java、内存、窗口与启动参数']);
  box.innerHTML = '<div class="vd-head"><img class="inst-ico big" src="' + esc(iconURL(inst.icon)) + '" alt=""><div class="inst-info">' + nameHTML(inst.name, 'h3') +
    '<div class="hint">' + esc(line) + '</div></div><button class="btn ghost small" data-act="pin" title="固定到首页">' + (inst.pinned ? '已固定' : '固定') + '</button>' +
    (be ? '' : '<button class="btn ghost small" data-act="log" title="查看最近一次启动的游戏日志">日志</button>') +
    '<button class="btn small" data-act="play">' + (run ? '结束' : '启动') + '</button></div>' +
    '<div class="set-tabs vd-tabs">' + tabs.map(([k, t, sub]) => '<button class="tab' + (k === S.instTab ? ' on' : '') + '" data-tab="' + k + '" title="' + esc(sub) + '">' +
      esc(t) + '</button>').join('') + '</div><div id="instTab"></div>';
  $('img', box).onerror = (ev) => { ev.target.onerror = null; ev.target.src = iconURL(''); };
  $('[data-act=pin]', box).onclick = () => patchInstance(inst.id, { pinned: !inst.pinned });
  if (!be) $('[data-act=log]', box).onclick = () => openLogModal(inst.id);
  $('[data-act=play]', box).onclick = () => (run ? stopInstance(inst.id) : launchInstance(inst.id));
  $$('.vd-tabs .tab', box).forEach((b) => { b.onclick = () => { S.instTab = b.dataset.tab; renderInstDetail(); }; });
  const tab = $('#instTab', box);
  if (S.instTab === 'resources') renderInstResources(inst, tab);
  else if (S.instTab === 'settings') {
    if (be) { tab.innerHTML = instSettingsBE(inst); bindInstSettingsBE(inst, tab); } else { tab.innerHTML = instSettings(inst); bindInstSettings(inst, tab); }
  } else if (be) instOverviewBE(inst, tab);
  else instOverview(inst, tab);
}

// A Bedrock copy is installed and updated by the system; the launcher only
// starts it, so its overview holds facts and the few actions that still apply.
function instOverviewBE(inst, tab) {
  const facts = [
    ['实例 ID', inst.id], ['版本', '基岩版 ' + inst.gameVersion], ['安装包', inst.bedrockFamily || '—'],
    ['管理方式', '系统 Appx（启动器只负责启动）'], ['目录', 'com.mojang（系统 Packages 内）'],
    ['最近游玩', inst.lastPlayed ? String(inst.lastPlayed).slice(0, 10) : '—'],
  ];
  tab.innerHTML = '<div class="facts vd-facts">' + facts.map(([k, v]) => '<div><span>' + esc(k) + '</span><b>' + esc(v) + '</b></div>').join('') + '</div>' +
    '<p class="tip">基岩版由 Windows 以 Appx 应用包安装，启动器不能替换它的文件，也无法跟踪它的进程；材质包和存档都在它的 com.mojang 目录里。</p>' +
    '<div class="btn-row"><button class="btn small" data-act="play">启动游戏</button><button class="btn ghost small" data-act="dir">查看目录</button>' +
    '<button class="btn ghost small" data-act="sync">同步版本号</button><button class="btn ghost small danger" data-act="del">删除实例</button></div>';
  $('[data-act=play]', tab).onclick = () => launchInstance(inst.id);
  $('[data-act=dir]', tab).onclick = async () => {
    try {
      const r = await api('/bedrock');
      toast('基岩版目录：' + (r.gameDir || '（游戏还没运行过）'));
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  $('[data-act=sync]', tab).onclick = async () => {
    try {
      const r = await api('/bedrock');
      const app = dlList(r.apps).find((a) => a.family === inst.bedrockFamily);
      if (!app) { toast('系统里已经找不到这套基岩版了（可能被卸载）', 'err'); return; }
      await api('/instances/' + encodeURIComponent(inst.id) + '/update', { method: 'POST', body: { gameVersion: app.version } });
      await refresh();
      toast('已同步版本号：' + app.version, 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  $('[data-act=del]', tab).onclick = () => deleteInstance(inst);
}

function instSettingsBE(inst) {
  return '<div class="is-form">' +
    row('实例名称', '显示在列表与首页', '<input class="field grow" id="isName" value="' + esc(inst.name) + '">') +
    iconRow(inst) +
    '<p class="tip">基岩版没有内存、JVM 参数或窗口设置，这些都在游戏自己的视频设置里调整。</p>' +
    '<div class="btn-row"><button class="btn" id="isSave">保存实例设置</button></div></div>';
}

function bindInstSettingsBE(inst, tab) {
  const icon = bindIconRow(inst, tab);
  $('#isSave', tab).onclick = () => patchInstance(inst.id, { name: $('#isName', tab).value.trim() || inst.name, icon: icon() });
}

function instOverview(inst, tab) {
  const gmem = Number(cfgOf().game && cfgOf().game.memoryMB) || 4096;
  const facts = [
    ['实例 ID', inst.id], ['游戏版本', inst.gameVersion], ['加载器', loaderLabel(inst)], ['加载器版本', inst.loaderVersion || '—'],
    ['内存', inst.memoryMB > 0 ? inst.memoryMB + ' MB（自定义）' : gmem + ' MB（全局）'], ['Java', inst.javaMode === 'custom' ? '自定义' : '自动选择'],
  ];
  tab.innerHTML = '<div class="facts vd-facts">' + facts.map(([k, v]) => '<div><span>' + esc(k) + '</span><b>' + esc(v) + '</b></div>').join('') +
    '<div><span>目录</span><b class="mono" title="' + esc('.minecraft/' + relDir(inst.id)) + '">' + esc(relDir(inst.id)) + '</b></div>' +
    '<div><span>占用空间</span><b>' + esc(fmtSize(inst.totalSize)) + '</b></div></div>' +
    '<div class="btn-row"><button class="btn ghost small" data-act="updates">检测资源更新</button><button class="btn ghost small" data-act="verify">校验并补全文件</button><button class="btn ghost small" data-act="dir">打开实例目录</button>' +
    '<button class="btn ghost small danger" data-act="del">删除实例</button></div>';
  $('[data-act=updates]', tab).onclick = () => checkUpdates(inst.id);
  $('[data-act=verify]', tab).onclick = () => verifyFiles(inst);
  $('[data-act=dir]', tab).onclick = () => openInstDir(inst, '');
  $('[data-act=del]', tab).onclick = () => deleteInstance(inst);
}

function verifyLine(s) {
  s = s || {};
  return '客户端' + (s.client ? '✓' : '✗') + ' 依赖库缺 ' + (Number(s.libs) || 0) + ' 资源缺 ' + (Number(s.assets) || 0);
}

async function verifyFiles(inst) {
  const pm = progressModal('校验 ' + inst.name);
  try {
    const r = await api('/instances/' + encodeURIComponent(inst.id) + '/verify', { method: 'POST' });
    const res = (await pollTask(r.task, (t) => pm.update(t))) || {};
    pm.close();
    const after = res.after || {};
    const whole = after.client && !(Number(after.libs) > 0) && !(Number(after.assets) > 0);
    openModal('文件校验结果', '<div class="facts"><div><span>校验前</span><b>' + esc(verifyLine(res.before)) + '</b></div><div><span>补齐后</span><b>' +
      esc(verifyLine(after)) + '</b></div></div><p class="tip">' + (whole ? '文件已完整，可以直接启动。' : '仍有缺失，检查网络或换下载源后重试。') + '</p>',
    '<button class="btn" data-act="ok">知道了</button>');
    $('#modalFoot [data-act=ok]').onclick = () => closeModal();
    await refresh();
  } catch (e) {
    pm.close();
    toast(e.message, 'err');
  }
}

async function patchInstance(id, fields) {
  try {
    await api('/instances/' + encodeURIComponent(id) + '/update', { method: 'POST', body: fields });
    await refresh();
    toast('已保存', 'ok');
  } catch (e) {
    toast(e.message, 'err');
  }
}

function deleteInstance(inst) {
  openModal('删除实例', '<p>确定要删除 ' + esc(inst.name) + ' 吗？</p><p class="hint">实例目录 ' + esc(relDir(inst.id)) + ' 下的模组、存档会一起删除。</p>',
    '<button class="btn ghost" data-act="no">取消</button><button class="btn danger" data-act="yes">删除</button>');
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  $('#modalFoot [data-act=yes]').onclick = async () => {
    try {
      await api('/instances/' + encodeURIComponent(inst.id) + '/delete', { method: 'POST' });
      S.inst = null;
      closeModal();
      await refresh();
      toast('实例已删除', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
}

async function openInstDir(inst, subdir) {
  try {
    await api('/instances/' + encodeURIComponent(inst.id) + '/opendir', { method: 'POST', body: { subdir: subdir || '' } });
  } catch (e) {
    toast(e.message, 'err');
  }
}

const RES_KINDS = [['mod', '模组'], ['shaderpack', '光影'], ['resourcepack', '材质包'], ['save', '存档'], ['datapack', '数据包']];
const RES_DIRS = [['', '实例总目录'], ['mods', '模组'], ['shaderpacks', '光影'], ['resourcepacks', '材质包'], ['saves', '存档'], ['datapacks', '数据包']];
let resScanSeq = 0;

async function renderInstResources(inst, tab) {
  const seq = ++resScanSeq;
  tab.innerHTML = '<div class="hint">正在扫描实例资源…</div>';
  let r;
  try {
    r = await api('/instances/' + encodeURIComponent(inst.id) + '/resources');
  } catch (e) {
    if (seq === resScanSeq && tab.isConnected) tab.innerHTML = '<div class="err-text">' + esc(e.message) + '</div>';
    return;
  }
  if (seq !== resScanSeq || !tab.isConnected || S.inst !== inst.id || S.instTab !== 'resources') return;
  const list = dlList(r.resources);
  if (S.resFilterFor !== inst.id || !RES_KINDS.some(([k]) => k === S.resFilter)) S.resFilter = 'mod';
  S.resFilterFor = inst.id;
  const count = (k) => list.filter((x) => x.kind === k).length;
  const kinds = RES_KINDS.filter(([k]) => k !== 'datapack' || count(k) > 0);
  const saves = count('save');
  const files = list.filter((x) => x.kind !== 'save');
  const on = files.filter((x) => x.enabled).length;
  const rows = list.filter((x) => x.kind === S.resFilter);
  const kindName = Object.fromEntries(RES_KINDS);
  tab.innerHTML = '<div class="res-kinds">' + kinds.map(([k, n]) => '<button class="src-card' + (k === S.resFilter ? ' on' : '') + '" data-kind="' + k + '"><b>' +
    esc(n) + '</b><span class="hint">' + count(k) + '</span></button>').join('') + '</div>' +
    '<div class="btn-row"><span class="hint">打开目录</span>' + RES_DIRS.map(([d, n]) => '<button class="btn ghost small" data-dir="' + d + '">' + esc(n) + '</button>').join('') + '</div>' +
    '<div class="res-sum"><span>共 ' + list.length + ' 项（' + on + ' 启用 / ' + (files.length - on) + ' 停用 / ' + saves + ' 存档）</span>' +
    '<button class="btn ghost small" data-act="install">去资源页安装</button></div>' +
    (rows.length ? '<table class="speed-table res-table"><tr><th>状态</th><th>类型</th><th>名称</th><th>版本</th><th>大小</th><th></th></tr>' + rows.map((x, i) => {
      const save = x.kind === 'save';
      return '<tr><td><span class="chip' + (save || x.enabled ? ' green' : '') + '">' + (save ? '目录' : x.enabled ? '已启用' : '已停用') + '</span></td><td>' +
        esc(kindName[x.kind] || x.kind) + '</td><td title="' + esc(x.file) + '">' + esc(x.title || x.name) + '</td><td>' + esc(x.version || '—') + '</td><td>' +
        esc(fmtSize(x.size)) + '</td><td>' + (save ? '' : '<button class="btn ghost small" data-toggle="' + i + '" title="' + (x.enabled ? '已启用，点击停用' : '已停用，点击启用') + '">' +
        (x.enabled ? '停用' : '启用') + '</button><button class="btn ghost small" data-replace="' + i + '">替换版本</button>') +
        '<button class="btn ghost small" data-del="' + i + '">删除</button></td></tr>';
    }).join('') + '</table>'
      : '<div class="empty-tab"><div>这个类型下还没有内容</div><div class="hint">到「资源」页搜索并安装到本实例</div></div>');
  $$('[data-kind]', tab).forEach((b) => { b.onclick = () => { S.resFilter = b.dataset.kind; renderInstResources(inst, tab); }; });
  $$('[data-dir]', tab).forEach((b) => { b.onclick = () => openInstDir(inst, b.dataset.dir); });
  $('[data-act=install]', tab).onclick = () => openMarketFor(inst.id);
  const act = async (path, file) => {
    try {
      await api('/instances/' + encodeURIComponent(inst.id) + '/resources/' + path, { method: 'POST', body: { file } });
      renderInstDetail();
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  $$('[data-toggle]', tab).forEach((b) => { b.onclick = () => act('toggle', rows[Number(b.dataset.toggle)].file); });
  $$('[data-replace]', tab).forEach((b) => { b.onclick = () => replaceResourceDialog(inst, rows[Number(b.dataset.replace)].file); });
  $$('[data-del]', tab).forEach((b) => {
    b.onclick = () => {
      const x = rows[Number(b.dataset.del)];
      const q = (x.kind === 'save' ? '删除存档 ' : '删除 ') + x.file + '？（会移到 VELMORA/backup/trash 备份）';
      if (window.confirm(q)) act('delete', x.file);
    };
  });
}

// ---------------------------------------------------------------- replacing and updating resources

const VTYPE = { release: '正式', beta: '测试', alpha: '预览', snapshot: '快照' };

function vtypeBadge(type) {
  const t = Object.prototype.hasOwnProperty.call(VTYPE, type) ? type : 'release';
  return '<span class="vtype ' + t + '">' + VTYPE[t] + '</span>';
}

// Cut by characters, not UTF-16 units, so that no emoji is split in half.
function cutText(text, n) {
  const chars = Array.from(String(text || ''));
  return chars.length > n ? chars.slice(0, n).join('') : chars.join('');
}

// The name a resource file goes by on Modrinth, as far as its file name tells.
function replaceTerm(file) {
  return String(file || '').replace(/\.disabled$/, '').replace(/\.(jar|zip)$/i, '');
}

function instResPath(id, action) {
  return '/instances/' + encodeURIComponent(id) + '/resources/' + action;
}

// One version row of the version lists: badge, name, file line, game versions, loaders.
function versionRowHTML(v, attrs, extra, tipCount) {
  const gv = sortGameVers(v.gameVersions);
  const loaders = dlList(v.loaders);
  return '<div class="ver-row"' + (attrs || '') + '><div class="ver-main"><div class="ver-name">' + vtypeBadge(v.type) + '<b data-no-i18n>' + esc(v.name || v.versionNumber) +
    '</b>' + (extra || '') + '</div><div class="hint" data-no-i18n>' + esc([v.fileName, fmtSize(v.fileSize), String(v.date || '').slice(0, 10)].join(' · ')) + '</div>' +
    '<div class="hint ver-games" title="' + esc(gv.slice(0, tipCount || gv.length).join('、')) + '" data-no-i18n>' + esc(fmtGameVers(gv, 5)) + '</div></div>' +
    '<span class="chip" data-no-i18n>' + esc(loaders.length ? loaders.join('/') : '—') + '</span></div>';
}

async function replaceResourceDialog(inst, file) {
  const body = openModal('替换资源版本', '<p class="hint">正在查找这个资源在 Modrinth 上适配 ' + esc(inst.gameVersion) + ' 的版本…</p>',
    '<button class="btn ghost" data-act="no">取消</button>', true);
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  const q = new URLSearchParams({ query: replaceTerm(file), type: 'mod', loader: inst.loader || '', gameVer: inst.gameVersion || '', limit: '8' });
  let r;
  try {
    r = await api('/resources/search?' + q.toString());
  } catch (e) {
    if (modalAlive(body)) body.innerHTML = '<p class="err-text">查询失败：' + esc(e.message) + '</p>';
    return;
  }
  if (!modalAlive(body)) return;
  const hits = dlList(r.hits);
  if (!hits.length) {
    body.innerHTML = '<p>没找到同名资源，可以换个关键词到「资源」页搜索。</p>';
    return;
  }
  body.innerHTML = '<p>当前文件：<b class="mono">' + esc(file) + '</b></p><div class="pick-list">' + hits.map((h, i) => '<div class="pick-row" data-hit="' + i + '">' +
    '<img class="res-ico" src="' + esc(h.icon_url || '') + '" alt=""><div class="pick-info"><b data-no-i18n>' + esc(h.title) + '</b><div class="hint" data-no-i18n>' +
    esc(cutText(h.description, 70)) + '</div></div><span class="hint">' + esc(fmtNum(h.downloads)) + ' 下载</span></div>').join('') + '</div>';
  $$('.res-ico', body).forEach((img) => { img.onerror = () => { img.style.visibility = 'hidden'; }; });
  $$('[data-hit]', body).forEach((el) => { el.onclick = () => pickVersionForReplace(inst, file, hits[Number(el.dataset.hit)]); });
}

async function pickVersionForReplace(inst, file, hit) {
  const body = openModal('选择要替换成的版本', '<p class="hint">加载中…</p>', '<button class="btn ghost" data-act="no">取消</button>', true);
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  const project = hit.project_id || hit.slug || '';
  let list;
  let note = '';
  try {
    let r = await api('/resources/versions?' + new URLSearchParams({ project, instance: inst.id }).toString());
    if (!modalAlive(body)) return;
    list = dlList(r.versions);
    if (!list.length) {
      r = await api('/resources/versions?' + new URLSearchParams({ project, all: '1' }).toString());
      if (!modalAlive(body)) return;
      list = dlList(r.versions);
      note = '<p class="note">没有适配 ' + esc(inst.gameVersion) + ' 的版本，下面列出全部版本（含测试版 / 快照）。</p>';
    }
  } catch (e) {
    if (modalAlive(body)) body.innerHTML = '<p class="err-text">' + esc(e.message) + '</p>';
    return;
  }
  if (!list.length) {
    body.innerHTML = '<p>这个资源还没有任何可下载的版本。</p>';
    return;
  }
  const shown = list.slice(0, 120);
  body.innerHTML = note + '<div class="ver-list">' + shown.map((v, i) => versionRowHTML(v, ' data-ver="' + i + '"')).join('') + '</div>';
  let busy = false;
  $$('[data-ver]', body).forEach((el) => {
    el.onclick = async () => {
      if (busy) return;
      busy = true;
      el.classList.add('dim');
      try {
        await api(instResPath(inst.id, 'replace-modrinth'), { method: 'POST', body: { file, versionID: shown[Number(el.dataset.ver)].id } });
        if (modalAlive(body)) closeModal();
        toast('已替换', 'ok');
        renderInstDetail();
      } catch (e) {
        el.classList.remove('dim');
        toast(e.message, 'err');
      } finally {
        busy = false;
      }
    };
  });
}

async function checkUpdates(id) {
  const body = openModal('检测资源更新', '<p class="hint">正在比对 Modrinth 上的最新版本…</p>', '<button class="btn ghost" data-act="close">关闭</button>', true);
  $('#modalFoot [data-act=close]').onclick = () => closeModal();
  let r;
  try {
    r = await api(instResPath(id, 'check-updates'), { method: 'POST' });
  } catch (e) {
    if (modalAlive(body)) body.innerHTML = '<p class="err-text">' + esc(e.message) + '</p>';
    return;
  }
  if (!modalAlive(body)) return;
  const ups = dlList(r.updates);
  if (!ups.length) {
    body.innerHTML = '<p>所有资源都是最新的（或无法在 Modrinth 上匹配）。</p>';
    return;
  }
  body.innerHTML = '<div class="pick-list">' + ups.map((u, i) => '<div class="upd-row"><div class="pick-info"><b data-no-i18n>' + esc(u.name || u.file) + '</b><div class="hint">' +
    (u.oldVersion ? '<span data-no-i18n>' + esc(u.oldVersion) + '</span>' : '未知') + ' → <span data-no-i18n>' + esc(u.newVersion) + '</span></div></div>' +
    '<button class="btn small" data-up="' + i + '">更新</button></div>').join('') + '</div>';
  $$('[data-up]', body).forEach((b) => {
    b.onclick = async () => {
      const u = ups[Number(b.dataset.up)];
      b.disabled = true;
      try {
        await api(instResPath(id, 'replace-modrinth'), { method: 'POST', body: { file: u.file, versionID: u.versionID } });
        b.textContent = '已更新';
        toast('已更新', 'ok');
      } catch (e) {
        b.disabled = false;
        toast(e.message, 'err');
      }
    };
  });
}

const SWITCH_LOADERS = [['vanilla', '原版'], ['fabric', 'Fabric'], ['quilt', 'Quilt'], ['forge', 'Forge'], ['neoforge', 'NeoForge']];

function loaderText(loader, ver) {
  const name = loader ? LOADER_NAME[loader] || loader : '原版';
  return name + (ver ? ' ' + ver : '');
}

function accKindName(kind) {
  return { microsoft: '微软', thirdparty: '第三方', offline: '离线' }[kind] ?? kind;
}

function instSettings(inst) {
  const cfg = cfgOf();
  const g = isPlainObject(cfg.game) ? cfg.game : {};
  const accs = dlList(cfg.accounts);
  const cur = accs.find((a) => a.id === cfg.currentAccount);
  let accOpts = '<option value="">跟随当前账号' + (cur ? '（' + esc(cur.name) + '）' : '') + '</option>' +
    accs.map((a) => '<option value="' + esc(a.id) + '"' + (a.id === inst.accountID ? ' selected' : '') + '>' + esc(a.name) +
      (a.kind ? ' · ' + esc(accKindName(a.kind)) : '') + '</option>').join('');
  if (inst.accountID && !accs.some((a) => a.id === inst.accountID)) accOpts += '<option value="' + esc(inst.accountID) + '" selected>（这个账号已被删除）</option>';
  const javas = dlList(S.boot && S.boot.java);
  const javaOpts = javas.length ? javas.map((j) => '<option value="' + esc(j.path) + '"' + (j.path === inst.javaPath ? ' selected' : '') + '>Java ' + esc(j.major) +
    ' · ' + esc(j.vendor) + ' · ' + esc(j.home) + '</option>').join('') : '<option value="">（没有检测到 Java）</option>';
  const custom = inst.javaMode === 'custom';
  return '<div class="is-form">' +
    row('实例名称', '显示在列表与首页', '<input class="field grow" id="isName" value="' + esc(inst.name) + '">') +
    iconRow(inst) +
    row('加载器', '切换会重新安装版本文件', '<span class="chip">' + esc(loaderText(inst.loader, inst.loaderVersion)) + '</span><button class="btn ghost small" id="isSwitch">切换加载器</button>') +
    row('启动账号', '可以给每个实例单独指定账号', '<select class="field" id="isAcc">' + accOpts + '</select>') +
    row('首选 Java', '自动=按游戏版本挑', '<select class="field" id="isJavaMode"><option value="auto"' + (custom ? '' : ' selected') + '>自动选择</option><option value="custom"' +
      (custom ? ' selected' : '') + '>手动指定</option></select><select class="field" id="isJava"' + (custom ? '' : ' disabled') + '>' + javaOpts + '</select>') +
    row('内存', '0 表示使用全局设置', '<input class="field num" type="number" min="0" step="512" id="isMem" value="' + esc(inst.memoryMB || 0) + '"><span class="hint">MB（全局 ' +
      esc(g.memoryMB || 4096) + '）</span>') +
    row('JVM 参数', '留空用全局', '<input class="field grow" id="isJvm" value="' + esc(inst.jvmArgs || '') + '" placeholder="' + esc(g.jvmArgs || '') + '" data-no-i18n>') +
    row('窗口分辨率', '0 表示用全局', '<input class="field num" type="number" id="isW" value="' + esc(inst.width || 0) + '"><span>×</span><input class="field num" type="number" id="isH" value="' +
      esc(inst.height || 0) + '">') +
    row('附加启动参数', '直接追加到命令行', '<input class="field grow" id="isExtra" value="' + esc(inst.extraArgs || '') + '" data-no-i18n>') +
    '<div class="btn-row"><button class="btn" id="isSave">保存实例设置</button></div></div>';
}

// The icon row of the settings tabs: a built-in icon or an own picture.
function iconRow(inst) {
  return row('实例图标', '内置图标或自定义图片', '<img class="inst-ico" id="isIconPrev" src="' + esc(iconURL(inst.icon)) + '" alt=""><button class="btn ghost small" id="isIcon">选择图标</button>' +
    '<label class="btn ghost small">自定义图片<input type="file" accept="image/*" id="isIconFile" hidden></label>');
}

// Binds the icon row; the returned function gives the icon chosen so far. An
// own picture is cut to its centred square and held as a 64×64 PNG.
function bindIconRow(inst, tab) {
  let icon = inst.icon;
  const prev = $('#isIconPrev', tab);
  prev.onerror = () => { prev.onerror = null; prev.src = iconURL(''); };
  $('#isIcon', tab).onclick = () => pickIconDialog(icon, (n) => { icon = n; prev.src = iconURL(n); });
  $('#isIconFile', tab).onchange = (ev) => {
    const f = ev.target.files && ev.target.files[0];
    if (!f) return;
    const rd = new FileReader();
    rd.onload = () => {
      const img = new Image();
      img.onload = () => {
        const side = Math.min(img.width, img.height);
        const c = document.createElement('canvas');
        c.width = 64; c.height = 64;
        c.getContext('2d').drawImage(img, (img.width - side) / 2, (img.height - side) / 2, side, side, 0, 0, 64, 64);
        icon = c.toDataURL('image/png');
        prev.src = icon;
        toast('已选择本地图片，记得点保存', 'ok');
      };
      img.onerror = () => toast('这个文件不是有效图片', 'err');
      img.src = rd.result;
    };
    rd.readAsDataURL(f);
  };
  return () => icon;
}

function bindInstSettings(inst, tab) {
  const icon = bindIconRow(inst, tab);
  $('#isJavaMode', tab).onchange = () => { $('#isJava', tab).disabled = $('#isJavaMode', tab).value !== 'custom'; };
  $('#isSwitch', tab).onclick = () => switchLoaderDialog(inst);
  const num = (id) => Number($(id, tab).value) || 0;
  $('#isSave', tab).onclick = () => patchInstance(inst.id, {
    name: $('#isName', tab).value.trim() || inst.name,
    icon: icon(),
    javaMode: $('#isJavaMode', tab).value,
    javaPath: $('#isJava', tab).value,
    memoryMB: num('#isMem'),
    width: num('#isW'),
    height: num('#isH'),
    jvmArgs: $('#isJvm', tab).value.trim(),
    extraArgs: $('#isExtra', tab).value.trim(),
    accountID: $('#isAcc', tab).value,
  });
}

function switchLoaderDialog(inst) {
  const curLoader = inst.loader || 'vanilla';
  const curText = loaderText(inst.loader, inst.loaderVersion);
  const body = openModal('切换加载器', '<div class="ni-form"><label>当前<b>' + esc(curText) + '</b></label>' +
    '<label>新加载器<select class="field" id="slLoader">' + SWITCH_LOADERS.map(([k, n]) => '<option value="' + k + '"' + (k === curLoader ? ' selected' : '') + '>' +
      esc(n) + '</option>').join('') + '</select></label>' +
    '<label>加载器版本<select class="field" id="slVer"></select><span class="hint" id="slHint"></span></label>' +
    '<p class="tip">切换只替换版本 JSON / 客户端 jar；存档、配置、材质包都保留。模组在下一步选择「禁用」或「清空」。</p></div>',
  '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="next">下一步</button>');
  let seq = 0;
  const load = async () => {
    const my = ++seq;
    const loader = $('#slLoader', body).value;
    const sel = $('#slVer', body);
    const hint = $('#slHint', body);
    if (loader === 'vanilla') {
      sel.innerHTML = '<option value="">不需要版本</option>';
      sel.disabled = true;
      hint.textContent = '原版没有加载器版本';
      return;
    }
    sel.innerHTML = '<option value="">加载中…</option>';
    sel.disabled = true;
    try {
      const r = await api('/loaders?game=' + encodeURIComponent(inst.gameVersion) + '&loader=' + encodeURIComponent(loader));
      if (my !== seq || !modalAlive(body)) return;
      const list = dlList(r.versions).map(String);
      sel.innerHTML = '<option value="">最新（推荐）</option>' + list.map((v) => '<option value="' + esc(v) + '">' + esc(v) + '</option>').join('');
      if (loader === curLoader && inst.loaderVersion) sel.value = inst.loaderVersion;
      sel.disabled = false;
      hint.textContent = list.length ? '共 ' + list.length + ' 个版本' : '没有取到版本列表，将使用最新';
    } catch (e) {
      if (my !== seq || !modalAlive(body)) return;
      sel.innerHTML = '<option value="">最新（推荐）</option>';
      sel.disabled = false;
      hint.textContent = e.message;
    }
  };
  $('#slLoader', body).onchange = load;
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  $('#modalFoot [data-act=next]').onclick = () => {
    const loader = $('#slLoader', body).value;
    const ver = $('#slVer', body).disabled && loader === 'vanilla' ? '' : $('#slVer', body).value;
    if (loader === curLoader && (loader === 'vanilla' || (ver && ver === inst.loaderVersion))) {
      toast('当前已经是这个加载器版本', 'err');
      return;
    }
    switchLoaderModsDialog(inst, curText, loaderText(loader === 'vanilla' ? '' : loader, ver), loader, ver);
  };
  load();
}

function switchLoaderModsDialog(inst, curText, target, loader, ver) {
  openModal('切换加载器：处理现有模组', '<p>实例将从 ' + esc(curText) + ' 切换到 ' + esc(target) + '。</p><p>不同加载器的模组通常不能通用，请选择现有模组的处理方式：</p>' +
    '<div class="facts"><div><span>禁用模组</span><b>保留文件，改名为 .disabled</b></div><div><span>清空模组</span><b>移到回收站，之后能找回</b></div></div>',
  '<button class="btn ghost" data-act="back">返回</button><button class="btn" data-act="disable">禁用模组并切换</button><button class="btn danger" data-act="clear">清空模组并切换</button>', true);
  $('#modalFoot [data-act=back]').onclick = () => switchLoaderDialog(inst);
  $('#modalFoot [data-act=disable]').onclick = () => doSwitchLoader(inst, loader, ver, 'disable');
  $('#modalFoot [data-act=clear]').onclick = () => doSwitchLoader(inst, loader, ver, 'clear');
}

async function doSwitchLoader(inst, loader, ver, mods) {
  const name = loaderText(loader === 'vanilla' ? '' : loader, '');
  const pm = progressModal('正在切换为 ' + name);
  try {
    const r = await api('/instances/' + encodeURIComponent(inst.id) + '/switch-loader', { method: 'POST', body: { loader, loaderVersion: ver || '', mods } });
    await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    await refresh();
    S.inst = inst.id;
    S.instTab = 'settings';
    renderInstList();
    renderInstDetail();
    toast('已切换为 ' + name + '，模组已' + (mods === 'clear' ? '清空（在回收站）' : '禁用'), 'ok');
  } catch (e) {
    pm.close();
    try { await refresh(); } catch { /* the error below says enough */ }
    toast(e.message, 'err');
  }
}

// Game-version ordering shared with the resource pages.
function isSnapshotVer(v) {
  const s = String(v || '').toLowerCase();
  return /^\d{2}w\d{2}[a-z]$/.test(s) || s.includes('snapshot') || /-(pre|rc)(\d|-|$)/.test(s) || /-w\d{2}/.test(s) || /-(beta|alpha)(\d|-)/.test(s);
}

function mcVerKey(v) {
  const s = String(v || '');
  let m = /^(\d+)\.(\d+)(?:\.(\d+))?/.exec(s);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3] || 0), 2];
  m = /^(\d{2})w(\d{2})[a-z]?/.exec(s);
  if (m) return [Number(m[1]), 0, Number(m[2]), 1];
  return [0, 0, 0, 0];
}

function mcVerCmpDesc(x, y) {
  const a = mcVerKey(x);
  const b = mcVerKey(y);
  for (let i = 0; i < 4; i++) if (a[i] !== b[i]) return b[i] - a[i];
  return 0;
}

function sortGameVers(list) { return dlList(list).filter((v) => v).slice().sort(mcVerCmpDesc); }

function fmtGameVers(list, n) {
  const all = sortGameVers(list);
  if (!all.length) return '—';
  const k = n || 4;
  return all.slice(0, k).join(' / ') + (all.length > k ? ' …共 ' + all.length : '');
}

// ---------------------------------------------------------------- resource market

const RES_MARKET_KINDS = [
  { kind: 'mod', tab: '模组', ph: '搜索模组（英文关键词，如 sodium）', desc: '加玩法加物品，需要 Fabric / Forge', loaders: 'mod' },
  { kind: 'shader', tab: '光影', ph: '搜索光影（如 complementary）', desc: '换光照与水面，配 Iris / OptiFine', loaders: 'shader' },
  { kind: 'resourcepack', tab: '材质包', ph: '搜索材质包（如 faithful）', desc: '换贴图与音效，原版就能用', loaders: '' },
  { kind: 'modpack', tab: '整合包', ph: '搜索整合包（如 better mc）', desc: '别人配好的一整套玩法', loaders: '' },
  { kind: 'datapack', tab: '数据包', ph: '搜索数据包（如 terralith）', desc: '只改玩法数据，不用装模组', loaders: '' },
];
const MOD_LOADERS = [['all', '全部加载器'], ['fabric', 'Fabric'], ['forge', 'Forge'], ['neoforge', 'NeoForge'], ['quilt', 'Quilt']];
const SHADER_LOADERS = [['all', '全部光影加载器'], ['iris', 'Iris'], ['optifine', 'Optifine'], ['canvas', 'Canvas']];
// Category names Modrinth uses for loaders; every other category is a topic.
const LOADER_CATS = new Set(['fabric', 'forge', 'neoforge', 'quilt', 'iris', 'optifine', 'canvas', 'vanilla', 'minecraft', 'liteloader', 'rift',
  'modloader', 'bukkit', 'spigot', 'paper', 'purpur', 'folia', 'sponge', 'velocity', 'bungeecord', 'waterfall', 'datapack']);

function resKind() { return RES_MARKET_KINDS.find((k) => k.kind === S.res.type) || RES_MARKET_KINDS[0]; }

function kindForProject(type, fallback) {
  return { mod: 'mod', shader: 'shaderpack', resourcepack: 'resourcepack', datapack: 'datapack' }[type] || fallback || '';
}

function loaderDisplay(l) {
  if (LOADER_NAME[l]) return LOADER_NAME[l];
  const s = String(l || '');
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

function javaInstances() { return dlList(S.boot && S.boot.instances).filter((i) => i.edition !== 'bedrock'); }

// Shows a value in a choice, adding an entry for it when the list lacks one
// (an instance's game version need not be among the releases listed).
function showChoice(sel, value) {
  if (!sel) return;
  if (!Array.from(sel.options).some((o) => o.value === value)) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = value;
    sel.appendChild(o);
  }
  sel.value = value;
}

function fillResGameVers() {
  const sel = $('#resGameVer');
  if (!sel) return;
  const rel = dlList(S.versions).filter((v) => v.type === 'release').slice(0, 40);
  sel.innerHTML = '<option value="all">全部游戏版本</option>' + rel.map((v) => '<option value="' + esc(v.id) + '">' + esc(v.id) + '</option>').join('');
  showChoice(sel, S.res.gameVer || 'all');
}

function fillInstanceSelects() {
  const sel = $('#resInst');
  if (!sel) return;
  sel.innerHTML = '<option value="">安装到实例…</option>' + javaInstances().map((i) => '<option value="' + esc(i.id) + '">' + esc(i.name) + '（' +
    esc(i.gameVersion) + '）</option>').join('');
  syncResInstSelect();
}

function syncResInstSelect() {
  const sel = $('#resInst');
  if (!sel) return;
  const want = S.res.inst || '';
  sel.value = want;
  // A target that is gone (deleted, or a Bedrock copy) is no target.
  if (sel.value !== want) { S.res.inst = ''; sel.value = ''; }
  const inst = S.res.inst ? instByID(S.res.inst) : null;
  const ld = $('#resLoader');
  const gv = $('#resGameVer');
  if (inst) {
    const game = inst.gameVersion || 'all';
    const loader = !inst.loader || inst.loader === 'vanilla' ? 'all' : inst.loader;
    if (S.res.type === 'mod') { S.res.gameVer = game; S.res.loader = loader; } else if (S.res.type === 'shader') { S.res.gameVer = 'all'; S.res.loader = 'all'; } else {
      S.res.gameVer = game; S.res.loader = 'all';
    }
    showChoice(ld, S.res.loader);
    showChoice(gv, S.res.gameVer);
  }
  const lock = !!inst && S.res.type === 'mod';
  if (ld) ld.disabled = lock || ld.hidden;
  if (gv) gv.disabled = lock || gv.hidden;
}

function syncResKind() {
  const k = resKind();
  const q = $('#resQ');
  if (!q) return;
  q.placeholder = k.ph;
  const ld = $('#resLoader');
  const list = k.loaders === 'mod' ? MOD_LOADERS : k.loaders === 'shader' ? SHADER_LOADERS : null;
  if (list) {
    if (!list.some(([v]) => v === S.res.loader)) S.res.loader = 'all';
    ld.innerHTML = list.map(([v, n]) => '<option value="' + v + '">' + esc(n) + '</option>').join('');
    ld.value = S.res.loader;
    ld.hidden = false;
    ld.disabled = false;
  } else {
    S.res.loader = 'all';
    ld.innerHTML = '<option value="all">该类型不分加载器</option>';
    ld.hidden = true;
    ld.disabled = true;
  }
  const gv = $('#resGameVer');
  if (k.kind === 'shader') {
    S.res.gameVer = 'all';
    gv.value = 'all';
    gv.hidden = true;
    gv.disabled = true;
  } else {
    gv.hidden = false;
    gv.disabled = !!S.res.inst && k.kind === 'mod';
    showChoice(gv, S.res.gameVer || 'all');
  }
  $$('#resTypes [data-type]').forEach((b) => b.classList.toggle('on', b.dataset.type === k.kind));
  if (S.page === 'resources') $('#pageSub').textContent = k.desc;
}

// The "游戏版本" line of a card: the newest release and the newest snapshot.
function hitGameLine(versions) {
  const all = sortGameVers(versions);
  const rel = all.find((v) => !isSnapshotVer(v));
  const snap = all.find((v) => isSnapshotVer(v));
  const parts = [];
  if (rel) parts.push('正式 ' + rel);
  if (snap) parts.push('快照 ' + snap);
  const text = parts.join(' · ') || all[0] || '—';
  const tip = all.length ? '共 ' + all.length + ' 个版本：' + all.slice(0, 24).join('、') + (all.length > 24 ? ' …' : '') : '';
  return { text, tip };
}

function resCardHTML(h, i, modpack) {
  const cats = dlList(h.categories);
  const loaders = cats.filter((c) => LOADER_CATS.has(c)).map(loaderDisplay);
  const topics = cats.filter((c) => !LOADER_CATS.has(c)).slice(0, 2);
  const games = hitGameLine(h.versions);
  return '<div class="res-card" data-card="' + i + '"><div class="res-card-head"><img class="res-ico" src="' + esc(h.icon_url || '') + '" alt=""><div class="pick-info">' +
    '<b class="res-title" data-no-i18n>' + esc(h.title) + '</b><div class="hint">' + (h.author ? 'by <span data-no-i18n>' + esc(h.author) + '</span>' : '未知作者') + '</div></div></div>' +
    '<p class="res-desc" title="' + esc(h.description) + '" data-no-i18n>' + esc(h.description) + '</p><div class="res-meta">' +
    '<div><span>加载器</span><b data-no-i18n>' + esc(loaders.length ? loaders.join(' / ') : '—') + '</b></div>' +
    '<div><span>游戏版本</span><b title="' + esc(games.tip) + '">' + esc(games.text) + '</b></div>' +
    '<div><span>分类</span><b data-no-i18n>' + esc(topics.length ? topics.join(' / ') : '—') + '</b></div></div>' +
    '<div class="res-card-foot"><span class="hint">↓ ' + esc(fmtNum(h.downloads)) + '</span><button class="btn small" data-inst="' + i + '">' +
    (modpack ? '创建实例' : '安装') + '</button></div></div>';
}

let resSearchSeq = 0;

async function searchResources() {
  const grid = $('#resGrid');
  if (!grid) return;
  const seq = ++resSearchSeq;
  const R = S.res;
  grid.innerHTML = '<div class="empty-tab">正在搜索…</div>';
  const q = new URLSearchParams({
    query: R.q, type: R.type, loader: R.loader, gameVer: R.gameVer, sort: R.sort, offset: String((R.page - 1) * R.size), limit: String(R.size),
  });
  const modpack = R.type === 'modpack';
  let r;
  try {
    r = await api('/resources/search?' + q.toString());
  } catch (e) {
    if (seq === resSearchSeq) grid.innerHTML = '<div class="empty-tab err-text">' + esc(e.message) + '</div>';
    return;
  }
  if (seq !== resSearchSeq) return;
  R.total = Number(r.total) || 0;
  $('#resNote').hidden = !r.needTranslate;
  $('#resCount').textContent = '共 ' + R.total + ' 个结果' + (r.translated ? ' · 已翻译为「' + r.translated + '」' : '');
  const hits = dlList(r.hits);
  if (!hits.length) {
    grid.innerHTML = r.needTranslate
      ? '<div class="empty-tab"><div>中文搜索需要 AI 接口</div><div class="hint">' + esc(r.message) + '</div></div>'
      : '<div class="empty-tab"><div>没有找到资源</div><div class="hint">换个关键词，或放宽加载器/版本筛选</div></div>';
  } else {
    grid.innerHTML = hits.map((h, i) => resCardHTML(h, i, modpack)).join('');
    $$('.res-ico', grid).forEach((img) => { img.onerror = () => { img.style.visibility = 'hidden'; }; });
    $$('[data-card]', grid).forEach((card) => {
      const h = hits[Number(card.dataset.card)];
      card.onclick = (ev) => { if (!ev.target.closest('button')) resourceDetail(h.project_id); };
      $('[data-inst]', card).onclick = () => {
        if (modpack) installModpack(h.project_id, h.title, h.icon_url);
        else installResource(h.project_id, '', h.title);
      };
    });
  }
  renderResPager();
}

function renderResPager() {
  const box = $('#resPager');
  if (!box) return;
  const R = S.res;
  const pages = Math.max(1, Math.ceil(R.total / R.size));
  const P = Math.min(Math.max(1, R.page), pages);
  const start = Math.max(1, P - 2);
  const end = Math.min(pages, start + 4);
  let html = '<span class="hint">第 ' + P + ' / ' + pages + ' 页</span><button class="btn ghost small" data-page="' + (P - 1) + '"' + (P <= 1 ? ' disabled' : '') + '>‹</button>';
  for (let i = start; i <= end; i++) html += '<button class="btn small' + (i === P ? ' on' : ' ghost') + '" data-page="' + i + '">' + i + '</button>';
  html += '<button class="btn ghost small" data-page="' + (P + 1) + '"' + (P >= pages ? ' disabled' : '') + '>›</button>';
  box.innerHTML = html;
  $$('[data-page]', box).forEach((b) => {
    b.onclick = () => {
      const n = Number(b.dataset.page);
      if (n < 1 || n > pages) return;
      R.page = n;
      searchResources();
      $('#content').scrollTop = 0;
    };
  });
}

// A question over the open dialog; closing it answers false.
function subConfirm(title, html, okText, cancelText) {
  const body = openSubModal(title, html, '<button class="btn ghost" data-act="no">' + esc(cancelText || '取消') + '</button><button class="btn" data-act="yes">' +
    esc(okText || '确认') + '</button>');
  $('#subFoot [data-act=no]').onclick = () => closeSubModal(false);
  $('#subFoot [data-act=yes]').onclick = () => closeSubModal(true);
  return body.done;
}

function confirmVersionFit(v, inst, project) {
  if (!v || !inst) return Promise.resolve(true);
  const type = project && project.project_type;
  if (type === 'shader') return Promise.resolve(true);
  const universal = type === 'resourcepack';
  const gv = dlList(v.gameVersions);
  const ld = dlList(v.loaders);
  const loader = inst.loader || 'vanilla';
  const gameFit = !gv.length || gv.includes(inst.gameVersion);
  const loaderFit = universal || loader === 'vanilla' || !ld.length || ld.includes(loader);
  if (gameFit && loaderFit) return Promise.resolve(true);
  const why = [];
  if (!gameFit) why.push('标注支持 <b>' + esc(fmtGameVers(gv, 8)) + '</b>，你的实例是 <b>' + esc(inst.gameVersion) + '</b>');
  if (!loaderFit) why.push('标注加载器 <b>' + esc(ld.join(' / ')) + '</b>，你的实例是 <b>' + esc(loader) + '</b>');
  return subConfirm(universal ? '版本对不上（通常不影响）' : '版本不匹配',
    '<p>这个版本 ' + why.join('；') + '</p><p>' + (universal ? '光影包 / 材质包基本不分游戏版本，装进 shaderpacks、resourcepacks 后一般都能直接用，要继续装吗？'
      : '模组和游戏版本 / 加载器不对应，启动时大概率会报错，仍然要装吗？') + '</p><p class="hint">文件：<span class="mono">' + esc(v.fileName) + '</span></p>', '仍然安装', '取消');
}

function pickInstallInstance(title, kind) {
  const list = javaInstances();
  if (!list.length) {
    toast('还没有版本实例，先新建一个', 'err');
    go('versions');
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    let settled = false;
    const done = (v) => { if (!settled) { settled = true; resolve(v); } };
    const body = openModal('选择安装到哪个实例', '<p>「' + esc(title || '这个资源') + '」还没有指定实例，选一个装进去（也可以之后在顶部先选实例）。</p><div class="pick-list">' +
      list.map((i) => '<div class="pick-row" data-pick="' + esc(i.id) + '"><img class="inst-ico" src="' + esc(iconURL(i.icon)) + '" alt=""><div class="pick-info">' + nameHTML(i.name) +
        '<div class="hint">' + esc([i.gameVersion, LOADER_NAME[i.loader] || i.loader || '原版'].join(' · ')) + '</div></div><span class="chip">' + esc(i.gameVersion) +
        '</span></div>').join('') + '</div>', '<button class="btn ghost" data-act="no">取消</button>');
    body.dataset.kind = kind || '';
    onModalClose(() => done(null));
    $('#modalFoot [data-act=no]').onclick = () => closeModal();
    $$('.inst-ico', body).forEach((img) => { img.onerror = () => { img.onerror = null; img.src = iconURL(''); }; });
    $$('[data-pick]', body).forEach((el) => { el.onclick = () => { done(instByID(el.dataset.pick) || null); closeModal(); }; });
  });
}

// After an install the instance page's resources tab shows the new file.
function redrawInstResources(id) {
  if (S.page === 'versions' && S.inst === id && S.instTab === 'resources') renderInstDetail();
}

async function installResource(projectID, versionID, title, forced, kind) {
  let inst = forced || null;
  if (!inst) {
    const choice = $('#resInst') ? $('#resInst').value : '';
    inst = (choice && instByID(choice)) || (S.res.inst && instByID(S.res.inst)) || null;
  }
  if (!inst) inst = await pickInstallInstance(title, kind);
  if (!inst) return;
  const k = kind || kindForProject(S.res.type, '');
  if (k === 'mod' && (!inst.loader || inst.loader === 'vanilla')) {
    toast('原版实例不能装模组，先给它装 Fabric / Forge', 'err');
    return;
  }
  if (k === 'shaderpack' && !(await shaderPrereqConfirm(inst))) return;
  const pm = progressModal('正在安装 ' + (title || '资源'));
  try {
    const r = await api('/resources/install', { method: 'POST', body: { projectID, versionID: versionID || '', instanceID: inst.id, kind: k } });
    await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    toast('已安装到 ' + (inst.name || inst.id), 'ok');
    await refresh();
    redrawInstResources(inst.id);
  } catch (e) {
    pm.close();
    toast(e.message, 'err');
  }
}

async function installModpack(projectID, title, icon) {
  const pm = progressModal('正在创建整合包实例「' + (title || '') + '」');
  try {
    const r = await api('/resources/install-modpack', { method: 'POST', body: { projectID, name: title || '', iconURL: icon || '' } });
    const rec = (await pollTask(r.task, (t) => pm.update(t))) || {};
    pm.close();
    await refresh();
    const failed = dlList(rec.failedFiles).map(String);
    if (!failed.length) toast('整合包「' + (rec.name || title) + '」已创建为独立实例', 'ok');
    if (rec.id) S.inst = rec.id;
    S.instTab = 'overview';
    go('versions');
    renderInstList();
    renderInstDetail();
    if (failed.length) modpackPartlyDialog(rec.name || title, failed, Number(rec.failedCount) || failed.length);
  } catch (e) {
    pm.close();
    toast(firstLineCut(e.message, 140, '创建失败'), 'err');
  }
}

// A pack whose listed files did not all arrive: the instance exists, but
// the player learns which files it lacks instead of a plain success.
function modpackPartlyDialog(name, files, count) {
  const shown = files.slice(0, 20);
  openModal('整合包有文件没装上',
    '<p>' + esc('整合包「' + name + '」已创建为独立实例，但有 ' + count + ' 个文件下载失败，实例里缺少它们：') + '</p>' +
    '<ul class="paths-list mono">' + shown.map((f) => '<li>' + esc(f) + '</li>').join('') + '</ul>' +
    (count > shown.length ? '<p class="hint">' + esc('……还有 ' + (count - shown.length) + ' 个') + '</p>' : '') +
    '<p class="hint">缺了这些文件游戏可能进不去。可以换个下载源后删除实例重新导入，或到「资源」页手动补装。</p>',
    '<button class="btn" data-act="ok">知道了</button>');
  $('#modalFoot [data-act=ok]').onclick = () => closeModal();
}

async function resourceDetail(id) {
  const body = openModal('资源详情', '<div class="hint">加载中…</div>', '', true);
  let r;
  try {
    r = await api('/resources/project/' + encodeURIComponent(id));
  } catch (e) {
    if (modalAlive(body)) body.innerHTML = '<p class="err-text">' + esc(e.message) + '</p>';
    return;
  }
  if (!modalAlive(body)) return;
  const p = r.project || {};
  const choice = $('#resInst') ? $('#resInst').value : '';
  const inst = choice ? instByID(choice) : null;
  const summary = r.translated || p.description || '';
  const installed = new Set();
  if (inst) {
    try {
      const lr = await api('/instances/' + encodeURIComponent(inst.id) + '/resources');
      for (const x of dlList(lr.resources)) {
        installed.add(x.file);
        if (String(x.file).endsWith('.disabled')) installed.add(String(x.file).slice(0, -'.disabled'.length));
      }
    } catch { /* no files known: nothing reads as installed */ }
    if (!modalAlive(body)) return;
  }
  const games = sortGameVers(p.game_versions);
  const lic = p.license && typeof p.license === 'object' ? p.license.id : p.license;
  const line = [p.slug, fmtNum(p.downloads) + ' 下载', lic].filter((x) => x).join(' · ');
  body.innerHTML = '<div class="rd-head"><img class="res-ico big" src="' + esc(p.icon_url || '') + '" alt=""><div class="pick-info"><h3 data-no-i18n>' + esc(p.title) + '</h3>' +
    '<div class="hint" data-no-i18n>' + esc(line) + '</div></div><button class="btn" id="rdInstall">安装</button></div>' +
    '<p class="rd-sum" data-no-i18n>' + esc(summary) + '</p>' + (r.translated && !r.translateEnabled ? '<p class="hint">（中文摘要来自 MCIM，原文为英文）</p>' : '') +
    '<div class="facts rd-facts"><div><span>类型</span><b data-no-i18n>' + esc(dlList(p.categories).join(' / ')) + '</b></div>' +
    '<div><span>加载器</span><b data-no-i18n>' + esc(dlList(p.loaders).length ? dlList(p.loaders).join(' / ') : '—') + '</b></div>' +
    '<div><span>支持版本</span><b title="' + esc(games.slice(0, 30).join('、')) + '" data-no-i18n>' + esc(fmtGameVers(games, 5)) + '</b></div>' +
    '<div><span>项目 ID</span><b class="mono">' + esc(p.id) + '</b></div></div>' +
    '<h4 class="rd-sec">选择版本</h4><div class="rd-verbar"><span class="hint">' +
    (inst ? '实例 ' + esc(inst.name) + ' · ' + esc(inst.gameVersion) : '未指定实例，可按游戏版本筛选') + '</span>' +
    '<select class="field" id="rdGame"><option value="">全部游戏版本</option>' + games.map((g) => '<option value="' + esc(g) + '">' + esc(g) + '</option>').join('') + '</select>' +
    (inst ? '<label class="check"><input type="checkbox" id="rdFit"><span>只看适配该实例</span></label>' : '') + '<span class="hint" id="rdCount"></span></div>' +
    '<div class="ver-list rd-vers" id="rdVers"></div><div class="rd-deps" id="rdDeps"></div>';
  $$('.res-ico', body).forEach((img) => { img.onerror = () => { img.style.visibility = 'hidden'; }; });
  const btn = $('#rdInstall', body);
  const kind = kindForProject(p.project_type, 'mod');
  let rows = [];
  let picked = null;
  let seq = 0;
  const isInstalled = (v) => !!v && !!v.fileName && installed.has(v.fileName);
  const pickChanged = () => {
    const again = isInstalled(picked);
    btn.textContent = again ? '重新安装' : '安装';
    btn.classList.toggle('ghost', again);
    btn.title = again ? '这个版本已经装进实例了，再点会覆盖' : '';
    $$('[data-ver]', body).forEach((el) => el.classList.toggle('on', !!picked && rows[Number(el.dataset.ver)] === picked));
    loadDeps(p.id, picked ? picked.id : '');
  };
  const load = async () => {
    const my = ++seq;
    const fit = !!inst && $('#rdFit', body).checked;
    const game = $('#rdGame', body).value;
    const q = new URLSearchParams({ project: p.id || id });
    if (fit) {
      q.set('gameVer', inst.gameVersion || 'all');
      q.set('loader', !inst.loader || inst.loader === 'vanilla' ? 'all' : inst.loader);
    } else if (game) {
      q.set('gameVer', game);
      q.set('loader', 'all');
    } else q.set('all', '1');
    const count = $('#rdCount', body);
    const box = $('#rdVers', body);
    count.textContent = '读取中…';
    box.innerHTML = '<div class="hint">正在读取版本列表…（版本多的项目需要几秒）</div>';
    let vr;
    try {
      vr = await api('/resources/versions?' + q.toString());
    } catch (e) {
      if (my !== seq || !modalAlive(body)) return;
      count.textContent = '';
      box.innerHTML = '<div class="err-text">' + esc(e.message) + '</div>';
      return;
    }
    if (my !== seq || !modalAlive(body)) return;
    rows = dlList(vr.versions);
    if (!rows.length) {
      count.textContent = '没有匹配的版本';
      box.innerHTML = '<div class="hint">没有匹配的版本' + (fit ? '，可以取消「只看适配该实例」查看全部' : '') + '</div>';
      picked = null;
      pickChanged();
      return;
    }
    const n = Number(vr.total) || rows.length;
    const rel = rows.filter((v) => !v.type || v.type === 'release').length;
    count.textContent = '共 ' + n + ' 个版本 · 正式 ' + rel + ' / 测试 ' + (n - rel) + (inst ? ' · 已装 ' + rows.filter(isInstalled).length : '');
    if (!picked || !rows.some((v) => v.id === picked.id)) picked = rows[0];
    else picked = rows.find((v) => v.id === picked.id);
    const shown = rows.slice(0, 200);
    box.innerHTML = shown.map((v, i) => versionRowHTML(v, ' data-ver="' + i + '"', isInstalled(v) ? '<span class="chip green">已安装</span>' : '', 30)).join('') +
      (rows.length > 200 ? '<div class="hint">仅列出最新 200 个版本（共 ' + rows.length + ' 个），可用上方筛选缩小范围</div>' : '');
    $$('[data-ver]', box).forEach((el) => {
      el.onclick = () => {
        const v = rows[Number(el.dataset.ver)];
        if (v === picked) return;
        picked = v;
        pickChanged();
      };
    });
    pickChanged();
  };
  $('#rdGame', body).onchange = load;
  if (inst) $('#rdFit', body).onchange = load;
  btn.onclick = async () => {
    if (p.project_type === 'modpack') { installModpack(p.id, p.title, p.icon_url); return; }
    const target = inst || (S.res.inst && instByID(S.res.inst)) || (await pickInstallInstance(p.title, kind));
    if (!target) return;
    if (!(await confirmVersionFit(picked, target, p))) return;
    installResource(p.id, picked ? picked.id : '', p.title, target, kind);
  };
  load();
}

let depsSeq = 0;

async function loadDeps(projectID, versionID) {
  const box = $('#modalBody #rdDeps');
  if (!box) return;
  const body = box.closest('.modal-content');
  const my = ++depsSeq;
  const instID = $('#resInst') ? $('#resInst').value : '';
  box.innerHTML = '<h4 class="rd-sec">前置模组 <span class="hint" id="rdDepHint">读取中…</span></h4>';
  const hint = $('#rdDepHint', box);
  let r;
  try {
    r = await api('/resources/deps?' + new URLSearchParams({ project: projectID, version: versionID || '', instance: instID }).toString());
  } catch (e) {
    if (my === depsSeq && modalAlive(body)) hint.textContent = e.message;
    return;
  }
  if (my !== depsSeq || !modalAlive(body)) return;
  const items = dlList(r.items);
  if (!items.length) { hint.textContent = '这个版本没有必须先装的前置'; return; }
  const missing = items.filter((x) => !x.installed).length;
  hint.textContent = (r.gameVer || '—') + (r.loader ? ' · ' + r.loader : '') + ' · 共 ' + items.length + ' 个，缺 ' + missing + ' 个';
  box.insertAdjacentHTML('beforeend', '<div class="pick-list">' + items.map((x, i) => '<label class="dep-row"><input type="checkbox" data-dep="' + i + '"' +
    (!x.installed && !x.err ? ' checked' : '') + (x.err ? ' disabled' : '') + '><img class="res-ico" src="' + esc(x.icon || '') + '" alt=""><div class="pick-info"><b data-no-i18n>' +
    esc(x.title || x.projectID) + '</b><div class="hint">' + esc([x.version, x.fileName, x.note, x.err].filter((s) => s).join(' · ')) + '</div></div><span class="chip' +
    (x.installed ? ' green' : '') + '">' + (x.installed ? '已安装' : '需要') + '</span></label>').join('') + '</div>' +
    '<div class="btn-row"><button class="btn ghost small" id="rdDepAll">全选缺失</button><button class="btn small" id="rdDepGo"></button></div>' +
    '<p class="hint">缺少前置时模组会直接报错退出，建议一起装好。</p>');
  $$('.res-ico', box).forEach((img) => { img.onerror = () => { img.style.visibility = 'hidden'; }; });
  const go2 = $('#rdDepGo', box);
  const boxes = $$('[data-dep]', box);
  const ticked = () => boxes.filter((c) => c.checked && !c.disabled);
  go2.textContent = '一起安装缺失的 ' + missing + ' 个';
  go2.disabled = missing === 0;
  const relabel = () => {
    const n = ticked().length;
    go2.textContent = n ? '一起安装选中的 ' + n + ' 个' : '没有勾选项';
    go2.disabled = n === 0;
  };
  boxes.forEach((c) => { c.onchange = relabel; });
  $('#rdDepAll', box).onclick = () => {
    boxes.forEach((c, i) => { if (!c.disabled && !items[i].installed) c.checked = true; });
    relabel();
  };
  go2.onclick = () => installDeps(ticked().map((c) => items[Number(c.dataset.dep)]));
}

async function installDeps(list) {
  const choice = $('#resInst') ? $('#resInst').value : '';
  const inst = choice ? instByID(choice) : null;
  if (!inst) { toast('请先在顶部选择要安装到的实例', 'err'); return; }
  const n = list.length;
  if (!n) return;
  const pm = progressModal('安装 ' + n + ' 个前置模组');
  const stage = (text) => { if (pm.alive()) $('.pm-stage', pm.body).textContent = text; };
  let done = 0;
  try {
    for (const x of list) {
      const name = x.title || x.projectID;
      stage('下载 ' + name + '（' + (done + 1) + '/' + n + '）');
      const r = await api('/resources/install', { method: 'POST', body: { projectID: x.projectID, versionID: x.versionID || '', instanceID: inst.id, kind: 'mod' } });
      await pollTask(r.task, (t) => pm.update({ ...t, stage: name + '：' + (t.stage || '下载中') }));
      done++;
    }
    stage('完成');
    await new Promise((res) => setTimeout(res, 320));
    pm.close();
    toast('已安装 ' + n + ' 个前置模组', 'ok');
    await refresh();
    redrawInstResources(inst.id);
  } catch (e) {
    pm.close();
    toast('装了 ' + done + '/' + n + ' 个：' + e.message, 'err');
  }
}

function bindMarket() {
  const page = $('#page-resources');
  if (!page || page.dataset.bound === '1') return;
  page.dataset.bound = '1';
  const R = S.res;
  const q = $('#resQ');
  let timer = null;
  q.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      R.q = q.value.trim();
      R.page = 1;
      searchResources();
    }, 420);
  });
  $$('#resTypes [data-type]').forEach((b) => {
    b.onclick = () => {
      if (b.dataset.type === R.type) return;
      clearTimeout(timer);
      R.qBy = R.qBy || {};
      R.qBy[R.type] = R.q;
      R.type = b.dataset.type;
      R.q = R.qBy[R.type] || '';
      q.value = R.q;
      R.page = 1;
      syncResKind();
      if (R.inst) syncResInstSelect();
      searchResources();
    };
  });
  $('#resReset').onclick = () => {
    clearTimeout(timer);
    Object.assign(R, { q: '', type: 'mod', loader: 'all', gameVer: 'all', page: 1, qBy: {} });
    q.value = '';
    $('#resGameVer').value = 'all';
    syncResKind();
    if (R.inst) syncResInstSelect();
    $('#resNote').hidden = true;
    searchResources();
  };
  $('#resNoteGo').onclick = () => { S.setTab = 'translate'; go('settings'); };
  const onPick = (sel, key) => {
    sel.onchange = () => { R[key] = sel.value; R.page = 1; searchResources(); };
  };
  onPick($('#resLoader'), 'loader');
  onPick($('#resGameVer'), 'gameVer');
  onPick($('#resSort'), 'sort');
  $('#resInst').onchange = () => {
    R.inst = $('#resInst').value;
    syncResInstSelect();
    R.page = 1;
    searchResources();
  };
  $$('#resSize [data-size]').forEach((b) => {
    b.onclick = () => {
      $$('#resSize [data-size]').forEach((x) => x.classList.toggle('on', x === b));
      R.size = Number(b.dataset.size);
      R.page = 1;
      searchResources();
    };
  });
  syncResKind();
}

// ---------------------------------------------------------------- shader prerequisites

// The shader mods that make a shader pack work, by the instance's loader.
function shaderPlan(loader) {
  const iris = [['iris shaders', 'Iris'], ['sodium', 'Sodium']];
  switch (loader) {
    case 'fabric': case 'quilt': return { label: 'Iris + Sodium', loader: 'fabric', mods: iris };
    case 'neoforge': return { label: 'Iris + Sodium', loader: 'neoforge', mods: iris };
    case 'forge': return { label: 'Oculus + Embeddium', loader: 'forge', mods: [['oculus', 'Oculus'], ['embeddium', 'Embeddium']] };
    default: return null;
  }
}

// Before a shader pack goes into an instance: answers whether its installation goes on.
async function shaderPrereqConfirm(inst) {
  if (!inst) return true;
  let mods = [];
  try {
    const r = await api('/instances/' + encodeURIComponent(inst.id) + '/resources');
    mods = dlList(r.resources).filter((x) => x.kind === 'mod' && x.enabled !== false && !/\.disabled$/i.test(x.file || ''))
      .map((x) => String(x.file || '').toLowerCase());
  } catch { /* no listing: no shader mod known */ }
  if (mods.some((f) => ['iris', 'optifine', 'optifabric', 'oculus'].some((w) => f.includes(w)))) return true;
  const plan = shaderPlan(inst.loader);
  const choice = await new Promise((resolve) => {
    let settled = false;
    const done = (v) => { if (!settled) { settled = true; resolve(v); } };
    openModal('装光影前需要前置', '<p>当前实例里没有检测到 <b>Iris</b>、<b>OptiFine</b> 或 <b>Oculus</b>，光影装进去不会生效。' +
      (plan ? '可以让启动器把 <b>' + esc(plan.label) + '</b> 一起装进当前实例。' : '原版实例没有模组加载器，需要手动装 <b>OptiFine</b>；或者先把实例改成 Fabric / Forge。') + '</p>' +
      '<div class="facts"><div><span>Fabric / Quilt / NeoForge</span><b>Iris Shaders + Sodium</b></div><div><span>Forge</span><b>Oculus + Embeddium</b></div></div>' +
      '<p class="hint">当前实例：' + esc(inst.name) + ' · ' + esc(loaderText(inst.loader === 'vanilla' ? '' : inst.loader, '')) + '</p>',
    '<button class="btn ghost" data-act="no">取消</button><button class="btn ghost" data-act="go">仍然安装</button>' +
      (plan ? '<button class="btn" data-act="plan">一起装 ' + esc(plan.label) + '</button>' : ''));
    onModalClose(() => done('cancel'));
    $('#modalFoot [data-act=no]').onclick = () => closeModal();
    $('#modalFoot [data-act=go]').onclick = () => { done('go'); closeModal(); };
    if (plan) $('#modalFoot [data-act=plan]').onclick = () => { done('plan'); closeModal(); };
  });
  if (choice === 'cancel') return false;
  if (choice === 'plan') await installShaderMods(inst, plan);
  return true;
}

async function installShaderMods(inst, plan) {
  const pm = progressModal('正在安装 ' + plan.label);
  const n = plan.mods.length;
  const stage = (text, done) => {
    if (!pm.alive()) return;
    $('.pm-stage', pm.body).textContent = text;
    $('.bar i', pm.body).style.width = Math.max(2, Math.round((done / n) * 100)) + '%';
  };
  let installed = 0;
  try {
    for (let i = 0; i < n; i++) {
      const [query, name] = plan.mods[i];
      stage('查找 ' + name, i);
      const r = await api('/resources/search?' + new URLSearchParams({ query, type: 'mod', loader: plan.loader, gameVer: inst.gameVersion || '', limit: '1' }).toString());
      const hit = dlList(r.hits)[0];
      if (!hit) {
        stage(name + ' 没有适配 ' + inst.gameVersion + ' 的版本，跳过', i);
        continue;
      }
      const t = await api('/resources/install', { method: 'POST', body: { projectID: hit.project_id, instanceID: inst.id, kind: 'mod' } });
      await pollTask(t.task, (task) => pm.update({ ...task, stage: hit.title + '：' + (task.stage || '安装中') }));
      installed++;
    }
    pm.close();
    if (installed) toast('已安装 ' + installed + ' 个光影前置', 'ok');
    else toast('没有找到适配的前置模组', 'err');
  } catch (e) {
    pm.close();
    toast('前置安装失败：' + e.message, 'err');
  }
}

// ---------------------------------------------------------------- saves page

// Local time as 2024-05-01 09:07; "—" for a time that is no date.
function fmtLocalTime(sec) {
  const d = new Date(Number(sec) * 1000);
  if (sec === undefined || sec === null || sec === '' || Number.isNaN(d.getTime())) return '—';
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

let savesSeq = 0;

// The editor card and the page's hint say what this build can do: where it
// carries no save editor, the card says why and no world offers "编辑".
function renderSavesEditor(available, note) {
  const card = $('#savesEditor');
  const hint = $('#savesHint');
  if (!card || !hint) return;
  card.classList.toggle('off', !available);
  if (available) {
    hint.textContent = '查看每个实例的存档，使用 NBTExplorer 编辑 level.dat 等 NBT 数据';
    card.innerHTML = '<h3>NBTExplorer 存档编辑器</h3><p class="hint">编辑前请先退出游戏，并建议先备份存档。支持 level.dat、玩家数据、区域文件等 NBT 数据。</p>';
    return;
  }
  hint.textContent = '查看每个实例的存档，打开存档目录自己备份或整理';
  card.innerHTML = '<h3>NBTExplorer 存档编辑器 <span class="chip">不可用</span></h3><p class="hint">' + esc(note || '这个系统没有附带存档编辑器') + '</p>' +
    '<p class="hint">存档仍然列在下面；点「打开存档目录」可以在文件管理器里备份或整理它们。</p>';
}

async function renderSaves() {
  const box = $('#savesList');
  if (!box) return;
  const seq = ++savesSeq;
  box.innerHTML = '<div class="empty-tab">读取存档中…</div>';
  let r;
  try {
    r = await api('/saves');
  } catch (e) {
    if (seq === savesSeq && S.page === 'saves' && box.isConnected) box.innerHTML = '<div class="empty-tab err-text">读取存档失败：' + esc(e.message) + '</div>';
    return;
  }
  if (seq !== savesSeq || S.page !== 'saves' || !box.isConnected) return;
  const editor = r.editorAvailable !== false;
  renderSavesEditor(editor, r.editorNote);
  const groups = dlList(r.groups);
  if (!groups.length) {
    box.innerHTML = '<div class="empty-tab"><div>还没有存档</div><div class="hint">启动一次游戏并创建世界后，存档会出现在这里</div></div>';
    return;
  }
  box.innerHTML = groups.map((g, gi) => {
    const saves = dlList(g.saves);
    return '<div class="card save-group" data-group="' + gi + '"><div class="save-head"><div class="pick-info">' + nameHTML(g.instanceName) + '<div class="hint">' +
      esc(g.gameVersion) + ' · ' + saves.length + ' 个存档</div></div><button class="btn ghost small" data-opendir>打开存档目录</button></div>' +
      saves.map((w, wi) => '<div class="save-row"><div class="pick-info">' + nameHTML(w.folder) + '<div class="hint">' + esc(fmtLocalTime(w.modified)) + ' · ' +
        esc(fmtSize(w.size)) + '</div></div>' + (editor ? '<button class="btn small" data-edit="' + wi + '">编辑</button>' : '') + '</div>').join('') + '</div>';
  }).join('');
  $$('[data-group]', box).forEach((card) => {
    const g = groups[Number(card.dataset.group)];
    $('[data-opendir]', card).onclick = async () => {
      try {
        await api('/instances/' + encodeURIComponent(g.instanceId) + '/opendir', { method: 'POST', body: { subdir: 'saves' } });
      } catch (e) {
        toast(e.message, 'err');
      }
    };
    $$('[data-edit]', card).forEach((b) => {
      b.onclick = async () => {
        const w = dlList(g.saves)[Number(b.dataset.edit)];
        try {
          await api('/saves/open', { method: 'POST', body: { instance: g.instanceId, folder: w.folder } });
          toast('已打开 NBTExplorer，编辑前请先备份存档', 'ok');
        } catch (e) {
          toast(e.message, 'err');
        }
      };
    });
  });
}

function bindSavesActions() {
  const b = $('#savesRefresh');
  if (b) b.onclick = () => renderSaves();
}

// Opens the market with an instance as its install target.
function openMarketFor(id) {
  S.res.inst = id;
  syncResInstSelect();
  const loaded = !!S.res.loaded;
  go('resources');
  if (loaded) { S.res.page = 1; searchResources(); }
}

addTexts([
  ['下载进度', 'Downloads', 'ダウンロード'],
  ['下载管理', 'Manage downloads', 'ダウンロード管理'],
  ['当前没有下载任务', 'No downloads right now', 'ダウンロードはありません'],
  ['启动游戏、下载 Java 或安装资源时会显示在这里', 'Game starts, Java downloads and resource installs show up here', 'ゲームの起動、Java のダウンロード、リソースのインストール時にここに表示されます'],
  ['启动游戏 / 安装资源时会显示在这里', 'Game starts and resource installs show up here', 'ゲームの起動やリソースのインストール時にここに表示されます'],
  ['新建版本实例', 'New instance', '新しいインスタンス'],
  ['正在下载', 'Downloading', 'ダウンロード中'],
  ['队列', 'Queue', 'キュー'],
  ['待续传', 'To resume', '再開待ち'],
  ['速度', 'Speed', '速度'],
  ['最近 60 秒', 'Last 60 seconds', '直近 60 秒'],
  ['当前', 'Now', '現在'],
  ['峰值', 'Peak', 'ピーク'],
  ['本次会话', 'This session', 'このセッション'],
  ['已完成', 'Finished', '完了'],
  ['清空', 'Clear', 'クリア'],
  ['空闲', 'Idle', '待機中'],
  ['已暂停', 'Paused', '一時停止中'],
  ['等待', 'Waiting', '待機'],
  ['队列为空', 'The queue is empty', 'キューは空です'],
  ['上次没下完的会自动继续', 'Unfinished downloads continue by themselves', '前回の未完了分は自動で再開します'],
  ['重新启动启动器或在下次下载时会自动接着下载（已保留断点）', 'They continue from where they stopped when the launcher restarts or at the next download', 'ランチャーの再起動時か次のダウンロード時に続きから再開します'],
  ['没有未完成的下载', 'No unfinished downloads', '未完了のダウンロードはありません'],
  ['完成', 'Done', '完了'],
  ['暂无', 'None yet', 'まだありません'],
  ['已清空已完成列表', 'Finished list cleared', '完了一覧をクリアしました'],
  ['取消这个下载？已下载的临时文件会被删除。', 'Cancel this download? Its partial files will be deleted.', 'このダウンロードを取り消しますか？一時ファイルは削除されます。'],
  ['暂无速度数据', 'No speed data yet', '速度データはまだありません'],
  ['游戏文件下载源', 'Game file source', 'ゲームファイルの取得元'],
  ['点卡片切换，自动模式会测速选最快', 'Click a card to switch; automatic mode picks the fastest', 'カードで切り替え。自動は計測して最速を選びます'],
  ['自动', 'Automatic', '自動'],
  ['测速选最快，失败回退官方', 'Fastest by measurement, falls back to official', '最速を計測で選び、失敗時は公式へ'],
  ['国内 · 游戏文件', 'China · game files', '中国 · ゲームファイル'],
  ['海外 · 直连', 'Overseas · direct', '海外 · 直接'],
  ['未设置节点', 'No node set', 'ノード未設定'],
  ['模组资源镜像', 'Mod mirror', 'MOD ミラー'],
  ['下载线程', 'Download threads', 'ダウンロードスレッド'],
  ['并发数', 'Parallel transfers', '同時接続数'],
  ['HTTP 代理', 'HTTP proxy', 'HTTP プロキシ'],
  ['留空=直连', 'Empty = direct', '空欄 = 直接接続'],
  ['下载源已切换', 'Source switched', '取得元を切り替えました'],
  ['下载源测速', 'Source speeds', '取得元の速度'],
  ['每个源读 512 KB 测首字节与速度', 'Reads 512 KB from each source for first byte and speed', '各取得元から 512 KB を読み、初回バイトと速度を計測'],
  ['重新测速', 'Measure again', '再計測'],
  ['正在读取…', 'Reading…', '読み込み中…'],
  ['读取失败，可以点「重新测速」', 'Reading failed; try “Measure again”', '読み込みに失敗しました。「再計測」を押してください'],
  ['测速中（约 1–8 秒）…', 'Measuring (about 1–8 s)…', '計測中（約 1–8 秒）…'],
  ['首次测速还没完成，稍等几秒点「重新测速」刷新', 'The first measurement is not done yet; try “Measure again” in a few seconds', '最初の計測がまだです。数秒後に「再計測」を押してください'],
  ['最快', 'Fastest', '最速'],
  ['游戏', 'Game', 'ゲーム'],
  ['模组', 'Mod', 'MOD'],
  ['已手动指定下载源；镜像下载失败时仍会自动回退官方', 'Source chosen by hand; failed mirror downloads still fall back to official', '取得元は手動指定です。ミラーが失敗したときは公式へ戻ります'],
  ['重新扫描', 'Scan again', '再スキャン'],
  ['没有检测到 Java', 'No Java found', 'Java が見つかりません'],
  ['独立显卡', 'Discrete GPU', '専用 GPU'],
  ['让 Java 优先跑在独显上', 'Run Java on the discrete GPU first', 'Java を専用 GPU で優先実行'],
  ['优先使用独立显卡', 'Prefer the discrete GPU', '専用 GPU を優先'],
  ['双显卡笔记本 / 台式机', 'Dual-GPU laptops / desktops', 'GPU が二つあるノート / デスクトップ'],
  ['正在读取显卡信息…', 'Reading GPU information…', 'GPU 情報を読み込み中…'],
  ['当前系统不支持', 'Not supported on this system', 'このシステムでは使えません'],
  ['没能读到显卡列表（不影响开关生效）', 'The GPU list could not be read (the switch still works)', 'GPU 一覧を読めませんでした（スイッチは有効です）'],
  ['（本机似乎只有一块显卡，开关影响不大）', ' (this machine seems to have one GPU; the switch changes little)', '（GPU が一つだけのようです。効果は小さいです）'],
  ['当前以 root 身份运行', 'Running as root', 'root で実行中'],
  ['当前不是 root 运行（不需要管理员）', 'Not running as root (not needed)', 'root ではありません（不要です）'],
  ['已开启独立显卡', 'Discrete GPU on', '専用 GPU をオンにしました'],
  ['已关闭独立显卡', 'Discrete GPU off', '専用 GPU をオフにしました'],
  ['Java 下载源', 'Java source', 'Java の取得元'],
  ['点卡片切换，下载失败会自动换源', 'Click a card to switch; a failed download tries the next source', 'カードで切り替え。失敗すると次の取得元を試します'],
  ['打开源站 ↗', 'Open site ↗', 'サイトを開く ↗'],
  ['下载 Java', 'Download Java', 'Java をダウンロード'],
  ['装到 VELMORA/runtime，自动识别', 'Installed to VELMORA/runtime and found automatically', 'VELMORA/runtime に入れ、自動で認識します'],
  ['1.16.5 及以下', '1.16.5 and older', '1.16.5 以前'],
  ['扫描完成', 'Scan finished', 'スキャン完了'],
  ['1.17 起统一用 Java 17（原来按 16 处理，部分 1.17 服会起不来）。', 'From 1.17 on Java 17 is used (16 made some 1.17 servers fail to start).', '1.17 以降は Java 17 を使います（16 では一部の 1.17 サーバーが起動しません）。'],
]);

addTexts([
  ['快速启动', 'Quick start', 'クイック起動'],
  ['新建实例', 'New instance', '新しいインスタンス'],
  ['找资源', 'Find resources', 'リソースを探す'],
  ['最新正式版', 'Latest release', '最新リリース'],
  ['最新测试版', 'Latest snapshot', '最新スナップショット'],
  ['正在获取版本信息…', 'Getting version information…', 'バージョン情報を取得中…'],
  ['Mojang 官方正式版', 'Official release', '公式リリース'],
  ['快照 / 预览版，尝鲜用', 'Snapshot / preview, for trying new things', 'スナップショット / プレビュー、お試し用'],
  ['最近游玩', 'Recently played', '最近のプレイ'],
  ['按最近启动时间排序 · 星标只保留一个「快速启动」', 'Sorted by last start · only one star marks quick start', '最終起動順 · 星は「クイック起動」に一つだけ'],
  ['欢迎使用柚岚启动器', 'Welcome to VelMora Launcher', 'VelMora ランチャーへようこそ'],
  ['还没有版本实例', 'No instances yet', 'インスタンスがありません'],
  ['还没启动过', 'Never started', '未起動'],
  ['结束', 'Stop', '終了'],
  ['当前快速启动', 'Quick start target', 'クイック起動の対象'],
  ['没拿到版本信息', 'No version information', 'バージョン情報がありません'],
  ['还没有版本实例，先新建一个就能开始玩了。', 'No instances yet; create one to start playing.', 'インスタンスがありません。作成すると遊べます。'],
  ['还没有固定的版本，点「快速启动」会打开最近玩过的那个。', 'Nothing pinned; quick start opens the last one played.', '固定なし。「クイック起動」は最後に遊んだものを開きます。'],
  ['点右上角「新建实例」，或直接装上面最新的正式版', 'Use “New instance”, or install the latest release above', '「新しいインスタンス」か、上の最新リリースをインストール'],
  ['新建', 'New', '新規'],
  ['还没有实例', 'No instances', 'インスタンスなし'],
  ['点右上角「新建」开始', 'Use “New” to begin', '「新規」から始めましょう'],
  ['选择左侧的版本实例查看详情', 'Choose an instance on the left', '左のインスタンスを選んでください'],
  ['概览', 'Overview', '概要'],
  ['资源管理', 'Resources', 'リソース'],
  ['实例设置', 'Instance settings', 'インスタンス設定'],
  ['日志', 'Log', 'ログ'],
  ['已固定', 'Pinned', '固定済み'],
  ['固定到首页', 'Pin to home page', 'ホームに固定'],
  ['查看最近一次启动的游戏日志', 'Show the log of the last start', '前回起動時のログを表示'],
  ['实例 ID', 'Instance ID', 'インスタンス ID'],
  ['游戏版本', 'Game version', 'ゲームバージョン'],
  ['加载器', 'Loader', 'ローダー'],
  ['加载器版本', 'Loader version', 'ローダーのバージョン'],
  ['内存', 'Memory', 'メモリ'],
  ['自定义', 'Custom', 'カスタム'],
  ['自动选择', 'Automatic', '自動'],
  ['占用空间', 'Size', 'サイズ'],
  ['校验并补全文件', 'Verify and complete files', 'ファイルを検証して補完'],
  ['打开实例目录', 'Open instance folder', 'インスタンスフォルダを開く'],
  ['删除实例', 'Delete instance', 'インスタンスを削除'],
  ['文件校验结果', 'Verification result', '検証結果'],
  ['校验前', 'Before', '検証前'],
  ['补齐后', 'After', '補完後'],
  ['知道了', 'OK', 'OK'],
  ['文件已完整，可以直接启动。', 'All files are present; ready to start.', 'ファイルはそろっています。起動できます。'],
  ['仍有缺失，检查网络或换下载源后重试。', 'Files are still missing; check the network or switch the source and retry.', 'まだ不足があります。ネットワークか取得元を確認して再試行してください。'],
  ['实例已删除', 'Instance deleted', 'インスタンスを削除しました'],
  ['新建版本实例', 'New instance', '新しいインスタンス'],
  ['实例名称', 'Instance name', 'インスタンス名'],
  ['图标', 'Icon', 'アイコン'],
  ['创建', 'Create', '作成'],
  ['创建后固定到首页', 'Pin to home page after creating', '作成後にホームへ固定'],
  ['最新（推荐）', 'Latest (recommended)', '最新（推奨）'],
  ['原版无需选择', 'Vanilla needs no choice', 'バニラは選択不要'],
  ['正版', 'Microsoft', 'Microsoft'],
  ['快照', 'Snapshots', 'スナップショット'],
  ['正式版', 'Releases', 'リリース'],
  ['原版（不装模组）', 'Vanilla (no mods)', 'バニラ（MOD なし）'],
  ['正在创建实例', 'Creating instance', 'インスタンスを作成中'],
  ['实例已创建', 'Instance created', 'インスタンスを作成しました'],
  ['请选择游戏版本', 'Choose a game version', 'ゲームバージョンを選んでください'],
  ['正在获取游戏版本列表…', 'Getting the game version list…', 'バージョン一覧を取得中…'],
  ['下载源设置', 'Source settings', '取得元の設定'],
  ['重试', 'Retry', '再試行'],
  ['选择实例图标', 'Choose an icon', 'アイコンを選択'],
  ['实例图标', 'Instance icon', 'インスタンスのアイコン'],
  ['选择图标', 'Choose icon', 'アイコンを選ぶ'],
  ['自定义图片', 'Custom image', 'カスタム画像'],
  ['切换加载器', 'Switch loader', 'ローダーを切り替え'],
  ['启动账号', 'Account', 'アカウント'],
  ['跟随当前账号', 'Current account', '現在のアカウント'],
  ['首选 Java', 'Java', 'Java'],
  ['手动指定', 'Choose by hand', '手動指定'],
  ['JVM 参数', 'JVM arguments', 'JVM 引数'],
  ['窗口分辨率', 'Window size', 'ウィンドウサイズ'],
  ['附加启动参数', 'Extra arguments', '追加の起動引数'],
  ['保存实例设置', 'Save instance settings', 'インスタンス設定を保存'],
  ['（这个账号已被删除）', '(this account was deleted)', '（このアカウントは削除されました）'],
  ['当前已经是这个加载器版本', 'This loader version is already in use', 'すでにこのローダーのバージョンです'],
  ['下一步', 'Next', '次へ'],
  ['禁用模组', 'Disable mods', 'MOD を無効化'],
  ['清空模组', 'Clear mods', 'MOD を削除'],
  ['返回', 'Back', '戻る'],
  ['禁用模组并切换', 'Disable mods and switch', 'MOD を無効化して切り替え'],
  ['清空模组并切换', 'Clear mods and switch', 'MOD を削除して切り替え'],
  ['正在扫描实例资源…', 'Scanning the instance’s resources…', 'リソースをスキャン中…'],
  ['打开目录', 'Open folder', 'フォルダを開く'],
  ['去资源页安装', 'Install from the resources page', 'リソースページでインストール'],
  ['这个类型下还没有内容', 'Nothing of this kind yet', 'この種類はまだありません'],
  ['已启用', 'Enabled', '有効'],
  ['已停用', 'Disabled', '無効'],
  ['停用', 'Disable', '無効にする'],
  ['正在启动游戏', 'Starting the game', 'ゲームを起動中'],
  ['游戏已启动', 'Game started', 'ゲームを起動しました'],
  ['已发送结束信号', 'Stop signal sent', '終了シグナルを送りました'],
  ['打开文件位置', 'Open file location', 'ファイルの場所を開く'],
  ['复制全部', 'Copy all', 'すべてコピー'],
  ['日志已复制', 'Log copied', 'ログをコピーしました'],
  ['已清空日志', 'Log cleared', 'ログを消去しました'],
  ['确定清空这个实例的启动日志？', 'Clear this instance’s launch log?', 'このインスタンスの起動ログを消去しますか？'],
  ['运行中', 'Running', '実行中'],
  ['未运行', 'Not running', '停止中'],
  ['暂无日志', 'No log', 'ログなし'],
  ['请先到「账号」页添加一个账号', 'Add an account on the Accounts page first', '先に「アカウント」ページでアカウントを追加してください'],
  ['还没有版本实例，先新建一个', 'No instances yet; create one first', 'インスタンスがありません。先に作成してください'],
]);

addTexts([
  ['检测资源更新', 'Check resource updates', 'リソースの更新を確認'],
  ['替换版本', 'Replace version', 'バージョンを入れ替え'],
  ['替换资源版本', 'Replace resource version', 'リソースのバージョンを入れ替え'],
  ['当前文件：', 'Current file:', '現在のファイル：'],
  ['没找到同名资源，可以换个关键词到「资源」页搜索。', 'No resource of that name; try other keywords on the Resources page.', '同じ名前のリソースが見つかりません。「リソース」ページで別のキーワードを試してください。'],
  ['选择要替换成的版本', 'Choose the version to replace it with', '入れ替えるバージョンを選択'],
  ['这个资源还没有任何可下载的版本。', 'This resource has no downloadable version yet.', 'このリソースにはダウンロードできるバージョンがありません。'],
  ['已替换', 'Replaced', '入れ替えました'],
  ['正在比对 Modrinth 上的最新版本…', 'Comparing with the newest versions on Modrinth…', 'Modrinth の最新バージョンと比較中…'],
  ['所有资源都是最新的（或无法在 Modrinth 上匹配）。', 'All resources are up to date (or cannot be matched on Modrinth).', 'すべて最新です（または Modrinth で見つかりません）。'],
  ['更新', 'Update', '更新'],
  ['已更新', 'Updated', '更新しました'],
  ['未知', 'Unknown', '不明'],
  ['测试', 'Beta', 'ベータ'],
  ['预览', 'Alpha', 'アルファ'],
  ['光影', 'Shaders', 'シェーダー'],
  ['材质包', 'Resource packs', 'リソースパック'],
  ['整合包', 'Modpacks', 'MOD パック'],
  ['数据包', 'Data packs', 'データパック'],
  ['搜索模组（英文关键词，如 sodium）', 'Search mods (English keywords, e.g. sodium)', 'MOD を検索（英語のキーワード、例 sodium）'],
  ['搜索光影（如 complementary）', 'Search shaders (e.g. complementary)', 'シェーダーを検索（例 complementary）'],
  ['搜索材质包（如 faithful）', 'Search resource packs (e.g. faithful)', 'リソースパックを検索（例 faithful）'],
  ['搜索整合包（如 better mc）', 'Search modpacks (e.g. better mc)', 'MOD パックを検索（例 better mc）'],
  ['搜索数据包（如 terralith）', 'Search data packs (e.g. terralith)', 'データパックを検索（例 terralith）'],
  ['加玩法加物品，需要 Fabric / Forge', 'New gameplay and items; needs Fabric / Forge', '遊び方とアイテムを追加。Fabric / Forge が必要'],
  ['换光照与水面，配 Iris / OptiFine', 'New light and water; with Iris / OptiFine', '光と水を変える。Iris / OptiFine と一緒に'],
  ['换贴图与音效，原版就能用', 'New textures and sounds; works in vanilla', 'テクスチャと音を変える。バニラで使えます'],
  ['别人配好的一整套玩法', 'A whole setup others put together', 'ほかの人がまとめた一式'],
  ['只改玩法数据，不用装模组', 'Changes game data only; no mods needed', 'ゲームデータだけを変更。MOD は不要'],
  ['按相关度', 'By relevance', '関連度順'],
  ['按下载量', 'By downloads', 'ダウンロード数順'],
  ['按关注', 'By follows', 'フォロー数順'],
  ['按最新', 'By newest', '新しい順'],
  ['安装到实例…', 'Install into…', 'インストール先…'],
  ['全部加载器', 'All loaders', 'すべてのローダー'],
  ['全部光影加载器', 'All shader loaders', 'すべてのシェーダーローダー'],
  ['该类型不分加载器', 'No loaders for this kind', 'この種類にローダーはありません'],
  ['全部游戏版本', 'All game versions', 'すべてのバージョン'],
  ['重置筛选', 'Reset filters', '絞り込みを解除'],
  ['去设置', 'Settings', '設定へ'],
  ['Modrinth 只给英文原文，中文关键词搜不到东西；到「设置 → 资源翻译」填 AI 接口后即可中文搜索', 'Modrinth has English texts only, so Chinese keywords find nothing; set up an AI service under Settings → Translation to search in Chinese', 'Modrinth は英語のみのため中国語では見つかりません。「設定 → 翻訳」で AI サービスを設定すると中国語で検索できます'],
  ['正在搜索…', 'Searching…', '検索中…'],
  ['中文搜索需要 AI 接口', 'Chinese search needs an AI service', '中国語の検索には AI サービスが必要です'],
  ['没有找到资源', 'No resources found', 'リソースが見つかりません'],
  ['换个关键词，或放宽加载器/版本筛选', 'Try other keywords, or loosen the loader / version filters', '別のキーワードを試すか、ローダー / バージョンの絞り込みを緩めてください'],
  ['未知作者', 'Unknown author', '作者不明'],
  ['分类', 'Categories', 'カテゴリ'],
  ['创建实例', 'Create instance', 'インスタンスを作成'],
  ['资源详情', 'Resource details', 'リソースの詳細'],
  ['类型', 'Type', '種類'],
  ['支持版本', 'Game versions', '対応バージョン'],
  ['项目 ID', 'Project ID', 'プロジェクト ID'],
  ['选择版本', 'Choose a version', 'バージョンを選択'],
  ['未指定实例，可按游戏版本筛选', 'No instance chosen; filter by game version', 'インスタンス未指定。ゲームバージョンで絞り込めます'],
  ['只看适配该实例', 'Only versions for this instance', 'このインスタンス向けのみ'],
  ['正在读取版本列表…（版本多的项目需要几秒）', 'Reading the version list… (projects with many versions take a few seconds)', 'バージョン一覧を読み込み中…（多いと数秒かかります）'],
  ['没有匹配的版本', 'No matching versions', '一致するバージョンがありません'],
  ['（中文摘要来自 MCIM，原文为英文）', '(Chinese summary from MCIM; the original is English)', '（中国語の概要は MCIM 提供、原文は英語）'],
  ['重新安装', 'Install again', '再インストール'],
  ['这个版本已经装进实例了，再点会覆盖', 'This version is already installed; installing again overwrites it', 'このバージョンはインストール済みです。もう一度押すと上書きします'],
  ['前置模组', 'Required mods', '前提 MOD'],
  ['这个版本没有必须先装的前置', 'This version needs no other mods first', 'このバージョンに必要な前提 MOD はありません'],
  ['全选缺失', 'Tick all missing', '不足分をすべて選択'],
  ['没有勾选项', 'Nothing ticked', '選択なし'],
  ['缺少前置时模组会直接报错退出，建议一起装好。', 'Without its required mods a mod fails at start; install them together.', '前提 MOD がないと起動時にエラーになります。一緒にインストールしてください。'],
  ['需要', 'Needed', '必要'],
  ['已安装', 'Installed', 'インストール済み'],
  ['仍然安装', 'Install anyway', 'それでもインストール'],
  ['版本不匹配', 'Version mismatch', 'バージョンが合いません'],
  ['版本对不上（通常不影响）', 'Versions differ (usually harmless)', 'バージョン違い（通常は問題なし）'],
  ['选择安装到哪个实例', 'Choose an instance to install into', 'インストール先のインスタンスを選択'],
  ['请先在顶部选择要安装到的实例', 'Choose the target instance at the top first', '先に上部でインストール先を選んでください'],
  ['原版实例不能装模组，先给它装 Fabric / Forge', 'A vanilla instance cannot take mods; give it Fabric / Forge first', 'バニラのインスタンスには MOD を入れられません。先に Fabric / Forge を入れてください'],
  ['创建失败', 'Creation failed', '作成に失敗しました'],
  ['装光影前需要前置', 'Shaders need a shader mod first', 'シェーダーには前提 MOD が必要です'],
  ['当前实例：', 'This instance:', 'このインスタンス：'],
  ['没有找到适配的前置模组', 'No fitting shader mod found', '合う前提 MOD が見つかりません'],
  ['查看每个实例的存档，使用 NBTExplorer 编辑 level.dat 等 NBT 数据', "Each instance's worlds; edit level.dat and other NBT data with NBTExplorer", 'インスタンスごとのワールド。NBTExplorer で level.dat などの NBT データを編集'],
  ['NBTExplorer 存档编辑器', 'NBTExplorer save editor', 'NBTExplorer セーブエディター'],
  ['读取存档中…', 'Reading saves…', 'セーブを読み込み中…'],
  ['还没有存档', 'No saves yet', 'セーブがありません'],
  ['编辑前请先退出游戏，并建议先备份存档。支持 level.dat、玩家数据、区域文件等 NBT 数据。', 'Quit the game before editing, and back the world up first. Handles level.dat, player data, region files and other NBT data.', '編集前にゲームを終了し、バックアップを取ってください。level.dat、プレイヤーデータ、リージョンファイルなどに対応。'],
  ['启动一次游戏并创建世界后，存档会出现在这里', 'Worlds show up here once you start the game and create one', 'ゲームを起動してワールドを作るとここに表示されます'],
  ['打开存档目录', 'Open saves folder', 'セーブフォルダを開く'],
  ['编辑', 'Edit', '編集'],
]);

// ---------------------------------------------------------------- fun page

const FUN_TAB_KEY = 'velmora.fun.tab';
const FUN = { inited: false, tab: 'luck' };

// Called each time the fun page is shown; binds everything on the first call.
function initFunPage() {
  if (!FUN.inited) {
    FUN.inited = true;
    let tab = 'luck';
    try { tab = localStorage.getItem(FUN_TAB_KEY) || 'luck'; } catch { tab = 'luck'; }
    FUN.tab = tab;
    $$('#funTabs [data-fun]').forEach((b) => { b.onclick = () => switchFunPane(b.dataset.fun); });
    renderLuck();
    initPaw();
    if (typeof lookupGlobal('initFunGames') === 'function') hook('initFunGames');
    hook('bindServerStatus');
  }
  switchFunPane(FUN.tab);
}

function switchFunPane(tab) {
  const panes = $$('#page-fun .fun-pane');
  if (!panes.length) return;
  if (!panes.some((p) => p.id === 'fun-' + tab)) tab = 'luck';
  FUN.tab = tab;
  try { localStorage.setItem(FUN_TAB_KEY, tab); } catch { /* the tab is remembered for this load only */ }
  $$('#funTabs [data-fun]').forEach((b) => b.classList.toggle('on', b.dataset.fun === tab));
  panes.forEach((p) => { p.hidden = p.id !== 'fun-' + tab; });
}

// ---- daily luck

const LUCK_TIERS = [
  [90, '欧皇', '欧气爆棚，去挖钻石吧'],
  [70, '幸运', '顺风顺水，适合探险'],
  [40, '平稳', '按部就班，别赌运气'],
  [20, '小凶', '低调发育，别下矿'],
  [1, '黑猫', '今天适合挂机看风景'],
];

// The local date as year-month-day without leading zeros.
function luckKey(d = new Date()) {
  return d.getFullYear() + '-' + (d.getMonth() + 1) + '-' + d.getDate();
}

// 1 to 100 from the key: 32-bit FNV-1a, read as a signed integer.
function luckNumber(key) {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) {
    h ^= key.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (Math.abs(h | 0) % 100) + 1;
}

function luckTier(v) {
  return LUCK_TIERS.find(([from]) => v >= from) || LUCK_TIERS[LUCK_TIERS.length - 1];
}

function luckText(v) {
  const list = lookupGlobal('LUCK_TEXTS');
  return Array.isArray(list) && typeof list[v - 1] === 'string' ? list[v - 1] : '';
}

function renderLuck() {
  const key = luckKey();
  const v = luckNumber(key);
  const [, tier, tip] = luckTier(v);
  const text = luckText(v);
  const set = (id, t) => { const el = $('#' + id); if (el) el.textContent = t; };
  set('luckNum', String(v));
  set('luckTier', tier);
  set('luckDate', '今日人品 · ' + key);
  set('luckText', text || '今天的手气就交给骰子了');
  set('luckTip', tip);
  const copy = $('#luckCopy');
  if (copy) {
    copy.onclick = async () => {
      const descEl = $('#fortuneDesc');
      const desc = descEl ? descEl.textContent : '';
      const line = '今日人品 ' + v + '：' + text + (desc ? '；今日运势：' + desc : '');
      if (await copyText(line)) toast('已复制今日人品', 'ok');
      else toast('复制失败', 'err');
    };
  }
  loadLuckFortune();
}

let luckSeq = 0;

// The fortune card from /api/luck.
async function loadLuckFortune() {
  const card = $('#fortuneCard');
  if (!card) return;
  const desc = $('#fortuneDesc', card), rank = $('#fortuneRank', card), index = $('#fortuneIndex', card), tip = $('#fortuneTip', card);
  desc.textContent = '读取中…';
  desc.classList.remove('good', 'bad');
  for (const el of [rank, index, tip]) el.textContent = '—';
  const seq = ++luckSeq;
  let r;
  try {
    r = await api('/luck');
  } catch (e) {
    if (!card.isConnected || seq !== luckSeq) return;
    desc.textContent = '读取失败';
    desc.classList.add('bad');
    tip.textContent = e.message;
    return;
  }
  if (!card.isConnected || seq !== luckSeq) return;
  const num = (x) => { const n = Number(x); return Number.isFinite(n) ? String(n) : '—'; };
  desc.textContent = r.desc ? String(r.desc) : '—';
  desc.classList.add(Number(r.rank) >= 0 ? 'good' : 'bad');
  rank.textContent = num(r.rank);
  index.textContent = num(r.index);
  tip.textContent = r.tip ? String(r.tip) : '—';
}

// ---- the clicking game

const PAW = { score: 0, left: 0, timer: null, bound: false };

function pawShow() {
  const el = $('#pawScore');
  if (el) el.textContent = String(PAW.score);
}

function pawClear() {
  $$('#pawField .paw').forEach((p) => p.remove());
}

function placePaw() {
  const field = $('#pawField');
  if (!field) return;
  pawClear();
  const paw = document.createElement('button');
  paw.type = 'button';
  paw.className = 'paw';
  paw.textContent = '🐾';
  paw.style.left = (8 + Math.random() * 70) + '%';
  paw.style.top = (10 + Math.random() * 60) + '%';
  paw.onclick = () => {
    PAW.score++;
    pawShow();
    paw.remove();
    placePaw();
  };
  field.appendChild(paw);
}

function pawStart() {
  clearInterval(PAW.timer);
  PAW.score = 0;
  pawShow();
  PAW.left = 15;
  placePaw();
  PAW.timer = setInterval(() => {
    PAW.left--;
    const hint = $('#pawHint');
    if (hint) hint.textContent = PAW.left + 's';
    if (PAW.left > 0) return;
    clearInterval(PAW.timer);
    PAW.timer = null;
    pawClear();
    if (hint) hint.textContent = '得分 ' + PAW.score;
  }, 1000);
}

function initPaw() {
  if (PAW.bound) return;
  const btn = $('#pawStart');
  if (!btn) return;
  PAW.bound = true;
  btn.onclick = pawStart;
}

addTexts([
  ['今日人品、猫爪点点乐，还有井字棋 / 五子棋', "Today's luck, Paw Tap, tic-tac-toe and gomoku", '今日の運勢、肉球タップ、三目並べと五目並べ'],
  ['五子棋', 'Gomoku', '五目並べ'],
  ['服务器状态', 'Server status', 'サーバー状態'],
  ['今日运势', "Today's fortune", '今日の運勢'],
  ['数据来自今日运势接口', 'From the fortune service', '運勢サービスから取得'],
  ['复制', 'Copy', 'コピー'],
  ['正在掷骰子…', 'Rolling the dice…', 'サイコロを振っています…'],
  ['读取失败', 'Could not load', '読み込みに失敗しました'],
  ['已复制今日人品', "Today's luck copied", '今日の運勢をコピーしました'],
  ['复制失败', 'Copy failed', 'コピーできませんでした'],
  ['今天的手气就交给骰子了', "Today's luck is up to the dice", '今日の運はサイコロ任せ'],
  ['欧皇', 'Lucky star', '大吉'],
  ['幸运', 'Lucky', '吉'],
  ['平稳', 'Steady', '平穏'],
  ['小凶', 'A bit rough', '小凶'],
  ['黑猫', 'Black cat', '黒猫'],
  ['欧气爆棚，去挖钻石吧', 'Luck overflowing: go mine diamonds', '運気最高、ダイヤを掘りに行こう'],
  ['顺风顺水，适合探险', 'Smooth sailing: a day for adventure', '順風満帆、冒険日和'],
  ['按部就班，别赌运气', "Step by step; don't gamble", 'こつこつと、運任せは禁物'],
  ['低调发育，别下矿', 'Keep a low profile; stay out of the mines', '目立たずに、採掘は控えよう'],
  ['今天适合挂机看风景', 'A day to idle and enjoy the view', '今日は放置して景色を眺める日'],
  ['点击开始', 'Press start', 'スタートを押してね'],
  ['得分', 'Score', 'スコア'],
  ['开始', 'Start', 'スタート'],
  ['重新开始', 'Restart', 'やり直す'],
  ['悔棋', 'Undo', '待った'],
  ['你先手（X）', 'You move first (X)', 'あなたが先手（X）'],
  ['轮到你了（X）', 'Your move (X)', 'あなたの番（X）'],
  ['电脑思考中…', 'Computer is thinking…', 'コンピューターが考え中…'],
  ['你赢了！', 'You win!', 'あなたの勝ち！'],
  ['电脑赢了', 'Computer wins', 'コンピューターの勝ち'],
  ['平局', 'Draw', '引き分け'],
  ['你先手（黑）', 'You move first (black)', 'あなたが先手（黒）'],
  ['轮到你了（黑）', 'Your move (black)', 'あなたの番（黒）'],
]);

// ---------------------------------------------------------------- launcher update

// Copies of the installer on public cloud disks, for a manual download.
const UPDATE_DISKS = [
  { name: '百度网盘', url: 'https://pan.baidu.com/s/1VelMoraLauncherSetup', code: 'vm64' },
  { name: '123 云盘', url: 'https://www.123pan.com/s/VelMora-Setup', code: 'vm23' },
  { name: '蓝奏云', url: 'https://velmora.lanzoum.com/VelMoraSetup', code: 'vmlz' },
];
const UPDATE_SOURCES = [['official', '官网更新1'], ['backup1', '备用更新1'], ['backup2', '备用更新2']];

function updateSourceLabel(source) {
  return source === 'backup1' ? '备用更新1' : source === 'backup2' ? '备用更新2' : '官网更新1';
}

async function checkLauncherUpdate() {
  const btn = $('#stCheckUpdate');
  if (btn) { btn.disabled = true; btn.textContent = '检查中…'; }
  try {
    let r;
    try {
      r = await api('/update/check');
    } catch (e) {
      toast(e.message, 'err');
      return;
    }
    const current = String(r.current || '');
    const latest = String(r.latest || '');
    if (!r.hasUpdate) {
      openModal('已是最新版本 v' + current,
        '<p>' + esc('当前版本 v' + current + '已经是最新版本，无需更新。') + '</p>' +
        '<p>如果启动器使用中遇到问题，也可以从官网或备用官网重新下载安装包。</p>',
        '<button class="btn" data-act="close">关闭</button>');
      $('#modalFoot [data-act=close]').onclick = () => closeModal();
      return;
    }
    const notes = String(r.notes || '');
    // Where the system cannot run the installer, the dialog offers only the
    // download and the manual links.
    const canInstall = r.canInstall !== false;
    const body = openModal('发现新版本 v' + latest,
      '<p>' + esc('当前版本 v' + current + '，最新版本 v' + latest + '。') + '</p>' +
      (notes ? '<div class="upd-notes">' + esc(notes) + '</div>' : '') +
      (canInstall ? '<p class="tip">更新包会下载到启动器的缓存目录，进度会显示在「下载」页。安装前请先退出启动器。</p>'
        : '<p class="tip">更新包是 Windows 安装程序，这个系统不能运行它：这里只把它下载到启动器的缓存目录（进度在「下载」页），请到 Windows 电脑上安装。</p>') +
      '<div class="upd-manual"><h4>手动下载（网盘密码会自动复制）</h4><div class="upd-disks">' +
      UPDATE_DISKS.map((d, i) => '<button class="btn ghost small" data-disk="' + i + '">' + esc(d.name) + '</button>').join('') +
      '</div></div>',
      UPDATE_SOURCES.map(([v, l]) => '<button class="btn' + (v === 'official' ? '' : ' ghost') + '" data-src="' + v + '">' + l + '</button>').join(''));
    $$('[data-disk]', body).forEach((b) => {
      b.onclick = async () => {
        const d = UPDATE_DISKS[Number(b.dataset.disk)];
        await copyText(d.code);
        toast('提取密码已复制：' + d.code, 'ok');
        openURL(d.url);
      };
    });
    $$('#modalFoot [data-src]').forEach((b) => {
      b.onclick = () => downloadLauncherUpdate(b.dataset.src, latest, canInstall);
    });
  } finally {
    if (btn) { btn.disabled = false; btn.textContent = '检查更新'; }
  }
}

async function downloadLauncherUpdate(source, latest, canInstall = true) {
  let r;
  try {
    r = await api('/update/download', { method: 'POST', body: { source } });
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  closeModal();
  if (S.page !== 'downloads') go('downloads');
  toast('已从' + updateSourceLabel(source) + '加入下载，进度在下载页显示', 'ok');
  let done;
  try {
    done = await pollTask(r.task);
  } catch (e) {
    toast('更新包下载失败：' + e.message, 'err');
    return;
  }
  if (!canInstall) {
    toast('更新包下载完成', 'ok');
    showUpdateKept(latest, (done && done.path) || '');
    return;
  }
  toast('更新包下载完成，正在静默安装…', 'ok');
  try {
    await api('/update/install', { method: 'POST' });
  } catch (e) {
    toast('自动安装失败：' + e.message, 'err');
    showUpdateDownloaded(latest);
    return;
  }
  openModal('正在安装更新',
    '<p>安装包已交给后台静默安装，启动器即将退出，安装完成后会自动重新打开。</p>' +
    '<p>' + esc('如果长时间没有重启，可以手动运行 ' + ['VELMORA', 'cache', 'updates', 'VelMoraLauncher-Setup.exe'].join('\\') + '。') + '</p>', '');
}

// The installer is kept where it was downloaded; this system cannot open it.
function showUpdateKept(latest, path) {
  openModal('更新包已下载',
    '<p>' + esc('v' + latest + '的安装包已经下载完成。它是 Windows 安装程序，这个系统不能运行它，请把它拿到 Windows 电脑上安装。') + '</p>' +
    (path ? '<p class="hint">保存位置：<span class="mono">' + esc(path) + '</span></p>' : ''),
    '<button class="btn" data-act="close">关闭</button>');
  $('#modalFoot [data-act=close]').onclick = () => closeModal();
}

function showUpdateDownloaded(latest) {
  const body = openModal('更新包已下载',
    '<p>' + esc('v' + latest + '的安装包已经下载完成，但自动安装没有启动。请手动打开安装包，并在安装前退出启动器。') + '</p>',
    '<button class="btn ghost" data-act="later">稍后</button><button class="btn" data-act="open">打开安装包</button>');
  $('#modalFoot [data-act=later]').onclick = () => closeModal();
  $('#modalFoot [data-act=open]').onclick = async () => {
    try {
      await api('/update/open', { method: 'POST' });
    } catch (e) {
      toast(e.message, 'err');
      return;
    }
    toast('已打开安装包，请退出启动器后完成安装', 'ok');
    if (modalAlive(body)) closeModal();
  };
}

// ---------------------------------------------------------------- multiplayer page: dedicated servers

// The multiplayer page's state; kept in memory only.
const MP = {
  tab: 'join',
  cores: [],
  sources: [],
  selCore: 'auto',
  selSource: 'mslmc',
  versions: [],
  selVer: '',
  has: {},
  servers: [],
  timer: null,
};

const MP_DEFAULT_SOURCES = [
  { id: 'mslmc', name: '第三方 MSLMC', desc: '第三方镜像，下载快、版本全' },
  { id: 'official', name: '官方直链', desc: 'Mojang / PaperMC / Purpur / Fabric 官方' },
];

const CONSOLE_QUICK = ['list', 'tp @s ~ ~ ~', 'gamerule keepInventory true', 'time set day', 'weather clear', 'op ', 'whitelist add '];

function initMultiPage() {
  const page = $('#page-multi');
  if (!page) return;
  $$('#mpTabs [data-tab]', page).forEach((b) => {
    b.onclick = () => { MP.tab = b.dataset.tab; renderMultiPane(); };
  });
  renderMultiPane();
}

function renderMultiPane() {
  const pane = $('#mpPane');
  if (!pane) return;
  $$('#mpTabs [data-tab]').forEach((b) => b.classList.toggle('on', b.dataset.tab === MP.tab));
  clearInterval(MP.timer);
  MP.timer = null;
  hook('stopTCPoll');
  if (MP.tab !== 'host') {
    const html = hook('joinPaneHTML');
    pane.innerHTML = typeof html === 'string' ? html : '<div class="empty-state"><h3>联机</h3><p>陶瓦联机，免公网 IP 的局域网穿透</p></div>';
    hook('bindJoinPane', pane);
    return;
  }
  pane.innerHTML = hostPaneHTML();
  bindHostPane(pane);
  refreshServers(true);
  MP.timer = setInterval(() => {
    if (S.page !== 'multi' || MP.tab !== 'host') { clearInterval(MP.timer); MP.timer = null; return; }
    refreshServers(true);
  }, 4000);
}

function hostPaneHTML() {
  return '<div class="card srv-pane">' +
    '<div class="srv-head"><h3>我的服务端 <span class="hint" id="srvCount"></span></h3><div class="srv-tools">' +
    '<button class="btn small" id="srvNew">＋ 新建服务端</button>' +
    '<button class="btn ghost small" id="srvFolder">打开目录</button>' +
    '<button class="btn ghost small" id="srvRefresh">刷新</button></div></div>' +
    '<div class="srv-list" id="srvList"><p class="hint">读取中…</p></div></div>';
}

function bindHostPane(pane) {
  $('#srvNew', pane).onclick = () => openNewServerModal();
  $('#srvFolder', pane).onclick = () => api('/servers/open?id=', { method: 'POST' }).catch((e) => toast(e.message, 'err'));
  $('#srvRefresh', pane).onclick = () => refreshServers(false);
}

async function refreshServers(silent) {
  let r;
  try {
    r = await api('/servers');
  } catch (e) {
    if (!silent) toast(e.message, 'err');
    return;
  }
  MP.servers = Array.isArray(r.servers) ? r.servers : [];
  if (Array.isArray(r.sources) && r.sources.length) MP.sources = r.sources;
  renderServerList();
}

function serverRunning(s) { return s.status === 'running'; }

function renderServerList() {
  const list = $('#srvList');
  if (!list) return;
  const count = $('#srvCount');
  if (count) count.textContent = MP.servers.length ? '共 ' + MP.servers.length + ' 个' : '';
  if (!MP.servers.length) {
    list.innerHTML = '<div class="srv-empty"><h4>还没有服务端</h4><p class="hint">点右上角「＋ 新建服务端」，选核心和版本就能开服</p></div>';
    return;
  }
  list.innerHTML = MP.servers.map((s) => {
    const run = serverRunning(s);
    const bits = [s.coreName || s.core || '', s.gameVersion || '', '端口 ' + s.port, s.memoryMB + 'MB',
      run && s.pid ? 'PID ' + s.pid : '未运行'];
    return '<div class="srv-card" data-id="' + esc(s.id) + '">' +
      '<span class="srv-dot' + (run ? ' on' : '') + '"></span>' +
      '<div class="srv-main"><div class="srv-name"><span class="chip' + (run ? ' green' : '') + '">' + (run ? '运行中' : '已停止') + '</span>' +
      nameHTML(s.name || s.id) + '</div><div class="hint srv-meta">' + esc(bits.join(' · ')) + '</div></div>' +
      '<div class="srv-acts">' +
      (run ? '<button class="btn small" data-act="stop">停止</button>' : '<button class="btn small" data-act="start">启动</button>') +
      '<button class="btn ghost small" data-act="log">日志</button>' +
      '<button class="btn ghost small" data-act="props">配置</button>' +
      '<button class="btn ghost small" data-act="open">目录</button>' +
      '<button class="btn ghost small" data-act="delete" title="删除">删除</button></div></div>';
  }).join('');
  $$('.srv-card', list).forEach((card) => {
    const s = MP.servers.find((x) => x.id === card.dataset.id);
    $$('[data-act]', card).forEach((b) => { b.onclick = () => serverAction(b.dataset.act, s); });
  });
}

async function serverAction(act, s) {
  if (!s) return;
  const q = '?id=' + encodeURIComponent(s.id);
  switch (act) {
    case 'start':
      try {
        await api('/servers/start' + q, { method: 'POST' });
      } catch (e) {
        toast(e.message, 'err');
        return;
      }
      toast('服务端已启动，正在加载…', 'ok');
      refreshServers(true);
      setTimeout(() => openServerLog(s), 600);
      break;
    case 'stop':
      toast('已发送 stop 指令，正在保存世界…');
      try { await api('/servers/stop' + q, { method: 'POST' }); } catch (e) { toast(e.message, 'err'); }
      refreshServers(true);
      break;
    case 'log': openServerLog(s); break;
    case 'props': editServerProps(s); break;
    case 'open': api('/servers/open' + q, { method: 'POST' }).catch((e) => toast(e.message, 'err')); break;
    case 'delete': {
      const body = openModal('删除服务端',
        '<p>确定删除 <b>' + esc(s.name || s.id) + '</b> 吗？</p><p class="hint">整个服务端目录（世界存档、插件、配置）都会被删除，无法恢复。</p>',
        '<button class="btn ghost" data-act="no">取消</button><button class="btn danger" data-act="yes">删除</button>');
      $('#modalFoot [data-act=no]').onclick = () => closeModal();
      $('#modalFoot [data-act=yes]').onclick = async () => {
        if (modalAlive(body)) closeModal();
        try {
          await api('/servers/delete' + q, { method: 'POST' });
          toast('已删除', 'ok');
        } catch (e) {
          toast(e.message, 'err');
        }
        refreshServers(true);
      };
      break;
    }
    default: break;
  }
}

// ---- creation

function newServerFormHTML() {
  return '<div class="srv-form">' +
    '<label class="srv-field"><span>服务端名称</span><input class="field wide" id="nsName" placeholder="我的生存服"></label>' +
    '<div class="srv-field"><span>服务端核心 <span class="hint" id="nsCoreHint"></span></span><div class="srv-cards" id="nsCores"><p class="hint">读取中…</p></div></div>' +
    '<label class="srv-field"><span>游戏版本</span><select class="field wide" id="nsVer"><option value="">读取中…</option></select></label>' +
    '<div class="srv-row">' +
    '<label class="srv-field"><span>端口</span><input class="field num" type="number" id="nsPort" value="25565"></label>' +
    '<label class="srv-field"><span>内存（MB）</span><input class="field num" type="number" step="512" id="nsMem" value="4096"></label>' +
    '<label class="srv-field"><span>正版验证</span><span class="srv-check"><input type="checkbox" id="nsOnline"> <span data-no-i18n>online-mode</span></span></label></div>' +
    '<div class="srv-field"><span>下载源</span><div class="srv-cards" id="nsSources"></div></div>' +
    '<label class="srv-check srv-eula"><input type="checkbox" id="nsEula"> <span>我已阅读并同意 Minecraft 最终用户许可协议（EULA）</span></label>' +
    '</div>';
}

function openNewServerModal() {
  const body = openModal('新建服务端', newServerFormHTML(),
    '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="yes">创建并下载服务端</button>', true);
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  $('#modalFoot [data-act=yes]').onclick = () => createServer(body);
  $('#nsOnline', body).onchange = (ev) => toast(ev.target.checked ? '已开启正版验证（需正版账号才能进服）' : '已关闭正版验证（离线账号也能进）');
  $('#nsVer', body).onchange = (ev) => { MP.selVer = ev.target.value; checkCoreAvail(body); };
  renderSourceCards(body);
  loadCores(body);
  loadServerVersions(body);
}

async function loadCores(body) {
  if (!MP.cores.length) {
    let r;
    try {
      r = await api('/servers/cores');
    } catch (e) {
      const box = $('#nsCores', body);
      if (modalAlive(body) && box) box.innerHTML = '<p class="err-text">' + esc(e.message) + '</p>';
      return;
    }
    MP.cores = Array.isArray(r.cores) ? r.cores : [];
    if (Array.isArray(r.sources) && r.sources.length) MP.sources = r.sources;
  }
  if (!modalAlive(body)) return;
  renderCoreCards(body);
  renderSourceCards(body);
}

// A core is greyed when a version is chosen whose availability map says no.
function coreOff(id) {
  if (id === 'auto' || !MP.selVer) return false;
  const m = MP.has[MP.selVer];
  return !!m && m[id] === false;
}

function renderCoreCards(body) {
  const box = $('#nsCores', body);
  if (!box || !MP.cores.length) return;
  box.innerHTML = MP.cores.map((c) => '<button type="button" class="srv-pick' + (c.id === MP.selCore ? ' on' : '') + (coreOff(c.id) ? ' off' : '') +
    '" data-core="' + esc(c.id) + '"><b>' + esc(c.name) + '</b>' + (c.tag ? ' <span class="chip">' + esc(c.tag) + '</span>' : '') +
    '<span class="hint">' + esc(c.desc || '') + '</span></button>').join('');
  $$('[data-core]', box).forEach((b) => {
    b.onclick = () => {
      const id = b.dataset.core;
      if (coreOff(id)) { toast('这个核心不支持当前游戏版本，换一个版本或选「自动选择」'); return; }
      if (id === MP.selCore) return;
      MP.selCore = id;
      renderCoreCards(body);
      loadServerVersions(body);
    };
  });
}

function paintCores(body) {
  if (!modalAlive(body)) return;
  const hint = $('#nsCoreHint', body);
  if (hint) hint.textContent = MP.selVer ? '· 灰色表示不支持 ' + MP.selVer : '';
  if (MP.selCore !== 'auto' && coreOff(MP.selCore)) {
    MP.selCore = 'auto';
    renderCoreCards(body);
    toast('当前核心不支持 ' + MP.selVer + '，已切换为「自动选择」');
    return;
  }
  renderCoreCards(body);
}

async function checkCoreAvail(body) {
  const ver = MP.selVer;
  if (ver && !MP.has[ver]) {
    try {
      const r = await api('/servers/cores?ver=' + encodeURIComponent(ver));
      const m = {};
      (Array.isArray(r.cores) ? r.cores : []).forEach((c) => { m[c.id] = !!c.has; });
      MP.has[ver] = m;
    } catch { /* availability stays unknown */ }
  }
  if (ver === MP.selVer) paintCores(body);
}

async function loadServerVersions(body) {
  const sel = $('#nsVer', body);
  if (!sel) return;
  sel.innerHTML = '<option value="">读取中…</option>';
  const core = MP.selCore === 'auto' ? 'vanilla' : MP.selCore;
  let rows = [];
  try {
    const r = await api('/servers/versions?core=' + encodeURIComponent(core));
    rows = Array.isArray(r.versions) ? r.versions : [];
  } catch { rows = []; }
  if (!modalAlive(body) || (MP.selCore === 'auto' ? 'vanilla' : MP.selCore) !== core) return;
  MP.versions = rows;
  if (!rows.length) {
    sel.innerHTML = '<option value="">没有可用版本</option>';
    MP.selVer = '';
  } else {
    if (!rows.some((v) => v.id === MP.selVer)) {
      const rel = rows.find((v) => !v.snapshot);
      MP.selVer = (rel || rows[0]).id;
    }
    sel.innerHTML = rows.map((v) => '<option value="' + esc(v.id) + '">' + esc(v.id + (v.snapshot ? '（快照）' : '') + ' · Java ' + v.java) + '</option>').join('');
    sel.value = MP.selVer;
  }
  checkCoreAvail(body);
}

function renderSourceCards(body) {
  const box = $('#nsSources', body);
  if (!box) return;
  const rows = MP.sources.length ? MP.sources : MP_DEFAULT_SOURCES;
  box.innerHTML = rows.map((s) => '<button type="button" class="srv-pick' + (s.id === MP.selSource ? ' on' : '') + '" data-src="' + esc(s.id) + '"><b>' +
    esc(s.name) + '</b><span class="hint">' + esc(s.desc || '') + '</span></button>').join('');
  $$('[data-src]', box).forEach((b) => {
    b.onclick = () => { MP.selSource = b.dataset.src; renderSourceCards(body); };
  });
}

// The whole number in a field; empty, 0 or not a number gives the fallback.
function fieldNumber(el, fallback) {
  const n = Math.round(Number(String(el ? el.value : '').trim()));
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

async function createServer(body) {
  const name = $('#nsName', body).value.trim();
  if (!name) { toast('先给服务端起个名字', 'err'); return; }
  if (!MP.selVer) { toast('请选择游戏版本', 'err'); return; }
  if (!$('#nsEula', body).checked) { toast('请先勾选同意 Minecraft EULA', 'err'); return; }
  const req = {
    name, gameVersion: MP.selVer, core: MP.selCore, source: MP.selSource,
    port: fieldNumber($('#nsPort', body), 25565), memoryMB: fieldNumber($('#nsMem', body), 4096),
    online: $('#nsOnline', body).checked, eula: true,
  };
  let r;
  try {
    r = await api('/servers', { body: req });
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  const pm = progressModal('正在创建服务端');
  try {
    await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    toast('服务端创建完成，可以启动了', 'ok');
  } catch (e) {
    pm.close();
    toast(e.message, 'err');
  }
  refreshServers(true);
}

// ---- console

function openServerLog(s) {
  const body = openModal('控制台 · ' + (s.name || s.id),
    '<div class="srv-quick">' + CONSOLE_QUICK.map((c) => '<button class="btn ghost small" data-cmd="' + esc(c) + '" data-no-i18n>' + esc(c.trim()) + '</button>').join('') + '</div>' +
    '<pre class="srv-log" id="srvLog">读取中…</pre>' +
    '<div class="srv-cmdline"><input class="field wide" id="srvCmd" placeholder="输入服务端指令后回车，例如 list" spellcheck="false" autocomplete="off">' +
    '<button class="btn" id="srvSend">发送</button></div>' +
    '<p class="hint">指令会直接写到服务端标准输入，不需要带斜杠；服务端没启动时发送会提示。</p>',
    '<button class="btn ghost" data-act="stop">停止服务端</button><button class="btn" data-act="close">关闭</button>', true);
  const q = '?id=' + encodeURIComponent(s.id);
  const logEl = $('#srvLog', body);
  const input = $('#srvCmd', body);
  let timer = null;
  const stop = () => { clearInterval(timer); timer = null; };
  const read = async () => {
    let text;
    try {
      text = (await api('/servers/log' + q)).text;
    } catch (e) {
      if (logEl.isConnected) logEl.textContent = e.message;
      return;
    }
    if (!logEl.isConnected) return;
    const atEnd = logEl.scrollHeight - logEl.scrollTop - logEl.clientHeight <= 50;
    logEl.textContent = text ? String(text) : '（空）';
    if (atEnd) logEl.scrollTop = logEl.scrollHeight;
  };
  read();
  timer = setInterval(() => {
    if (!logEl.isConnected || !$('#modalLayer').classList.contains('on')) { stop(); return; }
    read();
  }, 1500);
  $$('[data-cmd]', body).forEach((b) => { b.onclick = () => { input.value = b.dataset.cmd; input.focus(); }; });
  const send = async () => {
    const command = input.value.trim();
    if (!command) return;
    try {
      await api('/servers/cmd', { body: { id: s.id, command } });
    } catch (e) {
      toast(e.message, 'err');
      return;
    }
    if (!Array.isArray(MP.cmdHist)) MP.cmdHist = [];
    if (MP.cmdHist[MP.cmdHist.length - 1] !== command) MP.cmdHist.push(command);
    MP.cmdIdx = 0;
    input.value = '';
    read();
  };
  $('#srvSend', body).onclick = send;
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); send(); return; }
    if (ev.key !== 'ArrowUp' && ev.key !== 'ArrowDown') return;
    ev.preventDefault();
    const hist = Array.isArray(MP.cmdHist) ? MP.cmdHist : [];
    const idx = Math.max(0, Math.min(hist.length, (MP.cmdIdx || 0) + (ev.key === 'ArrowUp' ? 1 : -1)));
    MP.cmdIdx = idx;
    input.value = idx === 0 ? '' : hist[hist.length - idx];
  });
  $('#modalFoot [data-act=close]').onclick = () => { stop(); closeModal(); };
  $('#modalFoot [data-act=stop]').onclick = async () => {
    try {
      await api('/servers/stop' + q, { method: 'POST' });
      toast('已发送 stop 指令，正在保存世界…');
    } catch (e) {
      toast(e.message, 'err');
    }
    refreshServers(true);
  };
}

// ---- server.properties

async function editServerProps(s) {
  const q = '?id=' + encodeURIComponent(s.id);
  let text;
  try {
    text = (await api('/servers/props' + q)).text;
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  const body = openModal('服务器配置 · server.properties',
    '<textarea class="field wide srv-props" id="srvProps" spellcheck="false" data-no-i18n></textarea>' +
    '<p class="hint">常见项：server-port（端口）、motd（列表标语）、online-mode（正版验证）、max-players（人数上限）、difficulty（难度）。保存后重启服务端生效。</p>',
    '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="yes">保存</button>', true);
  $('#srvProps', body).value = String(text || '');
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  $('#modalFoot [data-act=yes]').onclick = async () => {
    try {
      await api('/servers/props', { body: { id: s.id, text: $('#srvProps', body).value } });
    } catch (e) {
      toast(e.message, 'err');
      return;
    }
    toast('配置已保存', 'ok');
    if (modalAlive(body)) closeModal();
    refreshServers(true);
  };
}

addTexts([
  ['联机', 'Play together', 'マルチプレイ'],
  ['开服', 'Host a server', 'サーバーを立てる'],
  ['下载服务端核心，创建 / 启动 / 管理自己的服务器', 'Download a server core; create, start and manage your own servers', 'サーバーコアをダウンロードし、自分のサーバーを作成・起動・管理'],
  ['陶瓦联机，免公网 IP 的局域网穿透', 'Terracotta rooms: LAN play without a public IP', 'Terracotta：グローバル IP なしで LAN プレイ'],
  ['我的服务端', 'My servers', 'マイサーバー'],
  ['＋ 新建服务端', '＋ New server', '＋ 新規サーバー'],
  ['打开目录', 'Open folder', 'フォルダーを開く'],
  ['刷新', 'Refresh', '更新'],
  ['读取中…', 'Loading…', '読み込み中…'],
  ['还没有服务端', 'No servers yet', 'サーバーはまだありません'],
  ['点右上角「＋ 新建服务端」，选核心和版本就能开服', 'Click "＋ New server" at the top right and pick a core and a version to start hosting', '右上の「＋ 新規サーバー」からコアとバージョンを選ぶだけで始められます'],
  ['运行中', 'Running', '稼働中'],
  ['已停止', 'Stopped', '停止中'],
  ['启动', 'Start', '起動'],
  ['停止', 'Stop', '停止'],
  ['日志', 'Log', 'ログ'],
  ['配置', 'Settings', '設定'],
  ['目录', 'Folder', 'フォルダー'],
  ['删除', 'Delete', '削除'],
  ['服务端已启动，正在加载…', 'Server started, loading…', 'サーバーを起動しました。読み込み中…'],
  ['已发送 stop 指令，正在保存世界…', 'Sent the stop command; saving the world…', 'stop コマンドを送りました。ワールドを保存中…'],
  ['删除服务端', 'Delete server', 'サーバーを削除'],
  ['整个服务端目录（世界存档、插件、配置）都会被删除，无法恢复。', 'The whole server folder (worlds, plugins, settings) will be deleted. This cannot be undone.', 'サーバーフォルダー全体（ワールド・プラグイン・設定）が削除され、元に戻せません。'],
  ['已删除', 'Deleted', '削除しました'],
  ['新建服务端', 'New server', '新規サーバー'],
  ['创建并下载服务端', 'Create and download', '作成してダウンロード'],
  ['服务端名称', 'Server name', 'サーバー名'],
  ['我的生存服', 'My survival server', 'マイサバイバル'],
  ['服务端核心', 'Server core', 'サーバーコア'],
  ['游戏版本', 'Game version', 'ゲームバージョン'],
  ['端口', 'Port', 'ポート'],
  ['内存（MB）', 'Memory (MB)', 'メモリ（MB）'],
  ['正版验证', 'Online mode', '正規認証'],
  ['下载源', 'Download source', 'ダウンロード元'],
  ['我已阅读并同意 Minecraft 最终用户许可协议（EULA）', 'I have read and agree to the Minecraft End User License Agreement (EULA)', 'Minecraft エンドユーザー使用許諾契約（EULA）を読み、同意します'],
  ['已开启正版验证（需正版账号才能进服）', 'Online mode on (players need a genuine account)', '正規認証オン（正規アカウントが必要）'],
  ['已关闭正版验证（离线账号也能进）', 'Online mode off (offline accounts can join)', '正規認証オフ（オフラインアカウントも参加可）'],
  ['这个核心不支持当前游戏版本，换一个版本或选「自动选择」', 'This core does not support the chosen game version; pick another version or "Auto"', 'このコアは選んだバージョンに対応していません。別のバージョンか「自動選択」を選んでください'],
  ['没有可用版本', 'No versions available', '利用できるバージョンがありません'],
  ['先给服务端起个名字', 'Give the server a name first', 'まずサーバー名を付けてください'],
  ['请选择游戏版本', 'Choose a game version', 'ゲームバージョンを選んでください'],
  ['请先勾选同意 Minecraft EULA', 'Tick the box to agree to the Minecraft EULA first', 'まず Minecraft EULA への同意にチェックしてください'],
  ['正在创建服务端', 'Creating the server', 'サーバーを作成中'],
  ['服务端创建完成，可以启动了', 'Server created; ready to start', 'サーバーを作成しました。起動できます'],
  ['第三方 MSLMC', 'MSLMC mirror', 'MSLMC ミラー'],
  ['官方直链', 'Official links', '公式リンク'],
  ['输入服务端指令后回车，例如 list', 'Type a server command and press Enter, e.g. list', 'サーバーコマンドを入力して Enter（例：list）'],
  ['发送', 'Send', '送信'],
  ['停止服务端', 'Stop server', 'サーバーを停止'],
  ['关闭', 'Close', '閉じる'],
  ['指令会直接写到服务端标准输入，不需要带斜杠；服务端没启动时发送会提示。', "Commands go straight to the server's standard input, without a slash; sending while the server is stopped shows a notice.", 'コマンドはサーバーの標準入力へ直接送られます。スラッシュは不要です。停止中に送ると通知されます。'],
  ['（空）', '(empty)', '（空）'],
  ['服务器配置 · server.properties', 'Server settings · server.properties', 'サーバー設定 · server.properties'],
  ['保存', 'Save', '保存'],
  ['配置已保存', 'Settings saved', '設定を保存しました'],
  ['常见项：server-port（端口）、motd（列表标语）、online-mode（正版验证）、max-players（人数上限）、difficulty（难度）。保存后重启服务端生效。', 'Common keys: server-port (port), motd (list message), online-mode (genuine accounts), max-players (player limit), difficulty. Restart the server for changes to apply.', 'よく使う項目：server-port（ポート）、motd（一覧の表示文）、online-mode（正規認証）、max-players（最大人数）、difficulty（難易度）。保存後、サーバーの再起動で反映されます。'],
]);

// ---------------------------------------------------------------- start

function showBootError(msg) {
  const bar = document.createElement('div');
  bar.className = 'boot-error';
  bar.textContent = '启动失败：' + msg;
  document.body.prepend(bar);
}

function loadVersionsOnce() {
  if (typeof lookupGlobal('loadVersions') === 'function') return Promise.resolve(hook('loadVersions')).catch(() => {});
  return api('/versions?type=all').then((r) => {
    if (r && Array.isArray(r.versions)) S.versions = r.versions;
  }).catch(() => {});
}

async function boot() {
  try {
    hook('bindMarket');
    $$('.rail .nav').forEach((b) => { b.onclick = () => go(b.dataset.page); });
    document.addEventListener('click', (ev) => {
      const link = ev.target.closest && ev.target.closest('[data-goto]');
      if (link) { ev.preventDefault(); go(link.dataset.goto); }
    });
    hook('bindHomeActions');
    hook('bindSavesActions');

    setupTitleBar();
    $$('svg').forEach((s) => { if (!s.hasAttribute('viewBox') && !s.classList.contains('icon-sprite')) s.setAttribute('viewBox', '0 0 24 24'); });

    $('#modalX').onclick = () => closeModal();
    $('#modalLayer').addEventListener('mousedown', (ev) => { if (ev.target === ev.currentTarget) closeModal(); });
    $('#subX').onclick = () => closeSubModal(false);
    $('#subLayer').addEventListener('mousedown', (ev) => { if (ev.target === ev.currentTarget) closeSubModal(false); });
    $('#logBtn').onclick = () => showLogs();
    $('#dlListBtn').onclick = () => {
      if (typeof lookupGlobal('showDownloadList') === 'function') hook('showDownloadList');
      else go('downloads');
    };
    $('#themeBtn').onclick = () => toggleTheme();
    $('#accChip').onclick = () => go('accounts');

    window.addEventListener('dragover', (ev) => ev.preventDefault());
    window.addEventListener('drop', (ev) => ev.preventDefault());

    await refresh();

    applyTheme();
    loadVersionsOnce();
    hook('startDownloadBadge');
    setInterval(watchRunning, 4000);

    const frag = decodeURIComponent(location.hash.replace(/^#/, ''));
    switchPage(TITLES[frag] ? frag : 'home');

    initI18n();
    applyLanguage((S.boot.config && S.boot.config.language) || 'zh-CN');

    window.addEventListener('hashchange', () => {
      const key = decodeURIComponent(location.hash.replace(/^#/, ''));
      if (TITLES[key]) switchPage(key);
    });
  } catch (e) {
    showBootError(e && e.message ? e.message : String(e));
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
