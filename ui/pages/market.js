'use strict';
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
    $$('.res-ico', grid).forEach((img) => { img.onerror = () => { img.onerror = null; img.src = iconURL(''); img.classList.add('fallback'); }; });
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
    taskFailed(pm, e.message);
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
    taskFailed(pm, e.message || '创建失败');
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
  $$('.res-ico', body).forEach((img) => { img.onerror = () => { img.onerror = null; img.src = iconURL(''); img.classList.add('fallback'); }; });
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
  $$('.res-ico', box).forEach((img) => { img.onerror = () => { img.onerror = null; img.src = iconURL(''); img.classList.add('fallback'); }; });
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
    taskFailed(pm, '装了 ' + done + '/' + n + ' 个：' + e.message);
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
