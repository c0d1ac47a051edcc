'use strict';
// ---------------------------------------------------------------- backgrounds

const BG_KINDS = [
  { id: 'gradient', name: '渐变色', desc: '上面固定浅色，下面用主题色，可自定义两段颜色' },
  { id: 'local', name: '本地图', desc: '从 backgrounds 目录里挑图片或视频' },
  { id: 'api', name: 'API 地址', desc: '用一张网络图片做背景，可定时更换' },
  { id: 'wallpaper', name: 'Steam 壁纸引擎', desc: '扫描创意工坊 431960，只取视频与图片' },
];
const BG_MIN_OPTS = [30, 60, 180, 0];
const BG_KEYS = ['enabled', 'kind', 'from', 'to', 'file', 'apiURL', 'apiMinutes', 'wallpaper', 'dim', 'blur', 'panel', 'panelBlur'];
let BGINFO = { files: [], wallpapers: [], steamNote: '', dir: '' };
let bgTimer = null;

const bgClamp = (v, lo, hi) => Math.min(hi, Math.max(lo, Number(v) || 0));
const bgIsVideoName = (s) => /\.(mp4|webm)$/i.test(String(s || ''));

function ensureBg() {
  const cfg = cfgOf();
  if (!cfg.appearance || typeof cfg.appearance !== 'object') {
    cfg.appearance = { mode: 'dark', accent: DEFAULT_ACCENT, background: { kind: 'gradient' } };
  }
  if (!cfg.appearance.background || typeof cfg.appearance.background !== 'object') cfg.appearance.background = { kind: 'gradient' };
  return cfg.appearance.background;
}

function currentBackground() {
  const ap = S.boot && S.boot.config && S.boot.config.appearance;
  const b = (ap && ap.background) || {};
  const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  return {
    enabled: b.enabled !== false,
    kind: b.kind || 'gradient',
    from: b.from || '', to: b.to || '', file: b.file || '', apiURL: b.apiURL || '', wallpaper: b.wallpaper || '',
    apiMinutes: num(b.apiMinutes, 0),
    dim: num(b.dim, 0), blur: num(b.blur, 0),
    panel: num(b.panel, 0) || 88,
    panelBlur: num(b.panelBlur, 14),
  };
}

function mixHex(a, b, t) {
  const x = parseHexColor(a);
  const y = parseHexColor(b);
  return toHex(x.map((c, i) => Math.round(c + (y[i] - c) * t)));
}

function bgAutoFrom() { return currentAppearance().mode === 'light' ? '#ffffff' : '#171214'; }
function bgAutoTo() {
  const light = currentAppearance().mode === 'light';
  return mixHex(bgAutoFrom(), currentAppearance().accent, light ? 0.42 : 0.26);
}

function bgMediaSrc(bg) {
  if (bg.kind === 'local' && bg.file) {
    return { src: '/api/background/file?n=' + encodeURIComponent(bg.file), video: bgIsVideoName(bg.file) };
  }
  if (bg.kind === 'api' && bg.apiURL) {
    const bucket = bg.apiMinutes > 0 ? Math.floor(Date.now() / (bg.apiMinutes * 60000)) : 0;
    return { src: '/api/background/remote?u=' + encodeURIComponent(bg.apiURL) + '&r=' + bucket, video: false };
  }
  if (bg.kind === 'wallpaper' && bg.wallpaper) {
    return { src: '/api/background/wallpaper?p=' + encodeURIComponent(bg.wallpaper), video: bgIsVideoName(bg.wallpaper) };
  }
  return null;
}

function paintGradient(layer, from, to) {
  layer.innerHTML = '';
  layer.style.background = 'linear-gradient(180deg, ' + (from || bgAutoFrom()) + ' 0%, ' + (to || bgAutoTo()) + ' 100%)';
}

