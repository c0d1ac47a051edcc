'use strict';
// The page shell: shared state, requests, notices, dialogs, task polling,
// the title bar, navigation, the look and the languages, the settings page,
// the log viewer and the about tab. Pages of other features hook in through
// their own functions, which are called only when they exist.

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
  multi: ['多人', '陶瓦联机，或者开一个自己的服务器'],
  fun: ['娱乐', '今日人品与猫爪点点乐'],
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
      if (!S.res.loaded && typeof lookupGlobal('searchResources') === 'function') {
        hook('searchResources');
        S.res.loaded = true;
      }
      break;
    case 'accounts': hook('renderAccounts'); break;
    case 'settings': renderSettings(); break;
    case 'skin': hook('initSkinPage'); break;
    case 'fun': hook('initFunPage'); break;
    case 'seedmap': hook('initSeedMapPage'); break;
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
  $('#accName').textContent = acc ? acc.name || '' : '未登录';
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

// One dictionary per language, from the Chinese text to its translation.
const I18N_TEXT = {
  'en-US': {
    '柚岚启动器': 'VelMora Launcher',
    '首页': 'Home', '版本': 'Versions', '资源': 'Resources', '账号': 'Accounts', '皮肤': 'Skins', '多人': 'Multiplayer',
    '娱乐': 'Fun', '地图': 'Map', '存档': 'Saves', '下载': 'Downloads', '设置': 'Settings',
    '版本实例': 'Instances', '种子地图': 'Seed Map', '关于': 'About',
    '固定到首页的版本可以一键启动': 'Versions pinned to the home page start with one click',
    '每个实例独立目录，模组与存档互不影响': 'Each instance has its own folder; mods and saves never mix',
    '数据来自 Modrinth，下载走国内镜像加速': 'Data from Modrinth, downloads sped up through mirrors',
    '离线 / 正版 / 第三方，同时只启用一个': 'Offline / Microsoft / third party, one active at a time',
    '预览当前账号的皮肤，支持静止/闲置/行走/奔跑': "Preview the current account's skin: still, idle, walking or running",
    '陶瓦联机，或者开一个自己的服务器': 'Play together through Terracotta, or run a server of your own',
    '今日人品与猫爪点点乐': "Today's luck and Paw Tap",
    '输入种子看群系与结构分布，可拖拽缩放': 'Enter a seed to see biomes and structures; drag and zoom',
    '查看并编辑 Minecraft 存档（NBTExplorer）': 'View and edit Minecraft saves (NBTExplorer)',
    '游戏文件、模组与服务端的下载队列': 'Download queue for game files, mods and servers',
    '所有改动即时保存': 'Every change is saved at once',
    '通用': 'General', '外观': 'Appearance', '全局': 'Game', '网络': 'Network', '翻译': 'Translation', '目录': 'Folders',
    '语言': 'Language', '桌面悬浮窗': 'Desktop widget', '悬浮窗置顶': 'Widget on top', '悬浮窗位置': 'Widget position',
    '启动器更新': 'Launcher updates', '界面字体': 'Interface font', '今日运势接口': 'Fortune service', '关闭窗口时': 'When closing the window',
    '下载进度 / 账号 / 正在运行': 'Downloads / account / running games', '始终显示在其他窗口上方': 'Always above other windows',
    '固定位置或允许拖动': 'Fixed or draggable', '手动 / 自动 / 关闭': 'Manual / automatic / off',
    '默认跟随系统；只影响启动器文字': "Follows the system by default; only the launcher's text",
    '留空使用默认接口': 'Leave empty for the default service', '点右上角 × 之后干什么': 'What the × in the corner does',
    '开启': 'On', '本次关闭': 'Off for now', '永久关闭': 'Always off', '置顶': 'On top', '不置顶': 'Not on top',
    '可移动': 'Movable', '固定': 'Fixed', '手动更新': 'Manual', '自动更新': 'Automatic', '关闭更新': 'Off',
    '检查更新': 'Check for updates', '恢复默认字体': 'Default font', '系统默认': 'System default', '自定义…': 'Custom…',
    '保存': 'Save', '恢复默认': 'Reset', '每次询问': 'Ask every time', '最小化到后台': 'Minimise to tray', '退出程序': 'Quit',
    '设置改动即时保存，不需要点保存按钮。': 'Settings are saved as you change them; there is no save button.',
    '界面深浅': 'Theme', '深色 / 浅色': 'Dark / light', '浅色': 'Light', '深色': 'Dark', '主题色': 'Accent colour',
    '替换按钮 / 选中 / 进度条的颜色': 'Colour of buttons, selections and progress bars',
    '选色即生效并自动保存': 'A colour applies and saves as soon as you pick it', '背景': 'Background', '当前效果': 'Preview',
    '全局内存': 'Memory', '初始内存': 'Initial memory', '默认分辨率': 'Default resolution', '全屏启动': 'Full screen',
    '启用': 'Enabled', '全局 JVM 参数': 'JVM arguments',
    '改动即时保存（输入框失焦或回车后写入）。': 'Changes are saved at once (when a field loses focus or on Enter).',
    '资源页翻译': 'Resource translation', '默认显示英文原文': 'Shows the English original by default',
    '启用（需要你自己的 API Key）': 'Enable (needs your own API key)', '接口地址': 'Service address', '模型': 'Model',
    '改动即时保存。': 'Changes are saved at once.',
    '.minecraft（游戏目录）': '.minecraft (game folder)', 'VELMORA（启动器数据）': 'VELMORA (launcher data)',
    '选择文件夹': 'Choose folder', '保存并迁移': 'Save and move', '当前：': 'In use:',
    '清理资源文件与依赖库': 'Clean up assets and libraries', '删除资源文件和依赖库': 'Delete assets and libraries',
    '刷新': 'Refresh', '安装': 'Install', '启动': 'Launch', '删除': 'Delete', '取消': 'Cancel', '暂停': 'Pause',
    '继续': 'Resume', '关闭': 'Close', '确认': 'Confirm', '读取中…': 'Loading…', '失败': 'Failed',
    '已保存': 'Saved', '运行日志': 'Log', '确认删除': 'Delete', '取消删除': 'Keep', '放到后台': 'Run in background',
    '准备中…': 'Preparing…', '处理中…': 'Working…', '最小化': 'Minimise', '最大化': 'Maximise', '还原': 'Restore',
    '切换到浅色': 'Switch to light', '切换到深色': 'Switch to dark',
    '当前账号': 'Current account', '未登录': 'Not signed in',
    '离线账号': 'Offline account', '正版账号': 'Microsoft account', '第三方账号': 'Third-party account', '还没有账号': 'No account yet',
    '今日人品': "Today's luck", '猫爪点点乐': 'Paw Tap', '井字棋': 'Tic-tac-toe',
    '制作团队': 'Team', '许可证': 'Licence', '开源组件': 'Open-source components', '查看 MIT 许可证全文': 'Read the MIT licence',
    '原项目': 'Project', '许可全文': 'Licence text',
  },
  'ja-JP': {
    '柚岚启动器': 'VelMora ランチャー',
    '首页': 'ホーム', '版本': 'バージョン', '资源': 'リソース', '账号': 'アカウント', '皮肤': 'スキン', '多人': 'マルチ',
    '娱乐': 'お楽しみ', '地图': 'マップ', '存档': 'セーブ', '下载': 'ダウンロード', '设置': '設定',
    '版本实例': 'インスタンス', '种子地图': 'シードマップ', '关于': '情報',
    '固定到首页的版本可以一键启动': 'ホームに固定したバージョンはワンクリックで起動できます',
    '每个实例独立目录，模组与存档互不影响': 'インスタンスごとに別フォルダ。MOD とセーブは混ざりません',
    '数据来自 Modrinth，下载走国内镜像加速': 'データは Modrinth から、ダウンロードはミラーで高速化',
    '离线 / 正版 / 第三方，同时只启用一个': 'オフライン / Microsoft / サードパーティ、同時に一つだけ有効',
    '预览当前账号的皮肤，支持静止/闲置/行走/奔跑': '現在のアカウントのスキンをプレビュー（静止・待機・歩行・走行）',
    '陶瓦联机，或者开一个自己的服务器': 'Terracotta で一緒に遊ぶか、自分のサーバーを立てる',
    '今日人品与猫爪点点乐': '今日の運勢と肉球タップ',
    '输入种子看群系与结构分布，可拖拽缩放': 'シードを入力してバイオームと構造物を表示。ドラッグとズーム可',
    '查看并编辑 Minecraft 存档（NBTExplorer）': 'Minecraft のセーブを表示・編集（NBTExplorer）',
    '游戏文件、模组与服务端的下载队列': 'ゲームファイル・MOD・サーバーのダウンロードキュー',
    '所有改动即时保存': '変更はすぐに保存されます',
    '通用': '一般', '外观': '外観', '全局': 'ゲーム', '网络': 'ネットワーク', '翻译': '翻訳', '目录': 'フォルダ',
    '语言': '言語', '桌面悬浮窗': 'デスクトップウィジェット', '悬浮窗置顶': 'ウィジェットを最前面に', '悬浮窗位置': 'ウィジェットの位置',
    '启动器更新': 'ランチャーの更新', '界面字体': '表示フォント', '今日运势接口': '運勢サービス', '关闭窗口时': 'ウィンドウを閉じるとき',
    '下载进度 / 账号 / 正在运行': 'ダウンロード / アカウント / 実行中', '始终显示在其他窗口上方': '常に他のウィンドウより前に表示',
    '固定位置或允许拖动': '固定するかドラッグ可能にする', '手动 / 自动 / 关闭': '手動 / 自動 / オフ',
    '默认跟随系统；只影响启动器文字': '既定ではシステムに従います。ランチャーの文字だけに影響します',
    '留空使用默认接口': '空欄なら既定のサービス', '点右上角 × 之后干什么': '右上の × を押したときの動作',
    '开启': 'オン', '本次关闭': '今回だけオフ', '永久关闭': '常にオフ', '置顶': '最前面', '不置顶': '最前面にしない',
    '可移动': '移動可', '固定': '固定', '手动更新': '手動', '自动更新': '自動', '关闭更新': 'オフ',
    '检查更新': '更新を確認', '恢复默认字体': '既定のフォント', '系统默认': 'システム既定', '自定义…': 'カスタム…',
    '保存': '保存', '恢复默认': '既定に戻す', '每次询问': '毎回確認', '最小化到后台': 'トレイに最小化', '退出程序': '終了',
    '设置改动即时保存，不需要点保存按钮。': '設定は変更するとすぐ保存されます。保存ボタンはありません。',
    '界面深浅': 'テーマ', '深色 / 浅色': 'ダーク / ライト', '浅色': 'ライト', '深色': 'ダーク', '主题色': 'アクセントカラー',
    '替换按钮 / 选中 / 进度条的颜色': 'ボタン・選択・進捗バーの色',
    '选色即生效并自动保存': '色を選ぶとすぐに反映・保存されます', '背景': '背景', '当前效果': 'プレビュー',
    '全局内存': 'メモリ', '初始内存': '初期メモリ', '默认分辨率': '既定の解像度', '全屏启动': 'フルスクリーン',
    '启用': '有効', '全局 JVM 参数': 'JVM 引数',
    '改动即时保存（输入框失焦或回车后写入）。': '変更はすぐに保存されます（入力欄を離れるか Enter で書き込み）。',
    '资源页翻译': 'リソースの翻訳', '默认显示英文原文': '既定では英語の原文を表示',
    '启用（需要你自己的 API Key）': '有効にする（自分の API キーが必要）', '接口地址': 'サービスのアドレス', '模型': 'モデル',
    '改动即时保存。': '変更はすぐに保存されます。',
    '.minecraft（游戏目录）': '.minecraft（ゲームフォルダ）', 'VELMORA（启动器数据）': 'VELMORA（ランチャーのデータ）',
    '选择文件夹': 'フォルダを選択', '保存并迁移': '保存して移動', '当前：': '使用中：',
    '清理资源文件与依赖库': 'アセットとライブラリの整理', '删除资源文件和依赖库': 'アセットとライブラリを削除',
    '刷新': '更新', '安装': 'インストール', '启动': '起動', '删除': '削除', '取消': 'キャンセル', '暂停': '一時停止',
    '继续': '再開', '关闭': '閉じる', '确认': '確認', '读取中…': '読み込み中…', '失败': '失敗',
    '已保存': '保存しました', '运行日志': 'ログ', '确认删除': '削除する', '取消删除': 'やめる', '放到后台': 'バックグラウンドへ',
    '准备中…': '準備中…', '处理中…': '処理中…', '最小化': '最小化', '最大化': '最大化', '还原': '元に戻す',
    '切换到浅色': 'ライトに切り替え', '切换到深色': 'ダークに切り替え',
    '当前账号': '現在のアカウント', '未登录': '未ログイン',
    '离线账号': 'オフラインアカウント', '正版账号': 'Microsoft アカウント', '第三方账号': 'サードパーティアカウント', '还没有账号': 'アカウントがありません',
    '今日人品': '今日の運勢', '猫爪点点乐': '肉球タップ', '井字棋': '三目並べ',
    '制作团队': '制作チーム', '许可证': 'ライセンス', '开源组件': 'オープンソースコンポーネント', '查看 MIT 许可证全文': 'MIT ライセンス全文を見る',
    '原项目': 'プロジェクト', '许可全文': 'ライセンス全文',
  },
};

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
    if (Object.prototype.hasOwnProperty.call(dict, core)) out = dict[core];
    else {
      const bare = core.replace(TRAIL_PUNCT, '');
      if (bare !== core && Object.prototype.hasOwnProperty.call(dict, bare)) out = dict[bare];
    }
  }
  return lead + out + trail;
}

