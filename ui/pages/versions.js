'use strict';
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
  renderDamaged(box);
  loadDamaged();
}

// Records the launcher could not read: listed apart with their folder and
// the two ways out, so an instance never vanishes from the list unsaid.
let damagedAsked = null;
function loadDamaged() {
  if (damagedAsked === S.boot) return;
  damagedAsked = S.boot;
  api('/instances').then((r) => {
    const list = Array.isArray(r.damaged) ? r.damaged : [];
    const was = JSON.stringify(S.damaged || []);
    S.damaged = list;
    if (JSON.stringify(list) !== was) renderInstList();
  }).catch(() => { /* the list stays as it was */ });
}

function renderDamaged(box) {
  const list = Array.isArray(S.damaged) ? S.damaged : [];
  if (!list.length) return;
  box.insertAdjacentHTML('beforeend', '<div class="damaged-list">' + list.map((d) =>
    '<div class="inst-row damaged" data-damaged="' + esc(d.id) + '"><div class="inst-info">' +
    '<b class="inst-name" data-no-i18n>' + esc(d.id) + '</b><div class="hint"><span>记录已损坏</span> <span data-no-i18n>' + esc(d.reason || '') + '</span></div>' +
    '<div class="hint"><span data-no-i18n>' + esc(d.folder || '') + '</span>' + (d.folderExists === false ? ' <span>文件夹不存在</span>' : '') + '</div></div>' +
    '<button class="btn ghost small" data-fix="rebuild" title="从实例文件夹和版本描述重建记录">重建</button>' +
    '<button class="btn ghost small" data-fix="delete">删除</button></div>').join('') + '</div>');
  $$('.inst-row.damaged', box).forEach((row) => {
    const id = row.dataset.damaged;
    row.querySelector('[data-fix=rebuild]').onclick = async () => {
      try {
        await api('/instances/' + encodeURIComponent(id) + '/rebuild', { method: 'POST', body: {} });
        toast('已重建实例记录', 'ok');
        await refresh();
      } catch (e) { toast(e.message, 'err'); }
    };
    row.querySelector('[data-fix=delete]').onclick = async () => {
      if (!(await confirmBox('删除实例', '删除损坏的实例「' + id + '」及其文件夹？此操作无法撤销。', '删除'))) return;
      try {
        await api('/instances/' + encodeURIComponent(id) + '/delete', { method: 'POST', body: {} });
        await refresh();
      } catch (e) { toast(e.message, 'err'); }
    };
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
    '<div class="hint">' + esc(line) + '</div></div><button class="btn ghost small" data-act="pin" data-i18n-ctx="pin" title="固定到首页">' + (inst.pinned ? '已固定' : '固定') + '</button>' +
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
    taskFailed(pm, e.message);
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
    try { await refresh(); } catch { /* the error below says enough */ }
    taskFailed(pm, e.message);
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