function paintBgMedia(layer, media, blur, dim) {
  layer.innerHTML = '';
  layer.style.background = 'var(--bg)';
  const el = document.createElement(media.video ? 'video' : 'img');
  el.className = 'bg-media';
  if (media.video) {
    el.muted = true;
    el.loop = true;
    el.autoplay = true;
    el.playsInline = true;
    el.setAttribute('muted', '');
    el.setAttribute('playsinline', '');
  }
  if (blur > 0) el.style.filter = 'blur(' + blur + 'px)';
  el.onerror = () => {
    if (!el.isConnected) return;
    document.body.classList.remove('has-bg');
    paintGradient(layer, '', '');
  };
  el.src = media.src;
  const veil = document.createElement('div');
  veil.className = 'bg-veil';
  veil.style.opacity = String(dim);
  layer.appendChild(el);
  layer.appendChild(veil);
  if (media.video) {
    const p = el.play && el.play();
    if (p && p.catch) p.catch(() => {});
  }
}

function applyPanelStyle(bg) {
  const a = bgClamp(Number(bg.panel) || 88, 20, 100) / 100;
  const b = bgClamp(bg.panelBlur, 0, 40);
  const st = document.body.style;
  const f3 = (v) => v.toFixed(3);
  const f1 = (v) => v.toFixed(1) + 'px';
  st.setProperty('--bg-card-a', f3(a));
  st.setProperty('--bg-rail-a', f3(0.86 * a));
  st.setProperty('--bg-rail-a2', f3(0.93 * a));
  st.setProperty('--bg-top-a', f3(a));
  st.setProperty('--bg-chip-a', f3(a));
  st.setProperty('--bg-veil-dark', f3(0.24 * a));
  st.setProperty('--bg-veil-light', f3(0.33 * a));
  st.setProperty('--bg-rail-blur', f1(1.3 * b));
  st.setProperty('--bg-top-blur', f1(b));
  st.setProperty('--bg-card-blur', f1(b));
  st.setProperty('--bg-chip-blur', f1(b));
}

function applyBackground() {
  const layer = document.getElementById('bgLayer');
  if (bgTimer) { clearTimeout(bgTimer); bgTimer = null; }
  const bg = currentBackground();
  applyPanelStyle(bg);
  if (!layer) return;
  const body = document.body;
  if (!bg.enabled) {
    layer.innerHTML = '';
    layer.style.background = 'none';
    layer.style.setProperty('--bg-dim', '0');
    body.classList.remove('has-bg');
    body.classList.add('bg-off');
    return;
  }
  body.classList.remove('bg-off');
  const dim = bgClamp(bg.dim, 0, 80) / 100;
  layer.style.setProperty('--bg-dim', String(dim));
  const media = bg.kind === 'gradient' ? null : bgMediaSrc(bg);
  body.classList.toggle('has-bg', !!media);
  if (bg.kind === 'gradient') paintGradient(layer, bg.from, bg.to);
  else if (!media) paintGradient(layer, '', '');
  else paintBgMedia(layer, media, bgClamp(bg.blur, 0, 24), dim);
  if (bg.kind === 'api' && bg.apiMinutes > 0) {
    bgTimer = setTimeout(() => { if (currentBackground().kind === 'api') applyBackground(); }, bg.apiMinutes * 60000);
  }
}

async function loadBgInfo(force) {
  try {
    if (force) {
      const r = await api('/background/rescan', { method: 'POST' });
      BGINFO = { ...BGINFO, wallpapers: Array.isArray(r.wallpapers) ? r.wallpapers : [], steamNote: r.steamNote || '' };
    } else {
      const r = await api('/background');
      BGINFO = {
        files: Array.isArray(r.files) ? r.files : [], wallpapers: Array.isArray(r.wallpapers) ? r.wallpapers : [],
        steamNote: r.steamNote || '', dir: r.dir || '',
      };
    }
  } catch { /* the earlier lists stay */ }
  return BGINFO;
}

function rerenderAppearance() {
  if (S.page === 'settings' && S.setTab === 'appearance') renderSettings();
}