const I18N_SKIP = 'script,style,noscript,textarea,pre,code,.mono,.tree,.lic-text,.log-panel,.nm,.t,.s,.fname,[data-no-i18n]';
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

// ---------------------------------------------------------------- settings

function isPlainObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

function mergeConfig(patch) {
  const cfg = cfgOf();
  for (const [k, v] of Object.entries(patch || {})) {
    if (isPlainObject(v)) {
      const cur = isPlainObject(cfg[k]) ? cfg[k] : {};
      Object.assign(cur, v);
      cfg[k] = cur;
    } else {
      cfg[k] = v;
    }
  }
}

async function liveSave(patch, tip) {
  mergeConfig(patch);
  try {
    await api('/settings', { method: 'POST', body: patch });
    if (tip) toast(tip, 'ok');
    return true;
  } catch (e) {
    toast(e.message, 'err');
    return false;
  }
}

function row(label, hint, ctlHTML) {
  return '<div class="set-row"><div class="lbl"><b>' + esc(label) + '</b>' + (hint ? '<span class="hint">' + esc(hint) + '</span>' : '') +
    '</div><div class="ctl">' + ctlHTML + '</div></div>';
}

function seg(name, options, current) {
  return '<div class="seg" data-seg="' + esc(name) + '">' + options.map(([v, label]) =>
    '<button data-v="' + esc(v) + '" class="' + (v === current ? 'on' : '') + '">' + esc(label) + '</button>').join('') + '</div>';
}

function markSeg(name, value) {
  $$('[data-seg="' + name + '"] button').forEach((b) => b.classList.toggle('on', b.dataset.v === value));
}

function onSeg(panel, name, fn) {
  $$('[data-seg="' + name + '"] button', panel).forEach((b) => { b.onclick = () => fn(b.dataset.v, b); });
}

