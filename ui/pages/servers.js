'use strict';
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
    taskFailed(pm, e.message);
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