async function setBg(patch, message) {
  const cur = currentBackground();
  const body = {};
  BG_KEYS.forEach((k) => { body[k] = cur[k]; });
  Object.assign(body, patch);
  Object.assign(ensureBg(), patch);
  applyBackground();
  await bgRequest('/background', { method: 'POST', body }, message);
}

async function clearBg(what, message) {
  await bgRequest('/background/clear?what=' + encodeURIComponent(what), { method: 'POST' }, message);
}

// Sends a change of the background and shows the record the server kept.
async function bgRequest(path, opts, message) {
  try {
    const r = await api(path, opts);
    ensureBg();
    if (r && r.bg) cfgOf().appearance.background = r.bg;
    applyBackground();
    rerenderAppearance();
    if (message) toast(message, 'ok');
  } catch (e) {
    toast(e.message, 'err');
  }
}

async function uploadBgFiles(files) {
  const list = Array.from(files || []);
  if (!list.length) return;
  for (const f of list) {
    let reply = null;
    try {
      const form = new FormData();
      form.append('file', f, f.name);
      const res = await fetch('/api/background/upload', { method: 'POST', body: form });
      reply = await res.json().catch(() => null);
    } catch (e) {
      reply = { ok: false, error: e && e.message };
    }
    if (!reply || !reply.ok || reply.error) {
      toast(f.name + '：' + ((reply && reply.error) || '上传失败'), 'err');
      return;
    }
    ensureBg();
    if (reply.bg) cfgOf().appearance.background = reply.bg;
  }
  applyBackground();
  await loadBgInfo();
  rerenderAppearance();
  toast('背景已应用', 'ok');
}

function normHexColor(s) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(s || '').trim());
  return m ? '#' + m[1].toLowerCase() : '';
}

// A thumbnail with its file or wallpaper name and, for a wallpaper, its kind.
function bgThumb(attrs, on, inner, label, kind) {
  return '<button class="bg-thumb' + (on ? ' on' : '') + '" ' + attrs + '>' + inner + '<span class="bg-thumb-name">' + nameHTML(label, 'span') +
    (kind ? '<span> · ' + esc(kind) + '</span>' : '') + '</span></button>';
}