// Text fields save on change; Enter leaves the field, which saves.
function enterLeaves(el) {
  el.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); el.blur(); } });
}

function renderSettings() {
  const panel = $('#settingsPanel');
  if (!panel) return;
  const tab = S.setTab || 'general';
  $$('#setTabs .tab').forEach((b) => {
    b.classList.toggle('on', b.dataset.tab === tab);
    b.onclick = () => { S.setTab = b.dataset.tab; renderSettings(); };
  });
  const cfg = cfgOf();
  panel.replaceChildren();
  switch (tab) {
    case 'general': renderGeneralTab(panel, cfg); break;
    case 'appearance': renderAppearanceTab(panel, cfg); break;
    case 'java': renderHookedTab(panel, 'renderJavaTab', 'Java 运行时的管理尚未接入。'); break;
    case 'game': renderGameTab(panel, cfg); break;
    case 'network': renderHookedTab(panel, 'renderNetworkTab', '下载源与代理的设置尚未接入。'); break;
    case 'translate': renderTranslateTab(panel, cfg); break;
    case 'paths': renderPathsTab(panel); break;
    case 'about': renderAboutTab(panel); break;
    default: break;
  }
}

function renderHookedTab(panel, fnName, emptyText) {
  if (typeof lookupGlobal(fnName) === 'function') {
    hook(fnName, panel);
    return;
  }
  panel.innerHTML = '<div class="card"><div class="empty-tab">' + esc(emptyText) + '</div></div>';
}

const LANG_OPTIONS = [['zh-CN', '简体中文'], ['zh-TW', '繁體中文'], ['en-US', 'English'], ['ja-JP', '日本語']];

function renderGeneralTab(panel, cfg) {
  const floatMark = cfg.floatWindow === false ? 'off' : 'on';
  const closeMark = cfg.closeAction || (cfg.closeToTray ? 'tray' : 'ask');
  const updateMark = cfg.updateMode === 'auto' || cfg.updateMode === 'off' ? cfg.updateMode : 'manual';
  const lang = cfg.language || 'zh-CN';
  panel.innerHTML = '<div class="card">' +
    row('语言', 'Language / 言語', '<select class="field" id="stLang" data-no-i18n>' + LANG_OPTIONS.map(([v, l]) =>
      '<option value="' + v + '"' + (v === lang ? ' selected' : '') + '>' + l + '</option>').join('') + '</select>') +
    row('桌面悬浮窗', '下载进度 / 账号 / 正在运行', seg('float', [['on', '开启'], ['session', '本次关闭'], ['off', '永久关闭']], floatMark)) +
    row('悬浮窗置顶', '始终显示在其他窗口上方', seg('floatTop', [['1', '置顶'], ['0', '不置顶']], cfg.floatTop === false ? '0' : '1')) +
    row('悬浮窗位置', '固定位置或允许拖动', seg('floatMovable', [['1', '可移动'], ['0', '固定']], cfg.floatMovable === false ? '0' : '1')) +
    row('启动器更新', '手动 / 自动 / 关闭', seg('update', [['manual', '手动更新'], ['auto', '自动更新'], ['off', '关闭更新']], updateMark) +
      '<button class="btn ghost small" id="stCheckUpdate">检查更新</button>') +
    row('界面字体', '默认跟随系统；只影响启动器文字',
      '<select class="field" id="stFont" disabled><option>读取系统字体…</option></select>' +
      '<input class="field" id="stFontCustom" placeholder="输入已安装的字体名" hidden>' +
      '<button class="btn ghost small" id="stFontReset">恢复默认字体</button>') +
    row('今日运势接口', '留空使用默认接口',
      '<input class="field grow" id="stLuck" placeholder="默认接口（内置地址）" value="' + esc(cfg.luckAPI || '') + '">' +
      '<button class="btn small" id="stLuckSave">保存</button><button class="btn ghost small" id="stLuckReset">恢复默认</button>') +
    row('关闭窗口时', '点右上角 × 之后干什么', seg('close', [['ask', '每次询问'], ['tray', '最小化到后台'], ['exit', '退出程序']], closeMark)) +
    '<p class="tip">设置改动即时保存，不需要点保存按钮。</p></div>';

  $('#stLang', panel).onchange = async (ev) => {
    const code = ev.target.value;
    mergeConfig({ language: code });
    applyLanguage(code);
    try {
      await api('/settings', { method: 'POST', body: { language: code } });
      toast('语言已切换', 'ok');
      renderSettings();
      applyLanguage(code);
    } catch (e) {
      toast(e.message, 'err');
    }
  };

  api('/float/state').then((st) => {
    if (!st || !panel.isConnected) return;
    markSeg('float', !st.permanent ? 'off' : st.running ? 'on' : 'session');
  }).catch(() => {});
  onSeg(panel, 'float', async (v) => {
    if (v === 'session') {
      try {
        await api('/float/session-close', { method: 'POST' });
        markSeg('float', 'session');
        toast('本次已关闭悬浮窗，下次启动仍会显示', 'ok');
      } catch (e) {
        toast(e.message, 'err');
      }
      return;
    }
    const on = v === 'on';
    markSeg('float', v);
    await liveSave({ floatWindow: on }, on ? '已开启桌面悬浮窗' : '已永久关闭桌面悬浮窗');
  });
  onSeg(panel, 'floatTop', (v) => {
    markSeg('floatTop', v);
    liveSave({ floatTop: v === '1' }, v === '1' ? '悬浮窗已置顶' : '悬浮窗已取消置顶');
  });
  onSeg(panel, 'floatMovable', (v) => {
    markSeg('floatMovable', v);
    liveSave({ floatMovable: v === '1' }, v === '1' ? '悬浮窗已设为可移动' : '悬浮窗已固定位置');
  });
  onSeg(panel, 'update', (v) => {
    markSeg('update', v);
    liveSave({ updateMode: v }, v === 'auto' ? '启动时自动检查更新' : v === 'off' ? '已关闭启动器更新' : '已设为手动更新');
  });
  $('#stCheckUpdate', panel).onclick = () => {
    if (typeof lookupGlobal('checkLauncherUpdate') === 'function') hook('checkLauncherUpdate');
    else toast('暂不支持检查更新', 'err');
  };
  onSeg(panel, 'close', (v) => {
    markSeg('close', v);
    liveSave({ closeAction: v, closeToTray: v === 'tray' },
      v === 'ask' ? '关闭时会先问一句' : v === 'tray' ? '关闭窗口后会缩到右下角托盘' : '关闭窗口就直接退出');
  });

  setupFontRow(panel, cfg);

  const luck = $('#stLuck', panel);
  enterLeaves(luck);
  const saveLuck = async () => {
    const v = luck.value.trim();
    if (await liveSave({ luckAPI: v }, v ? '今日运势接口已保存' : '已恢复默认运势接口')) hook('loadLuckFortune');
  };
  $('#stLuckSave', panel).onclick = saveLuck;
  $('#stLuckReset', panel).onclick = () => { luck.value = ''; saveLuck(); };
}

