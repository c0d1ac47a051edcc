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
  if (!opts.method && opts.body === undefined) {
    const early = earlyReply(path);
    if (early) return early;
  }
  const init = { method: opts.method || (opts.body !== undefined ? 'POST' : 'GET'), headers: { 'Content-Type': 'application/json' } };
  if (opts.body !== undefined) init.body = typeof opts.body === 'string' ? opts.body : JSON.stringify(opts.body);
  return readReply(await fetch('/api' + path, init));
}

// A reply the page asked for while it loaded (index.html), shared by the
// calls for it made until it has come (or, while the first screen is drawn,
// until that is done); a later call asks afresh, and so does one whose
// early send failed.
let holdEarly = false;
function earlyReply(path) {
  const early = window.VELMORA_EARLY;
  const sent = early && early[path];
  if (!sent) return null;
  if (!sent.data) {
    sent.data = sent.then(readReply, () => {
      delete early[path];
      return api(path);
    });
    const done = () => {
      sent.settled = true;
      if (early[path] === sent && !holdEarly) delete early[path];
    };
    sent.data.then(done, done);
  }
  return sent.data;
}

// How long the first screen waits for the replies asked for at load.
const EARLY_WAIT_MS = 100;

// Settles once every reply still asked for at load has come (or failed) and
// more has settled, or after ms, whichever is first. The replies that come
// stay for the first screen's calls until releaseEarly().
function earlyReplies(ms, more) {
  const early = window.VELMORA_EARLY || {};
  holdEarly = true;
  const all = Object.keys(early).map((path) => Promise.resolve(earlyReply(path)).catch(() => {}));
  all.push(Promise.resolve().then(more).catch(() => {}));
  return Promise.race([Promise.all(all), new Promise((res) => setTimeout(res, ms))]);
}

function releaseEarly() {
  const early = window.VELMORA_EARLY || {};
  holdEarly = false;
  for (const path of Object.keys(early)) if (early[path].settled) delete early[path];
}

// The data of an API reply, or its error text as an Error.
async function readReply(r) {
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
  placeToasts();
  const el = document.createElement('div');
  el.className = 'toast' + (kind ? ' ' + kind : '');
  el.setAttribute('role', kind === 'err' ? 'alert' : 'status');
  el.textContent = msg === undefined || msg === null ? '' : String(msg);
  box.appendChild(el);
  setTimeout(() => el.classList.add('fade'), 3200);
  setTimeout(() => el.remove(), 3600);
}

// The top dialog on screen, or null.
function topDialog() {
  if ($('#subLayer').classList.contains('on')) return $('#subModal');
  if ($('#modalLayer').classList.contains('on')) return $('#modal');
  return null;
}