function renderBgOpts() {
  const box = document.getElementById('bgOpts');
  if (!box) return;
  const bg = currentBackground();
  const card = box.closest('#stBgCard');
  if (card) card.classList.toggle('bg-disabled', !bg.enabled);
  if (bg.kind === 'gradient') {
    const from = bg.from || bgAutoFrom();
    const to = bg.to || bgAutoTo();
    box.innerHTML = '<div class="bg-opts-row">' +
      ['from', 'to'].map((k) => '<label>' + (k === 'from' ? '上方' : '下方') +
        ' <input type="color" class="picker" data-gp="' + k + '" value="' + esc(k === 'from' ? from : to) + '">' +
        '<input class="field" data-gt="' + k + '" value="' + esc(k === 'from' ? from : to) + '" style="width:100px" data-no-i18n></label>').join('') +
      '<button class="btn ghost small" id="bgFollow">跟随主题色</button></div>';
    const val = (k) => $('[data-gt="' + k + '"]', box).value;
    $$('[data-gp]', box).forEach((p) => {
      p.oninput = () => {
        $('[data-gt="' + p.dataset.gp + '"]', box).value = p.value;
        const rec = ensureBg();
        rec.from = $('[data-gp="from"]', box).value;
        rec.to = $('[data-gp="to"]', box).value;
        applyBackground();
      };
      p.onchange = () => setBg({ from: $('[data-gp="from"]', box).value, to: $('[data-gp="to"]', box).value });
    });
    $$('[data-gt]', box).forEach((t) => {
      enterLeaves(t);
      t.onchange = () => {
        const c = normHexColor(t.value);
        if (!c) {
          toast('请输入 #RRGGBB 格式', 'err');
          t.value = $('[data-gp="' + t.dataset.gt + '"]', box).value;
          return;
        }
        t.value = c;
        $('[data-gp="' + t.dataset.gt + '"]', box).value = c;
        setBg({ from: normHexColor(val('from')) || from, to: normHexColor(val('to')) || to });
      };
    });
    $('#bgFollow', box).onclick = () => clearBg('fromto');
    return;
  }
  if (bg.kind === 'local') {
    const files = BGINFO.files || [];
    box.innerHTML = '<div class="bg-opts-row"><button class="btn small" id="bgPick">选择文件</button>' +
      '<input type="file" id="bgFileInput" accept=".png,.jpg,.jpeg,.webp,.bmp,.gif,.mp4,.webm,image/png,image/jpeg,image/webp,image/bmp,image/gif,video/mp4,video/webm" hidden>' +
      '<button class="btn ghost small" id="bgOpenDir">打开文件夹</button><button class="btn ghost small" id="bgReload">刷新列表</button>' +
      '<span class="hint">支持 png / jpg / webp / bmp / gif / mp4 / webm，也可以把文件直接拖到这一页</span></div>' +
      (files.length ? '<div class="bg-thumbs">' + files.map((f) => bgThumb('data-file="' + esc(f.name) + '"', f.name === bg.file,
        f.video ? '<i class="bg-play">▶</i>' : '<img src="' + esc(f.url) + '" alt="" loading="lazy">', f.name)).join('') + '</div>'
        : '<div class="empty-tab">还没有本地素材，点「选择文件」，或者把图片 / 视频拖进这个页面。</div>');
    const input = $('#bgFileInput', box);
    $('#bgPick', box).onclick = () => input.click();
    input.onchange = () => { if (input.files && input.files.length) uploadBgFiles([input.files[0]]); };
    $('#bgOpenDir', box).onclick = async () => {
      try { await api('/background/open', { method: 'POST' }); } catch (e) { toast(e.message, 'err'); }
    };
    $('#bgReload', box).onclick = async () => { await loadBgInfo(); renderBgOpts(); };
    $$('[data-file]', box).forEach((el) => { el.onclick = () => setBg({ file: el.dataset.file }, '背景已切换'); });
    return;
  }
  if (bg.kind === 'api') {
    const minutes = BG_MIN_OPTS.includes(bg.apiMinutes) ? bg.apiMinutes : 60;
    box.innerHTML = '<div class="bg-opts-row"><input class="field" id="bgApiURL" style="flex:1;min-width:260px" data-no-i18n ' +
      'placeholder="https://example.com/wallpaper.jpg" value="' + esc(bg.apiURL) + '">' +
      '<select class="field" id="bgApiMin">' + BG_MIN_OPTS.map((m) => '<option value="' + m + '"' + (m === minutes ? ' selected' : '') + '>' +
        (m > 0 ? '每 ' + m + ' 分钟换' : '不自动更换') + '</option>').join('') + '</select>' +
      '<button class="btn small" id="bgApiApply">应用</button></div>' +
      '<div class="hint">可以填一张图片的地址，也可以填返回 JSON（带 url 字段）的图片接口；图片会缓存在本地，按选的间隔更换。</div>';
    $('#bgApiApply', box).onclick = () => {
      const u = $('#bgApiURL', box).value.trim();
      if (!u) { clearBg('api'); return; }
      if (!/^https?:\/\//i.test(u)) { toast('请填 http:// 或 https:// 开头的地址', 'err'); return; }
      setBg({ apiURL: u, apiMinutes: Number($('#bgApiMin', box).value) }, '网络背景已更新');
    };
    return;
  }
  if (bg.kind === 'wallpaper') {
    const items = BGINFO.wallpapers || [];
    const note = BGINFO.steamNote || (items.length ? '找到 ' + items.length + ' 张视频 / 图片壁纸' : '正在扫描创意工坊…');
    box.innerHTML = '<div class="bg-opts-row"><button class="btn small" id="bgRescan">重新扫描</button><span class="hint" id="bgWallNote">' +
      esc(note) + '</span></div>' +
      (items.length ? '<div class="bg-thumbs">' + items.map((w) => bgThumb('data-wall="' + esc(w.path) + '"', w.path === bg.wallpaper,
        w.preview ? '<img src="' + esc(w.preview) + '" alt="" loading="lazy">' : '<i class="bg-play">▶</i>',
        w.title || w.id, w.video ? '视频' : '')).join('') + '</div>'
        : '<div class="empty-tab">没有可用壁纸。确认 Steam 和「壁纸引擎」装好，并且至少订阅过一张壁纸。</div>') +
      '<div class="hint">网页、场景包和应用类壁纸只能在壁纸引擎里动起来，这里不列出。</div>';
    const btn = $('#bgRescan', box);
    btn.onclick = async () => {
      btn.disabled = true;
      await loadBgInfo(true);
      renderBgOpts();
      toast('已重新扫描', 'ok');
    };
    $$('[data-wall]', box).forEach((el) => { el.onclick = () => setBg({ wallpaper: el.dataset.wall }); });
  }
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
  '│  └─ <id>/            版本描述、游戏本体，也是游戏的工作目录',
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
  '├─ instances/         实例记录（<id>.json）',
  '├─ runtime/           下载的 Java 运行时',
  '├─ cache/             缓存（图标、资源、版本列表）',
  '├─ logs/              launcher.log 与每个实例的启动日志',
  '├─ backup/            回收站（删除或替换的文件）',
  '└─ state/             未完成的下载，下次启动继续',
].join('\n');

// A folder tree: the drawn part and the paths stay as written, the notes
// beside them are texts of the interface.
function treeHTML(tree) {
  // One row per line: the drawn part keeps its columns, a note wraps within
  // the box (a translated note is often longer than the Chinese one).
  return '<div class="tree">' + tree.split('\n').map((line) => {
    const m = /^(.*?\S\s{2,})([^\s│├└─].*)$/.exec(line);
    return '<div class="tree-line">' + (m ? '<span class="tree-draw" data-no-i18n>' + esc(m[1]) + '</span><span class="tree-note">' + esc(m[2]) + '</span>'
      : '<span class="tree-draw" data-no-i18n>' + esc(line) + '</span>') + '</div>';
  }).join('') + '</div>';
}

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
    '</div><div class="trees"><div class="card"><h3>游戏目录</h3>' + treeHTML(TREE_MC) + '</div>' +
    '<div class="card"><h3>启动器数据</h3>' + treeHTML(TREE_DATA) + '</div></div>';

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

addTexts([
  ['关闭后界面回到纯色底，四个来源都不生效', 'Off: a plain background, none of the four sources is used', 'オフにすると単色の背景に戻り、4 つのソースはどれも使われません'],
  ['已开启', 'On', 'オン'],
  ['已关闭', 'Off', 'オフ'],
  ['图 · 压暗', 'Picture · dim', '画像 · 暗さ'],
  ['图 · 模糊', 'Picture · blur', '画像 · ぼかし'],
  ['面板 · 不透明', 'Panels · opacity', 'パネル · 不透明度'],
  ['面板 · 模糊', 'Panels · blur', 'パネル · ぼかし'],
  ['未启用', 'Not in use', '未使用'],
  ['背景已开启', 'Background on', '背景をオンにしました'],
  ['背景已关闭', 'Background off', '背景をオフにしました'],
  ['渐变色', 'Gradient', 'グラデーション'],
  ['上面固定浅色，下面用主题色，可自定义两段颜色', 'A fixed light colour above, the accent below; both can be changed', '上は淡い固定色、下はアクセントカラー。2 色とも変更できます'],
  ['本地图', 'Local picture', 'ローカル画像'],
  ['从 backgrounds 目录里挑图片或视频', 'A picture or video from the backgrounds folder', 'backgrounds フォルダから画像か動画を選ぶ'],
  ['API 地址', 'Web address', 'Web アドレス'],
  ['用一张网络图片做背景，可定时更换', 'A picture from the web, changed on a schedule if you like', 'Web 上の画像を背景に。一定時間ごとの変更も可'],
  ['Steam 壁纸引擎', 'Steam Wallpaper Engine', 'Steam Wallpaper Engine'],
  ['扫描创意工坊 431960，只取视频与图片', 'Looks through Workshop 431960 for videos and pictures only', 'ワークショップ 431960 から動画と画像だけを探す'],
  ['背景已应用', 'Background applied', '背景を適用しました'],
  ['上方', 'Top', '上'],
  ['下方', 'Bottom', '下'],
  ['跟随主题色', 'Follow the accent', 'アクセントに合わせる'],
  ['请输入 #RRGGBB 格式', 'Use the #RRGGBB form', '#RRGGBB 形式で入力してください'],
  ['选择文件', 'Choose files', 'ファイルを選択'],
  ['打开文件夹', 'Open folder', 'フォルダを開く'],
  ['刷新列表', 'Refresh list', '一覧を更新'],
  ['支持 png / jpg / webp / bmp / gif / mp4 / webm，也可以把文件直接拖到这一页', 'png, jpg, webp, bmp, gif, mp4 and webm; you can also drop files onto this page',
    'png / jpg / webp / bmp / gif / mp4 / webm に対応。ファイルをこのページにドロップしても追加できます'],
  ['还没有本地素材，点「选择文件」，或者把图片 / 视频拖进这个页面。', 'No local pictures yet: use "Choose files" or drop pictures and videos onto this page.',
    'ローカル素材がありません。「ファイルを選択」を押すか、画像や動画をこのページにドロップしてください。'],
  ['背景已切换', 'Background changed', '背景を切り替えました'],
  ['每 {} 分钟换', 'Every {} minutes', '{} 分ごとに変更'],
  ['不自动更换', 'Never change', '自動で変更しない'],
  ['可以填一张图片的地址，也可以填返回 JSON（带 url 字段）的图片接口；图片会缓存在本地，按选的间隔更换。',
    'Enter a picture address, or a picture service that answers JSON with a url field; the picture is cached locally and changed at the chosen interval.',
    '画像のアドレス、または url フィールド付きの JSON を返す画像 API を入力します。画像はローカルにキャッシュされ、選んだ間隔で変わります。'],
  ['请填 http:// 或 https:// 开头的地址', 'Enter an address starting with http:// or https://', 'http:// か https:// で始まるアドレスを入力してください'],
  ['网络背景已更新', 'Web background updated', 'Web 背景を更新しました'],
  ['找到 {} 张视频 / 图片壁纸', 'Found {} video and picture wallpapers', '動画・画像の壁紙が {} 件見つかりました'],
  ['正在扫描创意工坊…', 'Looking through the Workshop…', 'ワークショップをスキャン中…'],
  ['视频', 'video', '動画'],
  ['没有可用壁纸。确认 Steam 和「壁纸引擎」装好，并且至少订阅过一张壁纸。',
    'No wallpapers. Make sure Steam and Wallpaper Engine are installed and that you subscribe to at least one wallpaper.',
    '使える壁紙がありません。Steam と Wallpaper Engine がインストールされ、壁紙を 1 つ以上購読しているか確認してください。'],
  ['网页、场景包和应用类壁纸只能在壁纸引擎里动起来，这里不列出。', 'Web, scene and application wallpapers only run inside Wallpaper Engine, so they are not listed here.',
    'Web・シーン・アプリ型の壁紙は Wallpaper Engine の中でしか動かないため、ここには表示しません。'],
  ['已重新扫描', 'Looked again', '再スキャンしました'],
]);