function setupFontRow(panel, cfg) {
  const sel = $('#stFont', panel);
  const custom = $('#stFontCustom', panel);
  const saveFont = async (font) => {
    mergeConfig({ font });
    applyFont(font);
    try {
      await api('/settings', { method: 'POST', body: { font } });
      toast(font ? '已切换界面字体' : '已恢复系统字体', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  installedFonts().then((fonts) => {
    if (!panel.isConnected) return;
    const choices = fonts.length
      ? [['', '系统默认'], ...fonts.map((f) => [f, f]), ['__custom', '自定义…']]
      : FONT_CHOICES;
    sel.innerHTML = choices.map(([v, l]) => '<option value="' + esc(v) + '">' + esc(l) + '</option>').join('');
    const font = cfg.font || '';
    const listed = choices.some(([v]) => v === font && v !== '__custom');
    if (!font) sel.value = '';
    else if (listed) sel.value = font;
    else {
      sel.value = '__custom';
      custom.hidden = false;
      custom.value = font;
    }
    sel.disabled = false;
  });
  sel.onchange = () => {
    if (sel.value === '__custom') {
      custom.hidden = false;
      custom.focus();
      return;
    }
    custom.hidden = true;
    custom.value = '';
    saveFont(sel.value);
  };
  enterLeaves(custom);
  custom.onchange = () => saveFont(custom.value.trim());
  $('#stFontReset', panel).onclick = async () => {
    sel.value = '';
    custom.value = '';
    custom.hidden = true;
    mergeConfig({ font: '' });
    applyFont('');
    try {
      await api('/settings', { method: 'POST', body: { font: '' } });
      toast('已恢复系统默认字体', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

function renderAppearanceTab(panel, cfg) {
  const ap = currentAppearance();
  const swatches = ACCENTS.map(([name, color]) =>
    '<button class="swatch' + (color.toLowerCase() === ap.accent.toLowerCase() ? ' on' : '') + '" data-accent="' + color +
    '" style="background:' + color + '" title="' + esc(name + ' ' + color) + '"></button>').join('');
  const pickerValue = HEX6.test(ap.accent) ? ap.accent.toLowerCase() : DEFAULT_ACCENT;
  panel.innerHTML = '<div class="card">' +
    row('界面深浅', '深色 / 浅色', '<div class="seg"><button data-mode="light">浅色</button><button data-mode="dark">深色</button></div>') +
    row('主题色', '替换按钮 / 选中 / 进度条的颜色', '<div class="swatches">' + swatches + '</div>' +
      '<input type="color" class="picker" id="stAccentPicker" value="' + pickerValue + '">' +
      '<input class="field" id="stAccentText" value="' + esc(ap.accent) + '" style="width:110px" data-no-i18n>' +
      '<button class="btn ghost small" id="stAccentReset">恢复默认</button><span class="hint">选色即生效并自动保存</span>') +
    '</div><div class="card" id="stBgCard"></div>' +
    '<div class="card"><h3>当前效果</h3><div class="preview-row"><button class="btn">主要按钮</button>' +
    '<button class="btn ghost">次要按钮</button><span class="chip">标签</span><div class="bar"><i style="width:62%"></i></div></div></div>';

  $$('[data-mode]', panel).forEach((b) => {
    const on = b.dataset.mode === ap.mode;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    b.onclick = () => {
      const cur = currentAppearance();
      if (b.dataset.mode !== cur.mode) setAppearance(b.dataset.mode, cur.accent);
    };
  });
  const picker = $('#stAccentPicker', panel);
  const text = $('#stAccentText', panel);
  const markSwatch = (color) => $$('.swatch', panel).forEach((s) => s.classList.toggle('on', s.dataset.accent.toLowerCase() === String(color).toLowerCase()));
  const choose = (color) => {
    picker.value = color.toLowerCase();
    text.value = color;
    markSwatch(color);
    setAppearance('', color);
  };
  $$('.swatch', panel).forEach((s) => { s.onclick = () => choose(s.dataset.accent); });
  picker.oninput = () => {
    text.value = picker.value;
    applyThemeLocal({ accent: picker.value });
  };
  picker.onchange = () => {
    text.value = picker.value;
    markSwatch(picker.value);
    setAppearance('', picker.value);
  };
  enterLeaves(text);
  text.onchange = () => {
    const v = text.value.trim();
    if (!HEX6.test(v)) {
      toast('请输入 #RRGGBB 格式的颜色', 'err');
      text.value = currentAppearance().accent;
      return;
    }
    picker.value = v.toLowerCase();
    markSwatch(v);
    setAppearance('', v);
  };
  $('#stAccentReset', panel).onclick = () => choose(DEFAULT_ACCENT);

  renderBackgroundSection($('#stBgCard', panel));
}

// The background section is drawn here; its records and routes belong to
// the background feature, so without it the section says so.
function renderBackgroundSection(card) {
  const need = ['setBg', 'currentBackground', 'renderBgOpts', 'loadBgInfo', 'uploadBgFiles'];
  const kinds = lookupGlobal('BG_KINDS');
  if (!need.every((n) => typeof lookupGlobal(n) === 'function') || !Array.isArray(kinds)) {
    card.innerHTML = '<h3>背景</h3><div class="empty-tab">自定义背景功能尚未接入，界面使用默认的渐变底色。</div>';
    return;
  }
  const bg = hook('currentBackground');
  const sliders = [
    ['dim', '图 · 压暗', 0, 80, 5, '%'], ['blur', '图 · 模糊', 0, 24, 1, 'px'],
    ['panel', '面板 · 不透明', 20, 100, 2, '%'], ['panelBlur', '面板 · 模糊', 0, 40, 1, 'px'],
  ];
  card.innerHTML = '<h3>背景</h3>' +
    '<div class="set-row"><label class="switch" title="关闭后界面回到纯色底，四个来源都不生效"><input type="checkbox" id="stBgOn"' +
    (bg.enabled ? ' checked' : '') + '><span></span></label><span id="stBgState">' + (bg.enabled ? '已开启' : '已关闭') + '</span></div>' +
    '<div class="bg-sliders">' + sliders.map(([k, label, lo, hi, step, unit]) =>
      '<label><span>' + esc(label) + '</span><input type="range" data-bg="' + k + '" min="' + lo + '" max="' + hi + '" step="' + step +
      '" value="' + (Number(bg[k]) || 0) + '"' + (bg.enabled ? '' : ' disabled') + '><b data-bgv="' + k + '">' + (Number(bg[k]) || 0) + unit + '</b></label>').join('') +
    '</div><div class="bg-kinds">' + kinds.map((k) =>
      '<div class="bg-kind' + (k.id === bg.kind ? ' on' : '') + '" data-kind="' + esc(k.id) + '"><b>' + esc(k.name) + '</b><span class="hint">' +
      esc(k.desc) + '</span><div class="hint">' + (k.id === bg.kind ? '已启用' : '未启用') + '</div></div>').join('') +
    '</div><div id="bgOpts"></div>';
  $('#stBgOn', card).onchange = (ev) => hook('setBg', { enabled: ev.target.checked }, ev.target.checked ? '背景已开启' : '背景已关闭');
  $$('input[data-bg]', card).forEach((inp) => {
    const k = inp.dataset.bg;
    const unit = sliders.find((s) => s[0] === k)[5];
    inp.oninput = () => {
      $('[data-bgv="' + k + '"]', card).textContent = inp.value + unit;
      const rec = hook('ensureBg') || {};
      rec[k] = Number(inp.value);
      hook('applyBackground');
    };
    inp.onchange = () => hook('setBg', { [k]: Number(inp.value) });
  });
  $$('.bg-kind', card).forEach((el) => {
    el.onclick = () => { if (el.dataset.kind !== hook('currentBackground').kind) hook('setBg', { kind: el.dataset.kind }); };
  });
  const tab = card.closest('.set-panel') || card;
  tab.ondragover = (ev) => ev.preventDefault();
  tab.ondrop = (ev) => {
    ev.preventDefault();
    const files = ev.dataTransfer && ev.dataTransfer.files;
    if (files && files.length) hook('uploadBgFiles', files);
  };
  Promise.resolve(hook('loadBgInfo')).then(() => { if (card.isConnected) hook('renderBgOpts'); }).catch(() => {});
}

function renderGameTab(panel, cfg) {
  const g = isPlainObject(cfg.game) ? cfg.game : {};
  const num = (v, d) => (v === undefined || v === null ? d : v);
  panel.innerHTML = '<div class="card">' +
    row('全局内存', '', '<input class="field num" type="number" step="512" id="stMem" value="' + esc(num(g.memoryMB, 4096)) + '"><span class="hint">MB</span>') +
    row('初始内存', '-Xms', '<input class="field num" type="number" step="256" id="stMinMem" value="' + esc(num(g.minMemory, 512)) + '"><span class="hint">MB</span>') +
    row('默认分辨率', '', '<input class="field num" type="number" id="stWidth" value="' + esc(num(g.width, 1280)) + '"><span>×</span>' +
      '<input class="field num" type="number" id="stHeight" value="' + esc(num(g.height, 720)) + '">') +
    row('全屏启动', '', '<label class="check"><input type="checkbox" id="stFull"' + (g.fullscreen ? ' checked' : '') + '><span>启用</span></label>') +
    row('全局 JVM 参数', '', '<input class="field grow" id="stJvm" value="' + esc(g.jvmArgs || '') + '" data-no-i18n>') +
    '<p class="tip">改动即时保存（输入框失焦或回车后写入）。</p></div>';
  const int = (id) => parseInt($(id, panel).value, 10) || 0;
  const save = () => {
    const cur = isPlainObject(cfgOf().game) ? cfgOf().game : {};
    liveSave({
      game: {
        memoryMB: int('#stMem') || 4096,
        minMemory: int('#stMinMem'),
        width: int('#stWidth') || 1280,
        height: int('#stHeight') || 720,
        fullscreen: $('#stFull', panel).checked,
        jvmArgs: $('#stJvm', panel).value,
        showLog: cur.showLog,
        autoJoin: cur.autoJoin,
        extraArgs: cur.extraArgs || '',
      },
    }, '已保存');
  };
  ['#stMem', '#stMinMem', '#stWidth', '#stHeight', '#stJvm'].forEach((id) => {
    const el = $(id, panel);
    enterLeaves(el);
    el.onchange = save;
  });
  $('#stFull', panel).onchange = save;
}

function renderTranslateTab(panel, cfg) {
  const t = isPlainObject(cfg.translate) ? cfg.translate : {};
  panel.innerHTML = '<div class="card">' +
    row('资源页翻译', '默认显示英文原文', '<label class="check"><input type="checkbox" id="stTrOn"' + (t.enabled ? ' checked' : '') +
      '><span>启用（需要你自己的 API Key）</span></label>') +
    row('接口地址', 'OpenAI 兼容', '<input class="field grow" id="stTrBase" value="' + esc(t.baseURL || '') + '" data-no-i18n>') +
    row('API Key', '保存在 VELMORA/config.json', '<input class="field grow" type="password" id="stTrKey" value="' + esc(t.apiKey || '') + '" autocomplete="off">') +
    row('模型', '如 gpt-4o-mini', '<input class="field grow" id="stTrModel" value="' + esc(t.model || '') + '" data-no-i18n>') +
    '<p class="note">不填 Key 时，资源简介会用 MCIM 提供的中文摘要兜底。</p>' +
    '<p class="tip">改动即时保存。</p></div>';
  const save = () => liveSave({
    translate: {
      enabled: $('#stTrOn', panel).checked,
      baseURL: $('#stTrBase', panel).value.trim(),
      apiKey: $('#stTrKey', panel).value.trim(),
      model: $('#stTrModel', panel).value.trim(),
    },
  }, '已保存');
  ['#stTrBase', '#stTrKey', '#stTrModel'].forEach((id) => { const el = $(id, panel); enterLeaves(el); el.onchange = save; });
  $('#stTrOn', panel).onchange = save;
}

const TREE_MC = [
  '.minecraft/',
  '├─ versions/          每个实例一个文件夹',
  '│  └─ <实例>/          版本描述、游戏本体，也是游戏的工作目录',
  '│     ├─ mods/  resourcepacks/  shaderpacks/',
  '│     ├─ saves/        世界存档',
  '│     └─ options.txt',
  '├─ libraries/         依赖库（按 Maven 路径，所有实例共用）',
  '└─ assets/            资源文件',
  '   ├─ indexes/        资源索引',
  '   └─ objects/        按哈希存放的资源',
].join('\n');
const TREE_DATA = [
  'VELMORA/',
  '├─ config.json        启动器设置与账号',
  '├─ instances/         实例记录（<实例>.json）',
  '├─ runtime/           下载的 Java 运行时',
  '├─ cache/             缓存（图标、资源、版本列表）',
  '├─ logs/              launcher.log 与每个实例的启动日志',
  '├─ backup/            回收站（删除或替换的文件）',
  '└─ state/             未完成的下载，下次启动继续',
].join('\n');

function renderPathsTab(panel) {
  const paths = (S.boot && S.boot.paths) || {};
  const mc = paths.mc || '';
  const data = paths.data || '';
  panel.innerHTML = '<div class="card">' +
    '<p class="note">默认跟随启动器所在目录（便携模式）。改成其它位置后，已有数据会<b>自动迁移</b>到新目录；留空则恢复默认。</p>' +
    row('.minecraft（游戏目录）', '版本、模组、存档、资源', '<input class="field grow" id="stMc" value="' + esc(mc) + '" data-no-i18n>' +
      '<button class="btn ghost small" data-pick="#stMc">选择文件夹</button><div class="cur-line">当前：<span class="mono">' + esc(mc) + '</span></div>') +
    row('VELMORA（启动器数据）', '配置、Java 运行时、缓存、日志', '<input class="field grow" id="stData" value="' + esc(data) + '" data-no-i18n>' +
      '<button class="btn ghost small" data-pick="#stData">选择文件夹</button><div class="cur-line">当前：<span class="mono">' + esc(data) + '</span></div>') +
    '<div class="btn-row"><button class="btn" id="stDirsSave">保存并迁移</button><span class="hint" id="stDirsHint"></span></div>' +
    '<div class="danger-zone"><h4>清理资源文件与依赖库</h4><p class="hint">会删除 <span class="mono">.minecraft/assets</span> 和 <span class="mono">libraries</span>，' +
    '下次启动游戏时重新下载；不会动版本实例、模组和存档。</p><button class="btn danger small" id="stCleanup">删除资源文件和依赖库</button></div>' +
    '<p class="tip">迁移会把旧目录里的全部内容移动到新位置；若目标已存在内容会拒绝，避免覆盖。修改后<b>重启启动器</b>以完全生效（下次启动会直接从新目录读取）。</p>' +
    '</div><div class="trees"><div class="card"><h3>游戏目录</h3><pre class="tree">' + esc(TREE_MC) + '</pre></div>' +
    '<div class="card"><h3>启动器数据</h3><pre class="tree">' + esc(TREE_DATA) + '</pre></div></div>';

  $$('[data-pick]', panel).forEach((b) => {
    b.onclick = async () => {
      const field = $(b.dataset.pick, panel);
      try {
        const r = await api('/pickdir', { method: 'POST', body: { start: field.value || '' } });
        if (r && r.path) field.value = r.path;
      } catch (e) {
        toast(e.message, 'err');
      }
    };
  });
  $('#stDirsSave', panel).onclick = async () => {
    const hint = $('#stDirsHint', panel);
    hint.textContent = '迁移中…';
    try {
      const r = await api('/dirs', { method: 'POST', body: { mc: $('#stMc', panel).value.trim(), data: $('#stData', panel).value.trim() } });
      await refresh();
      renderSettings();
      const moved = Number(r.moved) || 0;
      const h = $('#stDirsHint');
      if (h) h.textContent = (moved ? '已迁移 ' + moved + ' 个目录；' : '') + '已保存，重启启动器后完全生效';
      toast(moved ? '目录已更新并迁移了旧数据' : '目录已更新', 'ok');
    } catch (e) {
      hint.textContent = '';
      toast(e.message, 'err');
    }
  };
  $('#stCleanup', panel).onclick = () => cleanupDialog();
}

function cleanupDialog() {
  const mc = (S.boot && S.boot.paths && S.boot.paths.mc) || '';
  openModal('删除资源文件和依赖库',
    '<p>将删除：</p><ul class="paths-list mono"><li>' + esc(joinPath(mc, 'assets')) + '</li><li>' + esc(joinPath(mc, 'libraries')) + '</li></ul>' +
    '<p class="hint">不会删除版本实例、模组、存档。删除后第一次启动游戏会重新下载这些文件，流量和耗时取决于网速。</p>',
    '<button class="btn ghost" data-act="cancel">取消删除</button><button class="btn danger" data-act="ok">确认删除</button>');
  $('#modalFoot [data-act=cancel]').onclick = () => closeModal();
  const ok = $('#modalFoot [data-act=ok]');
  ok.onclick = async () => {
    const old = ok.textContent;
    ok.disabled = true;
    ok.textContent = '删除中…';
    try {
      const r = await api('/cleanup', { method: 'POST' });
      closeModal();
      toast('已删除，释放 ' + fmtSize(r.freed), 'ok');
      renderSettings();
    } catch (e) {
      ok.disabled = false;
      ok.textContent = old;
      toast(e.message, 'err');
    }
  };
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

// ---------------------------------------------------------------- about tab

const MIT_TEXT = `MIT License

Copyright (c) 2026 VelMora Studio

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`;

async function openURL(url) {
  try {
    await api('/openurl?url=' + encodeURIComponent(url));
  } catch (e) {
    toast(e.message, 'err');
  }
}

function renderAboutTab(panel) {
  const tpl = $('#tplAbout');
  panel.replaceChildren(tpl.content.cloneNode(true));
  $$('[data-url]', panel).forEach((b) => { b.onclick = () => openURL(b.dataset.url); });
  $('#aboutMitBtn', panel).onclick = () => {
    openModal('MIT License · 柚岚启动器', '<pre class="lic-text">' + esc(MIT_TEXT) + '</pre>', '<button class="btn" data-act="close">关闭</button>', true);
    $('#modalFoot [data-act=close]').onclick = () => closeModal();
  };
  renderAbout();
  renderCredits();
}

function renderAbout() {
  const ver = $('#aboutVer');
  if (!ver) return;
  const boot = S.boot || {};
  const paths = boot.paths || {};
  ver.textContent = 'v' + (boot.version || '');
  const lic = $('#aboutLicVer');
  if (lic) lic.textContent = 'v' + (boot.version || '');
  $('#aboutDirs').textContent = '游戏目录  ' + (paths.mc || '') + '\n启动器数据 ' + (paths.data || '');
}

async function renderCredits() {
  const box = $('#creditsList');
  if (!box) return;
  box.textContent = '读取中…';
  try {
    const r = await api('/credits');
    if (!box.isConnected) return;
    const list = Array.isArray(r.components) ? r.components : [];
    box.innerHTML = list.map((c, i) =>
      '<div class="credit" data-key="' + esc(c.key) + '"><div class="c-head"><b>' + esc(c.name) + '</b><span class="chip" data-no-i18n>' + esc(c.version) + '</span></div>' +
      '<p>' + esc(c.usage) + '</p><p class="hint">分发形式：' + esc(c.embeds) + '</p>' +
      '<p class="hint">作者：' + esc(c.author) + ' · 许可：' + esc(c.license) + '</p>' +
      '<div class="btn-row"><button class="btn ghost small" data-src="' + i + '">原项目</button><button class="btn ghost small" data-lic="' + i + '">许可全文</button></div></div>').join('');
    $$('[data-src]', box).forEach((b) => { b.onclick = () => openURL(list[Number(b.dataset.src)].url); });
    $$('[data-lic]', box).forEach((b) => { b.onclick = () => showLicense(list[Number(b.dataset.lic)]); });
  } catch (e) {
    if (box.isConnected) box.textContent = '读取失败：' + e.message;
  }
}

async function showLicense(c) {
  const body = openModal('许可全文 · ' + (c.name || c.key), '<pre class="lic-text">读取中…</pre>', '<button class="btn" data-act="close">关闭</button>', true);
  $('#modalFoot [data-act=close]').onclick = () => closeModal();
  let text;
  try {
    const r = await fetch('/api/credits/license?key=' + encodeURIComponent(c.key || ''));
    const raw = await r.text();
    if (!r.ok) {
      let msg = '请求失败';
      try { msg = JSON.parse(raw).error || msg; } catch { msg = '服务无响应（HTTP ' + r.status + '）'; }
      throw new Error(msg);
    }
    text = raw;
  } catch (e) {
    text = '读取失败：' + e.message;
  }
  if (modalAlive(body)) $('.lic-text', body).textContent = text;
}

// ---------------------------------------------------------------- accounts page

const ACC_KINDS = ['offline', 'microsoft', 'thirdparty'];
const CJK_RE = /[\u3400-\u9fff]/;

// Face avatars: the front of the head of the account's skin, else of the
// built-in skin, else the initial of the name.
function faceSource(acc) {
  return acc && acc.skinURL ? '/api/skin/remote?u=' + encodeURIComponent(acc.skinURL) : STEVE_SKIN;
}

// The 8 x 8 head front at (8, 8), the same in the 64 x 64 and the old 64 x 32
// layout, scaled to 64 x 64 without smoothing; '' when the image fails.
function cropFaceImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        const g = c.getContext('2d');
        g.imageSmoothingEnabled = false;
        g.drawImage(img, 8, 8, 8, 8, 0, 0, 64, 64);
        resolve(c.toDataURL('image/png'));
      } catch {
        resolve('');
      }
    };
    img.onerror = () => resolve('');
    img.src = src;
  });
}

async function faceURL(src) {
  let url = await faceFrom(src);
  if (!url && src !== STEVE_SKIN) url = await faceFrom(STEVE_SKIN);
  return url || '';
}

function applyFace(el, acc) {
  el.classList.remove(...ACC_KINDS);
  if (!acc) {
    delete el.dataset.want;
    el.textContent = '?';
    return;
  }
  el.classList.add(acc.kind || 'offline');
  el.textContent = String(acc.name || '').charAt(0).toUpperCase();
  const src = faceSource(acc);
  const want = (acc.id || '') + '|' + src;
  el.dataset.want = want;
  faceURL(src).then((url) => {
    if (!url || el.dataset.want !== want) return;
    const img = document.createElement('img');
    img.alt = '';
    img.src = url;
    el.replaceChildren(img);
  });
}

function accKindLine(acc) {
  let k = '离线账号';
  if (acc.kind === 'microsoft') k = '正版账号';
  else if (acc.kind === 'thirdparty') k = '第三方 · ' + (acc.serverURL || '');
  return k + ' · ' + String(acc.uuid || '').slice(0, 8);
}

// The tabs of the form card bind themselves the first time the page is drawn.
function bindAccTabs() {
  const tabs = $('#accTabs');
  if (!tabs || tabs.dataset.bound) return;
  tabs.dataset.bound = '1';
  $$('button', tabs).forEach((b) => {
    b.onclick = () => {
      S.accTab = b.dataset.tab;
      renderAccForm(cfgOf().azureClientID || '');
    };
  });
}

async function renderAccounts(opts = {}) {
  const list = $('#accList');
  if (!list) return null;
  bindAccTabs();
  let r;
  try {
    r = await api('/accounts');
  } catch (e) {
    toast(e.message, 'err');
    return null;
  }
  const accs = Array.isArray(r.accounts) ? r.accounts.filter((a) => a && typeof a === 'object') : [];
  if (!accs.length) {
    list.innerHTML = '<div class="acc-empty"><b>还没有账号</b><p class="hint">在右侧选择一种方式添加</p></div>';
  } else {
    list.innerHTML = accs.map((a) => {
      const on = a.id === r.current;
      return '<div class="acc-row' + (on ? ' on' : '') + '" data-id="' + esc(a.id) + '">' +
        '<span class="acc-av"></span>' +
        '<div class="acc-info"><b class="acc-nm">' + esc(a.name) + '</b>' +
        '<span class="acc-kind ' + esc(a.kind) + '">' + esc(accKindLine(a)) + '</span></div>' +
        '<div class="acc-acts">' +
        (on ? '<span class="chip green">使用中</span>' : '<button class="btn ghost small" data-act="use">启用</button>') +
        '<button class="icon-btn acc-del" data-act="del" title="删除"><svg viewBox="0 0 24 24"><use href="#i-trash"/></svg></button>' +
        '</div></div>';
    }).join('');
    $$('.acc-row', list).forEach((row, i) => {
      const acc = accs[i];
      applyFace($('.acc-av', row), acc);
      const use = $('[data-act=use]', row);
      if (use) use.onclick = () => switchAccount(acc.id);
      $('[data-act=del]', row).onclick = () => deleteAccount(acc.id);
    });
  }
  if (!opts.keepForm) renderAccForm(r.clientID || '');
  return r;
}

async function switchAccount(id) {
  try {
    await api('/accounts/switch', { method: 'POST', body: { id } });
    await refresh();
    await renderAccounts();
    toast('已切换账号', 'ok');
  } catch (e) {
    toast(e.message, 'err');
  }
}

async function deleteAccount(id) {
  if (!(await confirmBox('删除账号', '确定删除这个账号？'))) return;
  try {
    await api('/accounts/delete', { method: 'POST', body: { id } });
    await refresh();
    await renderAccounts();
  } catch (e) {
    toast(e.message, 'err');
  }
}

function renderAccForm(clientID) {
  const box = $('#accForm');
  if (!box) return;
  const tab = ACC_KINDS.includes(S.accTab) ? S.accTab : 'offline';
  $$('#accTabs button').forEach((b) => b.classList.toggle('on', b.dataset.tab === tab));
  if (tab === 'offline') renderOfflineForm(box);
  else if (tab === 'microsoft') renderMSForm(box, clientID);
  else renderTPForm(box);
}

function renderOfflineForm(box) {
  box.innerHTML =
    '<label class="acc-lbl" for="accOffName">玩家名</label>' +
    '<input class="field wide" id="accOffName" placeholder="例如 Steve" autocomplete="off" spellcheck="false">' +
    '<p class="hint">离线账号的 UUID 由玩家名推导，和服务器里的离线模式一致。</p>' +
    '<p class="hint"><b>建议不要使用中文名。</b>部分服务器无法识别中文玩家名，可能导致进不去；建议使用英文、数字或下划线。</p>' +
    '<div class="note acc-warn" id="accCnWarn" hidden>检测到中文名：部分服务器会拒绝这个玩家名，建议改成英文后再添加。</div>' +
    '<div class="btn-row"><button class="btn" id="accOffAdd">添加离线账号</button></div>';
  const input = $('#accOffName', box);
  input.addEventListener('input', () => { $('#accCnWarn', box).hidden = !CJK_RE.test(input.value.trim()); });
  input.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); $('#accOffAdd', box).click(); } });
  $('#accOffAdd', box).onclick = async () => {
    const name = input.value.trim();
    if (!name) {
      toast('请填写玩家名', 'err');
      return;
    }
    try {
      await api('/accounts/offline', { method: 'POST', body: { name } });
      await refresh();
      await renderAccounts();
      toast('已添加并启用', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
}

function renderMSForm(box, clientID) {
  box.innerHTML =
    '<label class="acc-lbl" for="accClientID">ClientID</label>' +
    '<input class="field wide" id="accClientID" placeholder="Azure 应用的 Client ID" autocomplete="off" spellcheck="false">' +
    '<p class="hint">正版登录需要你自己申请 Azure 应用的 ClientID（启动器不内置）。</p>' +
    '<p class="hint">在 Azure 门户注册应用 → 允许「公共客户端流」→ 把 Client ID 填到这里。</p>' +
    '<div class="btn-row"><button class="btn ghost" id="accSaveCID">保存 ClientID</button>' +
    '<button class="btn" id="accMSGo">开始微软登录</button></div>' +
    '<div id="accMSBox"></div>';
  const input = $('#accClientID', box);
  input.value = clientID || '';
  $('#accSaveCID', box).onclick = async () => {
    if (await liveSave({ azureClientID: input.value.trim() }, '已保存')) {
      try { await refresh(); } catch (e) { toast(e.message, 'err'); }
    }
  };
  $('#accMSGo', box).onclick = () => startMSLogin(box);
}

async function startMSLogin(box) {
  let r;
  try {
    // The server signs in with the saved client id, not the field's text.
    r = await api('/accounts/ms/start', { method: 'POST' });
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  const target = $('#accMSBox', box);
  if (!target || !target.isConnected) return;
  const code = String(r.userCode || '');
  const uri = String(r.uri || '');
  // Only a web address becomes a link.
  const link = /^https?:\/\//i.test(uri.trim())
    ? '<a class="acc-uri" href="' + esc(uri.trim()) + '" target="_blank" rel="noopener noreferrer">' + esc(uri) + '</a>'
    : '<span class="acc-uri">' + esc(uri) + '</span>';
  target.innerHTML =
    '<div class="acc-ms-card">' +
    '<p>已帮你打开系统默认浏览器（弹不出来就手动点下面的地址），把这段代码填进去：</p>' +
    '<div class="acc-code mono" id="accUserCode">' + esc(code) + '</div>' +
    '<div class="btn-row"><button class="btn ghost small" id="accCopyCode">复制设备码</button></div>' +
    '<div class="acc-uri-row">' + link + '</div>' +
    '<div class="acc-ms-state" id="accMSState">等待授权…</div>' +
    '</div>';
  $('#accCopyCode', target).onclick = async () => {
    if (await copyText(code)) toast('设备码已复制', 'ok');
    else toast('复制失败，请手动选中代码复制', 'err');
  };
  api('/openurl?url=' + encodeURIComponent(uri)).catch(() => {});
  pollMS();
  if (!(await copyText(code))) toast('没能自动复制设备码，点「复制设备码」手动复制', 'err');
}

function stopMSPoll() {
  if (S.msPoll) clearInterval(S.msPoll);
  S.msPoll = null;
}

function pollMS() {
  stopMSPoll();
  let busy = false;
  const timer = setInterval(async () => {
    if (busy) return;
    const line = $('#accMSState');
    if (!line || !line.isConnected) {
      if (S.msPoll === timer) stopMSPoll();
      else clearInterval(timer);
      return;
    }
    busy = true;
    let st;
    try {
      // A failed sign-in answers 200 with its text in `error`, which is state
      // here, not a failed request.
      const resp = await fetch('/api/accounts/ms/status');
      if (!resp.ok) throw new Error('HTTP ' + resp.status);
      st = await resp.json();
    } catch {
      clearInterval(timer);
      if (S.msPoll === timer) S.msPoll = null;
      return;
    } finally {
      busy = false;
    }
    if (S.msPoll !== timer || !line.isConnected) return;
    if (st.status === 'waiting') {
      line.textContent = '等待授权…（浏览器里输入代码并同意）';
    } else if (st.status === 'success') {
      stopMSPoll();
      const acc = st.account || {};
      line.textContent = '登录成功：' + (acc.name || '');
      await showSignedIn(acc.id);
      toast('微软账号已添加', 'ok');
    } else if (st.status === 'error') {
      stopMSPoll();
      line.textContent = '失败：' + (st.error || '未知错误');
    }
  }, 2000);
  S.msPoll = timer;
}

// The signed-in account is stored up to a second after the flow reports
// success: the list is drawn again until it holds the account.
async function showSignedIn(id) {
  for (let i = 0; i < 4; i++) {
    try { await refresh(); } catch { /* the list below still shows what is stored */ }
    const r = await renderAccounts({ keepForm: true });
    if (!r || !id || (Array.isArray(r.accounts) && r.accounts.some((a) => a && a.id === id))) return;
    await new Promise((res) => setTimeout(res, 700));
  }
}

function renderTPForm(box) {
  box.innerHTML =
    '<label class="acc-lbl" for="accTPServer">皮肤站</label>' +
    '<input class="field wide" id="accTPServer" placeholder="https://skin.example.com/api/yggdrasil" autocomplete="off" spellcheck="false">' +
    '<label class="acc-lbl" for="accTPUser">邮箱</label>' +
    '<input class="field wide" id="accTPUser" placeholder="账号或邮箱" autocomplete="username" spellcheck="false">' +
    '<label class="acc-lbl" for="accTPPass">密码</label>' +
    '<input class="field wide" id="accTPPass" type="password" autocomplete="current-password">' +
    '<div class="btn-row"><button class="btn" id="accTPGo">登录</button></div>';
  $('#accTPPass', box).addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); $('#accTPGo', box).click(); } });
  $('#accTPGo', box).onclick = async () => {
    const server = $('#accTPServer', box).value.trim();
    const username = $('#accTPUser', box).value.trim();
    const password = $('#accTPPass', box).value;
    if (!server || !username) {
      toast('请填写皮肤站地址和账号', 'err');
      return;
    }
    const btn = $('#accTPGo', box);
    btn.disabled = true;
    try {
      await api('/accounts/thirdparty', { method: 'POST', body: { server, username, password } });
      await refresh();
      await renderAccounts();
      toast('已登录并启用', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    } finally {
      btn.disabled = false;
    }
  };
}