// While a dialog is open its notices stand inside it, above its buttons, so
// that a notice never hides a button the player is about to press; without
// one they go back to the corner of the window.
function placeToasts() {
  const box = $('#toasts');
  if (!box) return;
  const dlg = topDialog();
  if (dlg) {
    const foot = $('.modal-foot', dlg);
    if (box.parentElement !== dlg || box.nextElementSibling !== foot) dlg.insertBefore(box, foot);
    box.classList.add('in-dialog');
  } else if (box.parentElement !== document.body) {
    document.body.appendChild(box);
    box.classList.remove('in-dialog');
  }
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

// Focus follows the dialogs: an opened one takes it (its first field, else
// its first button that is not the corner ×), Tab and Shift+Tab stay inside
// the top one, Escape closes it, and a closed one hands focus back to where
// it was before.
const FOCUSABLE = 'a[href],button:not([disabled]),input:not([disabled]):not([type=hidden]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';
const focusBefore = new WeakMap();

function focusables(root) {
  return $$(FOCUSABLE, root).filter((el) => el.getClientRects().length > 0 && !el.closest('[hidden],[inert]'));
}

function focusInto(dlg) {
  if (!dlg || dlg.contains(document.activeElement)) return;
  const list = focusables(dlg);
  const first = list.find((el) => el.matches('input,select,textarea') && !el.closest('.modal-head')) ||
    list.find((el) => !el.classList.contains('modal-x')) || list[0];
  if (first) first.focus({ preventScroll: true });
  else { dlg.tabIndex = -1; dlg.focus({ preventScroll: true }); }
}

function dialogOpened(dlg, replaced) {
  if (!replaced) {
    const a = document.activeElement;
    focusBefore.set(dlg, a && a !== document.body && !a.closest('.modal') ? a : null);
  }
  placeToasts();
  // The content is written just before; focus moves in once it is laid out.
  if (dlg.contains(document.activeElement) && replaced) document.activeElement.blur();
  focusInto(dlg);
}

function dialogClosed(dlg) {
  placeToasts();
  const back = focusBefore.get(dlg);
  focusBefore.delete(dlg);
  const top = topDialog();
  if (top) { focusInto(top); return; }
  if (back && back.isConnected && back.getClientRects().length) back.focus({ preventScroll: true });
}

// Items that act on a click but are not buttons (instance rows,
// resource cards, skin tiles, the account chip) take the keyboard focus in
// turn and act on Enter and Space like a button.
const KEY_ITEMS = '.inst-row, .res-card, .skin-tile, .acc-chip, .cape-tile, .bg-opt, [data-kbd]';

// A field without a name of its own takes the label of its settings row, or
// its placeholder or tooltip, so that a screen reader says what it is for.
function nameFields(root) {
  const list = root.matches('input, select, textarea') ? [root] : root.querySelectorAll('input, select, textarea');
  if (!list.length) return;
  // One pass over the labels, not one document search per field: the first
  // screen names a few hundred fields.
  const labelled = new Set();
  for (const l of document.querySelectorAll('label[for]')) labelled.add(l.htmlFor);
  for (const el of list) {
    if (el.type === 'hidden' || el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') || el.closest('label')) continue;
    if (el.id && labelled.has(el.id)) continue;
    const row = el.closest('.set-row, .field-row, .fld, .row');
    const lbl = row && (row.querySelector('.lbl b') || row.querySelector('label') || row.querySelector('.lbl'));
    // The source text (before translation), so that the name follows the language.
    const mem = lbl && lbl.firstChild ? textMemory.get(lbl.firstChild) : null;
    const text = (mem ? mem.src : lbl && lbl.textContent.trim()) || el.getAttribute('placeholder') || el.getAttribute('title') || '';
    if (text) el.setAttribute('aria-label', text);
  }
}

function markKeyItems(root) {
  if (!root || root.nodeType !== 1) return;
  nameFields(root);
  const list = root.matches(KEY_ITEMS) ? [root, ...root.querySelectorAll(KEY_ITEMS)] : root.querySelectorAll(KEY_ITEMS);
  for (const el of list) {
    if (el.matches('button, a[href], input, select, textarea')) continue;
    if (!el.hasAttribute('tabindex')) el.tabIndex = 0;
    if (!el.hasAttribute('role')) el.setAttribute('role', 'button');
  }
}

function keyItemKeys(ev) {
  if (ev.key !== 'Enter' && ev.key !== ' ') return;
  const el = ev.target;
  if (!el || !el.matches || !el.matches(KEY_ITEMS) || el.matches('button, a[href], input, select, textarea')) return;
  ev.preventDefault();
  el.click();
}

function watchKeyItems() {
  markKeyItems(document.body);
  new MutationObserver((changes) => {
    for (const c of changes) for (const n of c.addedNodes) markKeyItems(n);
  }).observe(document.body, { childList: true, subtree: true });
}

function dialogKeys(ev) {
  const dlg = topDialog();
  if (!dlg) return;
  if (ev.key === 'Escape') {
    // A choice list or a field may use Escape for itself first.
    if (ev.defaultPrevented) return;
    ev.preventDefault();
    if (dlg.id === 'subModal') closeSubModal(false);
    else closeModal();
    return;
  }
  if (ev.key !== 'Tab') return;
  const list = focusables(dlg);
  if (!list.length) { ev.preventDefault(); return; }
  const first = list[0];
  const last = list[list.length - 1];
  const at = document.activeElement;
  if (!dlg.contains(at)) { ev.preventDefault(); (ev.shiftKey ? last : first).focus(); return; }
  if (ev.shiftKey && at === first) { ev.preventDefault(); last.focus(); } else if (!ev.shiftKey && at === last) { ev.preventDefault(); first.focus(); }
}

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
  const wasOpen = $('#modalLayer').classList.contains('on');
  $('#modalLayer').classList.add('on');
  dialogOpened($('#modal'), wasOpen);
  if (pending) pending();
  return body;
}

function closeModal() {
  modalSeq++;
  $('#modalLayer').classList.remove('on');
  dialogClosed($('#modal'));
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
  const wasOpen = $('#subLayer').classList.contains('on');
  $('#subLayer').classList.add('on');
  dialogOpened($('#subModal'), wasOpen);
  body.done = new Promise((resolve) => { subResolve = resolve; });
  return body;
}

function closeSubModal(result) {
  $('#subLayer').classList.remove('on');
  dialogClosed($('#subModal'));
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

// What a task's done and total count. Workers report file counts for the
// game's own files (one stage per kind of file), a plain step (0 or 1 of 1)
// where a stage has no measure of its own, and bytes for a transfer; a task
// may say which with its "unit" field.
const COUNT_STAGES = /^(客户端|依赖库|资源索引|资源文件)/;
function taskUnit(task) {
  if (task.unit === 'bytes' || task.unit === 'count' || task.unit === 'step') return task.unit;
  const total = Number(task.total) || 0;
  if (total <= 1) return 'step';
  if (COUNT_STAGES.test(String(task.stage || ''))) return 'count';
  return 'bytes';
}

// The number line under a task's bar: the stage's own percentage and its
// figures in their own unit; nothing for a stage that is a single step.
function taskFigures(task) {
  const total = Number(task.total) || 0;
  if (total <= 0) return '';
  const unit = taskUnit(task);
  if (unit === 'step') return '';
  const pct = taskPercent(task);
  const done = Math.max(0, Number(task.done) || 0);
  if (unit === 'count') return pct + '%（' + done + ' / ' + total + ' 个文件）';
  return pct + '%（' + fmtSize(done) + ' / ' + fmtSize(total) + '）';
}

function progressModal(title) {
  const body = openModal(title,
    '<div class="pm-stage" role="status">准备中…</div><div class="bar"><i style="width:2%"></i></div><div class="pm-num"></div>',
    '<button class="btn ghost" data-act="bg">放到后台</button>');
  $('#modalFoot [data-act=bg]').onclick = () => closeModal();
  let failed = false;
  return {
    body,
    alive: () => modalAlive(body),
    close: () => { if (modalAlive(body) && !failed) closeModal(); },
    update(task) {
      if (!modalAlive(body) || failed) return;
      const pct = taskPercent(task);
      $('.pm-stage', body).textContent = task.stage || '处理中…';
      $('.bar i', body).style.width = Math.max(2, taskUnit(task) === 'step' && Number(task.done) >= Number(task.total) && Number(task.total) > 0 ? 100 : pct) + '%';
      $('.pm-num', body).textContent = taskFigures(task);
      // A step that stops on request (a loader installer) offers a cancel.
      const foot = $('#modalFoot');
      let cancel = foot ? $('[data-act=cancel]', foot) : null;
      if (task.cancellable && task.id && foot && !cancel) {
        cancel = document.createElement('button');
        cancel.className = 'btn ghost';
        cancel.dataset.act = 'cancel';
        cancel.textContent = '取消';
        cancel.onclick = async () => {
          cancel.disabled = true;
          try {
            await api('/tasks/' + encodeURIComponent(task.id) + '/cancel', { method: 'POST' });
          } catch (e) {
            toast(e.message, 'err');
            cancel.disabled = false;
          }
        };
        foot.insertBefore(cancel, foot.firstChild);
      }
      if (cancel) cancel.hidden = !task.cancellable;
    },
    // The task failed: while the dialog is still the one on screen it keeps
    // the reason until the player closes it (answers true); a dialog the
    // player already sent to the background answers false, and the caller
    // says it some other way. extra: buttons [text, action] before 关闭.
    fail(message, extra = []) {
      if (!modalAlive(body)) return false;
      failed = true;
      const text = message === undefined || message === null || message === '' ? '失败' : String(message);
      body.classList.add('pm-failed');
      $('.pm-stage', body).textContent = '失败';
      $('.pm-num', body).textContent = '';
      const box = document.createElement('div');
      box.className = 'pm-error';
      box.setAttribute('role', 'alert');
      box.textContent = text;
      body.appendChild(box);
      const foot = $('#modalFoot');
      foot.innerHTML = extra.map(([label], i) => '<button class="btn ghost" data-extra="' + i + '">' + esc(label) + '</button>').join('') +
        '<button class="btn" data-act="close">关闭</button>';
      extra.forEach(([, act], i) => { $('[data-extra="' + i + '"]', foot).onclick = act; });
      $('[data-act=close]', foot).onclick = () => closeModal();
      $('[data-act=close]', foot).focus({ preventScroll: true });
      return true;
    },
  };
}

// Ends a task's dialog after a failure: the reason stays in the dialog, or,
// when the player had put it in the background, comes as one notice.
function taskFailed(pm, message, extra) {
  if (!pm.fail(message, extra)) toast(message, 'err');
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
  if (S.booted) document.documentElement.classList.remove('at-start');
  S.page = key;
  $$('.rail .nav').forEach((b) => b.classList.toggle('on', b.dataset.page === key));
  $$('.content .page').forEach((p) => p.classList.toggle('on', p.id === 'page-' + key));
  const [title, sub] = TITLES[page];
  $('#pageTitle').textContent = title;
  $('#pageSub').textContent = sub;
  const section = $('#page-' + key);
  $('#titleBlock').classList.toggle('hidden-block', !!(section && section.hasAttribute('data-own-head')));
  // Reset only on a switch: at the start it is 0, and asking forces a layout
  // before the first paint.
  if (S.booted) $('#content').scrollTop = 0;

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

function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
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
  // Accent text on the light theme's tinted grounds: the accent's hue made
  // darker until it reads at 4.5:1 or better against them.
  let ink = clay;
  for (let l3 = l2; l3 > 0 && contrast(ink, [246, 238, 238]) < 4.8; l3 -= 0.02) ink = hslToRgb(h2, s2, Math.max(0, l3));
  return { rose: toHex(rgb), clay: toHex(clay), ink: toHex(ink), on: avg > 0.3 ? '#2a1113' : '#ffffff' };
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
  root.setProperty('--ink', c.ink);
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
  if (typeof lookupGlobal('liveSave') === 'function') {
    // The theme changes at once; a save that fails puts it back.
    const saving = hook('liveSave', { appearance: next });
    applyTheme();
    await saving;
    return;
  }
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
  ['后台', '後臺'], ['账号', '帳號'], ['在线', '在線'], ['设置', '設定'], ['云端', '雲端'],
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
// ctx: the data-i18n-ctx of the text's element, for a word whose meaning
// depends on where it stands ("固定" is "fixed" for the widget's position
// and "pin" on an instance): rows keyed "ctx|text" win there.
function renderI18n(text, lang = curLang, ctx = '') {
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
    if (ctx && Object.prototype.hasOwnProperty.call(dict, ctx + '|' + core)) out = dict[ctx + '|' + core];
    else if (Object.prototype.hasOwnProperty.call(dict, core)) out = dict[core];
    else if (bare !== core && Object.prototype.hasOwnProperty.call(dict, bare)) out = dict[bare];
    else out = i18nPattern(core, lang) ?? core;
  }
  return lead + out + trail;
}

const I18N_SKIP = 'script,style,noscript,textarea,pre,code,.mono,.lic-text,.log-panel,.nm,.t,.s,.fname,[data-no-i18n]';
const I18N_ATTRS = ['placeholder', 'title', 'aria-label'];
const textMemory = new WeakMap();
const attrMemory = { placeholder: new WeakMap(), title: new WeakMap(), 'aria-label': new WeakMap() };

function translateValue(memory, node, current, write, ctx = '') {
  const mem = memory.get(node);
  const src = mem && current === mem.out ? mem.src : current;
  const out = renderI18n(src, curLang, ctx);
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
    const c = parent.closest('[data-i18n-ctx]');
    translateValue(textMemory, n, n.nodeValue, (v) => { n.nodeValue = v; }, c ? c.dataset.i18nCtx : '');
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

    document.addEventListener('keydown', dialogKeys);
    document.addEventListener('keydown', keyItemKeys);
    const railItems = $('.rail-items');
    const railCue = () => railItems.classList.toggle('more-below', railItems.scrollHeight - railItems.scrollTop - railItems.clientHeight > 2);
    railItems.addEventListener('scroll', railCue, { passive: true });
    window.addEventListener('resize', railCue);
    watchKeyItems();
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
    const frag = decodeURIComponent(location.hash.replace(/^#/, ''));
    // The home page's other replies were asked for beside the bootstrap and
    // have mostly come by now: waiting a moment for them (and the news
    // picture) before the page shows draws the first screen once, its cards
    // filled, rather than the cards' placeholders and then their data a
    // frame later. A slow line holds it no longer than the wait; its cards
    // fill in when their replies come.
    if (!TITLES[frag] || frag === 'home') await earlyReplies(EARLY_WAIT_MS, () => hook('homeReady'));

    applyTheme();
    loadVersionsOnce();
    hook('startDownloadBadge');
    setInterval(watchRunning, 4000);

    // Shown before the first page starts: a page that sizes itself (the
    // seed map, the skin preview) measures its place on screen. Nothing is
    // drawn before this turn ends.
    showShell();
    switchPage(TITLES[frag] ? frag : 'home');
    releaseEarly();
    S.booted = true;

    initI18n();
    applyLanguage((S.boot.config && S.boot.config.language) || 'zh-CN');
    railCue();

    window.addEventListener('hashchange', () => {
      const key = decodeURIComponent(location.hash.replace(/^#/, ''));
      if (TITLES[key]) switchPage(key);
    });
  } catch (e) {
    releaseEarly();
    showShell();
    showBootError(e && e.message ? e.message : String(e));
  }
}

function showShell() {
  if (typeof window.VELMORA_SHOW === 'function') window.VELMORA_SHOW();
  else document.documentElement.classList.remove('booting');
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