Object.assign(I18N_TEXT['en-US'], {
  '账号列表': 'Accounts', '同时只启用一个': 'One active at a time', '离线': 'Offline', '正版': 'Microsoft', '第三方': 'Third party',
  '在右侧选择一种方式添加': 'Add one with a method on the right', '使用中': 'In use', '删除账号': 'Delete account',
  '确定删除这个账号？': 'Delete this account?', '已切换账号': 'Account switched', '玩家名': 'Player name', '例如 Steve': 'e.g. Steve',
  '离线账号的 UUID 由玩家名推导，和服务器里的离线模式一致。': "An offline account's UUID comes from the player name, as on servers in offline mode.",
  '建议不要使用中文名。': 'Better not use a Chinese name.',
  '部分服务器无法识别中文玩家名，可能导致进不去；建议使用英文、数字或下划线。': 'Some servers reject Chinese player names and may not let you in; use letters, digits or underscores.',
  '检测到中文名：部分服务器会拒绝这个玩家名，建议改成英文后再添加。': 'Chinese characters found: some servers reject this name; consider an English one.',
  '添加离线账号': 'Add offline account', '请填写玩家名': 'Enter a player name', '已添加并启用': 'Added and in use',
  'Azure 应用的 Client ID': 'Client ID of your Azure app',
  '正版登录需要你自己申请 Azure 应用的 ClientID（启动器不内置）。': 'Microsoft sign-in needs the Client ID of an Azure app of your own (the launcher has none built in).',
  '在 Azure 门户注册应用 → 允许「公共客户端流」→ 把 Client ID 填到这里。': 'Register an app in the Azure portal → allow public client flows → enter its Client ID here.',
  '保存 ClientID': 'Save Client ID', '开始微软登录': 'Sign in with Microsoft',
  '已帮你打开系统默认浏览器（弹不出来就手动点下面的地址），把这段代码填进去：': 'Your default browser has been opened (if not, click the address below); enter this code there:',
  '复制设备码': 'Copy code', '等待授权…': 'Waiting for approval…', '等待授权…（浏览器里输入代码并同意）': 'Waiting for approval… (enter the code in the browser and accept)',
  '设备码已复制': 'Code copied', '复制失败，请手动选中代码复制': 'Copy failed; select the code and copy it by hand',
  '没能自动复制设备码，点「复制设备码」手动复制': 'The code could not be copied; use “Copy code”', '微软账号已添加': 'Microsoft account added',
  '未知错误': 'Unknown error', '皮肤站': 'Skin site', '邮箱': 'E-mail', '账号或邮箱': 'Account or e-mail', '密码': 'Password', '登录': 'Sign in',
  '请填写皮肤站地址和账号': 'Enter the skin site address and the account', '已登录并启用': 'Signed in and in use',
});
Object.assign(I18N_TEXT['ja-JP'], {
  '账号列表': 'アカウント一覧', '同时只启用一个': '同時に一つだけ有効', '离线': 'オフライン', '正版': 'Microsoft', '第三方': 'サードパーティ',
  '在右侧选择一种方式添加': '右側の方法で追加してください', '使用中': '使用中', '删除账号': 'アカウントを削除',
  '确定删除这个账号？': 'このアカウントを削除しますか？', '已切换账号': 'アカウントを切り替えました', '玩家名': 'プレイヤー名', '例如 Steve': '例：Steve',
  '离线账号的 UUID 由玩家名推导，和服务器里的离线模式一致。': 'オフラインアカウントの UUID はプレイヤー名から求められ、オフラインモードのサーバーと同じです。',
  '建议不要使用中文名。': '中国語の名前は避けてください。',
  '部分服务器无法识别中文玩家名，可能导致进不去；建议使用英文、数字或下划线。': '中国語のプレイヤー名を受け付けないサーバーがあり、入れないことがあります。英字・数字・下線を使ってください。',
  '检测到中文名：部分服务器会拒绝这个玩家名，建议改成英文后再添加。': '中国語の名前です。拒否するサーバーがあるため、英語の名前をおすすめします。',
  '添加离线账号': 'オフラインアカウントを追加', '请填写玩家名': 'プレイヤー名を入力してください', '已添加并启用': '追加して有効にしました',
  'Azure 应用的 Client ID': 'Azure アプリの Client ID',
  '正版登录需要你自己申请 Azure 应用的 ClientID（启动器不内置）。': 'Microsoft ログインには自分で登録した Azure アプリの ClientID が必要です（ランチャーには内蔵されていません）。',
  '在 Azure 门户注册应用 → 允许「公共客户端流」→ 把 Client ID 填到这里。': 'Azure ポータルでアプリを登録 → 「パブリック クライアント フロー」を許可 → Client ID をここに入力。',
  '保存 ClientID': 'ClientID を保存', '开始微软登录': 'Microsoft でログイン',
  '已帮你打开系统默认浏览器（弹不出来就手动点下面的地址），把这段代码填进去：': '既定のブラウザを開きました（開かないときは下のアドレスをクリック）。このコードを入力してください：',
  '复制设备码': 'コードをコピー', '等待授权…': '承認を待っています…', '等待授权…（浏览器里输入代码并同意）': '承認を待っています…（ブラウザでコードを入力して同意）',
  '设备码已复制': 'コードをコピーしました', '复制失败，请手动选中代码复制': 'コピーできませんでした。コードを選択してコピーしてください',
  '没能自动复制设备码，点「复制设备码」手动复制': 'コードを自動でコピーできませんでした。「コードをコピー」を押してください', '微软账号已添加': 'Microsoft アカウントを追加しました',
  '未知错误': '不明なエラー', '皮肤站': 'スキンサイト', '邮箱': 'メール', '账号或邮箱': 'アカウントまたはメール', '密码': 'パスワード', '登录': 'ログイン',
  '请填写皮肤站地址和账号': 'スキンサイトのアドレスとアカウントを入力してください', '已登录并启用': 'ログインして有効にしました',
});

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
