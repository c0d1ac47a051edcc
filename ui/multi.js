'use strict';
// The multiplayer page's room pane, which drives the peer-to-peer tool
// Terracotta through /api/terracotta*, and the fun page's server-status tab,
// which looks servers up through /api/mcstatus and shows their message of the
// day. The multiplayer page itself (MP, renderMultiPane) lives in
// pages/servers.js and the fun page's tabs in pages/fun.js; they call in here
// through hook().

// ---------------------------------------------------------------- room pane

const TC_VERSION = 'v0.4.2';
const TC_AUTHOR = 'burningtnt';
const TC_PROJECT = 'https://github.com/burningtnt/Terracotta';
const TC_POLL_MS = 1300;

// timer: the status poll; busy: a room action is in flight; info: the last
// status reply. seq/drawn keep a slow reply from drawing over a newer one.
const TC = { timer: null, busy: false, info: null, seq: 0, drawn: 0 };

const TC_EXCEPTIONS = [
  '主机：游戏里的「对局域网开放」没开，或者刚关掉了',
  '主机：端口拒绝连接（在游戏里重新开放一次局域网）',
  '访客：联机内核崩溃了，断开后重试',
  '主机：联机内核崩溃了，断开后重试',
  '访客：房间通了但游戏端口拒绝，让主机重新开放局域网',
  '协议不匹配：双方启动器版本可能不一致',
];

function tcExceptionText(type) {
  const n = Number(type);
  if (type !== null && type !== '' && Number.isInteger(n) && n >= 0 && n < TC_EXCEPTIONS.length) return TC_EXCEPTIONS[n];
  return '联机出错了（类型 ' + String(type) + '）';
}

// Where the tool lives in the data folder, written with the separator of the
// data folder's own path (a Windows build reports backslashes).
function tcToolPath() {
  const data = String((S.boot && S.boot.paths && S.boot.paths.data) || '');
  const sep = data.includes('\\') && !data.includes('/') ? '\\' : '/';
  return ['VELMORA', 'tools', 'terracotta', 'terracotta.exe'].join(sep);
}

function joinPaneHTML() {
  return '<div class="card tc-card">' +
    '<div class="tc-head"><h3>陶瓦联机 <span class="chip" id="tcVer" data-no-i18n>' + TC_VERSION + '</span></h3>' +
    '<span class="hint">免公网 IP · 内网穿透</span></div>' +
    '<ol class="tc-guide">' +
    '<li><b>主机</b>：在游戏里把世界「对局域网开放」，再点「创建房间」，启动器会找到这个端口并生成房间码，把房间码发给朋友。</li>' +
    '<li><b>朋友</b>：填好房间码，点「加入房间」，连上后在游戏里「直接连接」127.0.0.1 和显示的端口。</li>' +
    '</ol>' +
    '<div class="tc-fields">' +
    '<label class="tc-field"><span>房间码（加入时填）</span><input class="field mono" id="tcRoom" placeholder="U/XXXX-XXXX-XXXX-XXXX" spellcheck="false" autocomplete="off"></label>' +
    '<label class="tc-field"><span>玩家名</span><input class="field" id="tcPlayer" placeholder="房间里显示的名字" spellcheck="false" autocomplete="off"></label>' +
    '</div>' +
    '<div class="btn-row"><button class="btn" id="tcHost">创建房间</button><button class="btn" id="tcJoin">加入房间</button>' +
    '<button class="btn ghost" id="tcReset">断开</button></div>' +
    '<div class="tc-state idle" id="tcState"><i class="tc-dot"></i><div class="tc-body"><div class="tc-line">读取中…</div></div></div>' +
    '<p class="hint tc-credit">联机内核：<b>陶瓦联机（Terracotta）v0.4.2</b> · 作者 ' + esc(TC_AUTHOR) + ' 及贡献者 · ' +
    'AGPL-3.0-or-later（含例外条款） · <a href="#" id="tcSource">原项目地址</a> · <a href="#" id="tcLicense">许可全文</a></p>' +
    '</div>' +
    '<div class="card tc-more"><div><h3>想长期在线？</h3>' +
    '<p class="hint">陶瓦联机要主机一直开着游戏；想让朋友随时进来，可以开一个自己的服务端，24 小时在线。</p></div>' +
    '<button class="btn ghost" id="tcGoHost">去开服 →</button></div>';
}

function bindJoinPane(pane) {
  if (!pane) return;
  const room = $('#tcRoom', pane);
  room.addEventListener('input', () => {
    const v = room.value.trim().toUpperCase();
    if (v !== room.value) room.value = v;
  });
  $('#tcHost', pane).onclick = () => tcRun('host');
  $('#tcJoin', pane).onclick = () => tcRun('join');
  $('#tcReset', pane).onclick = async () => {
    try {
      await api('/terracotta/reset', { method: 'POST' });
      toast('已断开', 'ok');
      tcPoll();
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  $('#tcSource', pane).onclick = (ev) => {
    ev.preventDefault();
    api('/openurl?url=' + encodeURIComponent(TC_PROJECT), { method: 'POST' }).catch(() => {});
  };
  $('#tcLicense', pane).onclick = (ev) => {
    ev.preventDefault();
    showLicense({ key: 'terracotta', name: '陶瓦联机（Terracotta）' });
  };
  $('#tcGoHost', pane).onclick = () => { MP.tab = 'host'; renderMultiPane(); };
  startTCPoll();
}

function startTCPoll() {
  stopTCPoll();
  tcPoll();
  TC.timer = setInterval(() => {
    if (S.page !== 'multi' || MP.tab === 'host') { stopTCPoll(); return; }
    tcPoll();
  }, TC_POLL_MS);
}

function stopTCPoll() {
  clearInterval(TC.timer);
  TC.timer = null;
}

async function tcPoll() {
  if (!$('#tcState')) { stopTCPoll(); return; }
  const my = ++TC.seq;
  let r;
  try {
    r = await api('/terracotta');
  } catch {
    return;
  }
  if (my < TC.drawn || !r || typeof r !== 'object') return;
  TC.drawn = my;
  TC.info = r;
  const ver = $('#tcVer');
  if (ver) ver.textContent = (r.upstream && r.upstream.version) || TC_VERSION;
  const player = $('#tcPlayer');
  if (player && player.value === '' && r.player) player.value = String(r.player);
  tcSyncAvailable(r);
  tcRenderState(r);
}

// A build that carries no tool cannot make or join rooms: the pane says so
// and its room buttons stay disabled.
function tcAvailable(info) { return !(info && info.available === false); }
function tcSyncAvailable(info) {
  const on = tcAvailable(info);
  const card = $('.tc-card');
  if (card) card.classList.toggle('off', !on);
  for (const id of ['#tcHost', '#tcJoin', '#tcReset']) {
    const b = $(id);
    if (b && !(TC.busy && b.textContent === '准备中…')) b.disabled = !on;
  }
}

const tcLine = (html, cls) => '<div class="' + (cls || 'tc-line') + '">' + html + '</div>';
const tcSub = (html) => tcLine(html, 'tc-sub');

function tcRenderState(info) {
  const box = $('#tcState');
  if (!box) return;
  const r = info && typeof info === 'object' ? info : {};
  const st = r.state && typeof r.state === 'object' ? r.state : null;
  const port = esc(r.port);
  const room = st ? esc(st.room) : '';
  let kind = 'idle';
  let lit = false;
  let html;
  if (!tcAvailable(r)) {
    html = tcLine('这个版本的启动器没有附带陶瓦联机，不能创建或加入房间') +
      tcSub('陶瓦联机只有 Windows 版；想和朋友一起玩，可以点下面的「去开服」开一个自己的服务器。');
  } else if (!r.running) {
    const ver = (r.upstream && r.upstream.version) || TC_VERSION;
    html = tcLine('联机内核未启动 · 点「创建房间」或「加入房间」时会自动拉起') +
      tcSub('内核文件：<span class="mono">' + esc(tcToolPath()) + '</span>（随启动器分发，版本 ' + esc(ver) + '）');
  } else if (!st) {
    lit = true;
    html = tcLine('内核已就绪（端口 ' + port + '），等待操作…');
  } else {
    switch (st.state) {
      case 'waiting':
        lit = true;
        html = tcLine('空闲 · 内核端口 ' + port) + tcSub('主机请先让游戏「对局域网开放」，再点「创建房间」。');
        break;
      case 'host-scanning':
        kind = 'wait';
        html = tcLine('正在扫描局域网世界…') +
          tcSub('这一步最多等十几秒。如果一直停在这里，通常是游戏里还没「对局域网开放」，或者已经有别的程序占着。');
        break;
      case 'host-starting':
        kind = 'wait';
        html = tcLine('房间创建中…（' + room + '）');
        break;
      case 'host-ok':
        kind = 'ok';
        html = tcLine('房间已开，把房间码发给朋友：') +
          '<div class="tc-code"><span class="mono" data-no-i18n>' + room + '</span><button class="btn small" data-copy="room">复制</button></div>' +
          tcSub('你保持游戏开着就行；关掉游戏或点「断开」房间就没了。');
        break;
      case 'guest-connecting':
        kind = 'wait';
        html = tcLine('正在连接房间 ' + room + '…');
        break;
      case 'guest-starting':
        kind = 'wait';
        html = tcLine('正在穿透（难度 ' + (st.difficulty ? esc(st.difficulty) : '…') + '）…') + tcSub('第一次连一般要 5~30 秒。');
        break;
      case 'guest-ok':
        kind = 'ok';
        html = tcLine('已连上房间 ' + room + '，进游戏「直接连接」：') +
          '<div class="tc-code"><span class="mono" data-no-i18n>' + esc(st.url || '127.0.0.1') + '</span>' +
          '<button class="btn small" data-copy="url">复制地址</button><button class="btn ghost small" data-copy="launch">复制并启动游戏</button></div>' +
          tcSub('建议先复制地址再启动，进游戏在「多人游戏 → 直接连接」里粘贴。');
        break;
      case 'exception':
        kind = 'err';
        html = tcLine(esc(tcExceptionText(st.type))) + tcSub('点「断开」回到空闲，再试一次。');
        break;
      default:
        html = tcLine('状态：' + esc(st.state));
        break;
    }
  }
  box.className = 'tc-state ' + kind + (lit ? ' lit' : '');
  box.innerHTML = '<i class="tc-dot"></i><div class="tc-body">' + html + '</div>';
  const addr = st ? String(st.url || '127.0.0.1') : '';
  $$('[data-copy]', box).forEach((b) => {
    const what = b.dataset.copy;
    b.onclick = () => {
      if (what === 'room') tcCopy(String(st.room || ''), '房间码已复制');
      else if (what === 'url') tcCopy(addr, '地址已复制');
      else tcCopyAndLaunch(addr);
    };
  });
}

async function tcCopy(text, okText) {
  let ok = false;
  try { ok = await copyText(text); } catch { ok = false; }
  if (ok) toast(okText, 'ok');
  else toast('复制失败，请手动选中复制', 'err');
}

// Copies the game address and starts a Java instance: the pinned one, else
// the first.
async function tcCopyAndLaunch(addr) {
  try { await copyText(addr); } catch { /* the address is shown in the box */ }
  const all = Array.isArray(S.boot && S.boot.instances) ? S.boot.instances : [];
  const java = all.filter((i) => i && i.edition !== 'bedrock');
  const inst = java.find((i) => i.pinned) || java[0];
  if (!inst) {
    toast('地址已复制，但没有可启动的 Java 实例', 'err');
    return;
  }
  toast('地址已复制，正在启动 ' + (inst.name || inst.id), 'ok');
  launchInstance(inst.id);
}

// Hosts or joins a room, starting the tool first when it is not running.
async function tcRun(kind) {
  if (TC.busy || !tcAvailable(TC.info)) return;
  const room = String(($('#tcRoom') || {}).value || '').trim();
  const player = String(($('#tcPlayer') || {}).value || '').trim();
  if (kind === 'join') {
    if (!room) { toast('先填房间码（形如 U/XXXX-XXXX-XXXX-XXXX）', 'err'); return; }
    // U and four groups of four letters or digits.
    if (room.replace(/[^A-Z0-9]/g, '').length < 17) { toast('房间码看起来不完整，应该是 U/ 加 4 组 4 位字符', 'err'); return; }
  }
  TC.busy = true;
  const btn = $(kind === 'host' ? '#tcHost' : '#tcJoin');
  const label = btn ? btn.textContent : '';
  if (btn) { btn.disabled = true; btn.textContent = '准备中…'; }
  try {
    const info = await api('/terracotta');
    if (!info.running) await api('/terracotta/start', { method: 'POST' });
    await api('/terracotta/' + (kind === 'host' ? 'host' : 'join'), { body: { room, player } });
    await tcPoll();
  } catch (e) {
    toast(e.message, 'err');
  } finally {
    if (btn) { btn.textContent = label; btn.disabled = false; }
    TC.busy = false;
  }
}

// ---------------------------------------------------------------- server status (fun page)

const MCSTAT_ED_KEY = 'velmora.mcstat.ed';
const MCSTAT_RECENT_KEY = 'velmora.mcstat.recent';
const MCSTAT_RECENT_MAX = 6;
// A well-known public server of each edition for the address placeholder.
const MCSTAT_EXAMPLE = { java: 'mc.hypixel.net', bedrock: 'play.cubecraft.net' };
const MCSTAT = { bound: false, ed: 'java', busy: false };

const MC_COLORS = {
  0: '#000000', 1: '#0000aa', 2: '#00aa00', 3: '#00aaaa', 4: '#aa0000', 5: '#aa00aa', 6: '#ffaa00', 7: '#aaaaaa',
  8: '#555555', 9: '#5555ff', a: '#55ff55', b: '#55ffff', c: '#ff5555', d: '#ff55ff', e: '#ffff55', f: '#ffffff',
};
const MC_CODE_RE = /§[0-9a-fk-or]/i;
const MOTD_STYLED = new Set(['span', 'b', 'i', 'strong', 'em']);

function mcstatReadEd() {
  try { return localStorage.getItem(MCSTAT_ED_KEY) || 'java'; } catch { return 'java'; }
}

function mcstatRecent() {
  try {
    const v = JSON.parse(localStorage.getItem(MCSTAT_RECENT_KEY) || '[]');
    return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object' && typeof e.addr === 'string') : [];
  } catch {
    return [];
  }
}

function mcstatSetEd(ed) {
  MCSTAT.ed = ed;
  try { localStorage.setItem(MCSTAT_ED_KEY, ed); } catch { /* kept for this load only */ }
  $$('#mcsEd [data-ed]').forEach((b) => b.classList.toggle('on', b.dataset.ed === ed));
  const input = $('#mcsAddr');
  if (input) {
    const be = ed === 'bedrock';
    input.placeholder = '服务器地址，例如 ' + (be ? MCSTAT_EXAMPLE.bedrock : MCSTAT_EXAMPLE.java) + ' 或 ' + (be ? '1.2.3.4:19132' : '1.2.3.4:25565');
  }
}

function mcstatRenderRecent() {
  const row = $('#mcsRecent');
  if (!row) return;
  const list = mcstatRecent();
  row.hidden = !list.length;
  row.innerHTML = list.length ? '<span class="hint">最近查过</span>' + list.map((e, i) =>
    '<button class="mcs-chip" data-i="' + i + '"><span data-no-i18n>' + esc(e.addr) + '</span><span class="mcs-tag">' +
    (e.ed === 'bedrock' ? '基岩' : 'Java') + '</span></button>').join('') : '';
  $$('[data-i]', row).forEach((b) => {
    b.onclick = () => {
      const e = list[Number(b.dataset.i)];
      mcstatSetEd(e.ed || 'java');
      $('#mcsAddr').value = e.addr;
      mcstatLookup();
    };
  });
}

function mcstatRemember(addr, ed) {
  const list = mcstatRecent().filter((e) => e.addr !== addr);
  list.unshift({ addr, ed });
  try { localStorage.setItem(MCSTAT_RECENT_KEY, JSON.stringify(list.slice(0, MCSTAT_RECENT_MAX))); } catch { /* not kept */ }
  mcstatRenderRecent();
}

function bindServerStatus() {
  const pane = $('#fun-server');
  if (!pane || MCSTAT.bound) return;
  MCSTAT.bound = true;
  pane.innerHTML = '<div class="card mcs-card">' +
    '<div class="mcs-head"><h3>服务器状态查询</h3><span class="hint">Java 版 / 基岩版都支持</span></div>' +
    '<div class="mcs-bar"><div class="seg" id="mcsEd"><button data-ed="java">Java 版</button><button data-ed="bedrock">基岩版</button></div>' +
    '<input class="field mcs-addr" id="mcsAddr" spellcheck="false" autocomplete="off">' +
    '<button class="btn" id="mcsGo">查询</button></div>' +
    '<div class="mcs-recent" id="mcsRecent" hidden></div>' +
    '<div class="mcs-box" id="mcsBox"><p class="hint">填个地址查查看：在线人数、版本、MOTD、延迟都能看到（基岩版还能看游戏模式）。</p></div>' +
    '<p class="hint mcs-note">基岩版默认端口 19132、Java 版 25565，不写端口也能查；查不到通常是服务器离线、地址写错，或者对方不允许被查询。</p>' +
    '</div>';
  mcstatSetEd(mcstatReadEd());
  mcstatRenderRecent();
  $$('#mcsEd [data-ed]', pane).forEach((b) => {
    b.onclick = () => {
      mcstatSetEd(b.dataset.ed);
      if ($('#mcsAddr').value.trim()) mcstatLookup();
    };
  });
  $('#mcsGo', pane).onclick = () => mcstatLookup();
  $('#mcsAddr', pane).addEventListener('keydown', (ev) => { if (ev.key === 'Enter') mcstatLookup(); });
}

async function mcstatLookup() {
  const input = $('#mcsAddr');
  const box = $('#mcsBox');
  if (!input || !box) return;
  const addr = input.value.trim();
  if (!addr) {
    input.focus();
    toast('先填一个服务器地址', 'err');
    return;
  }
  if (MCSTAT.busy) return;
  MCSTAT.busy = true;
  const ed = MCSTAT.ed;
  const btn = $('#mcsGo');
  btn.disabled = true;
  box.className = 'mcs-box';
  box.innerHTML = '<div class="mcs-wait"><i class="spinner"></i>正在查询 <span data-no-i18n>' + esc(addr) + '</span> …</div>';
  try {
    const r = await api('/mcstatus?server=' + encodeURIComponent(addr) + '&edition=' + encodeURIComponent(ed));
    const st = r && r.status;
    if (!st || typeof st !== 'object') throw new Error('接口没返回数据');
    mcstatRemember(addr, ed);
    box.className = 'mcs-box ' + (st.refused ? 'refused' : st.online ? 'online' : 'offline');
    box.innerHTML = mcstatCard(st);
  } catch (e) {
    box.className = 'mcs-box failed';
    box.innerHTML = '<div class="mcs-fail"><b>查询失败</b><p>' + esc(e.message) + '</p></div>';
  } finally {
    btn.disabled = false;
    MCSTAT.busy = false;
  }
}

const mcsNum = (v) => Number(v) || 0;

function mcstatCard(st) {
  const bedrock = st.edition === 'bedrock';
  const favicon = typeof st.favicon === 'string' && st.favicon.startsWith('data:image/') ? st.favicon : '';
  const icon = favicon ? '<img class="mcs-icon" alt="" src="' + esc(favicon) + '">'
    : '<div class="mcs-icon mcs-tile">' + (bedrock ? '基岩' : 'Java') + '</div>';
  const state = st.refused ? '无法查询' : st.online ? '在线' : '离线';
  const title = '<div class="mcs-title"><i class="mcs-dot' + (st.online ? ' on' : '') + '"></i><b data-no-i18n>' + esc(st.query) + '</b>' +
    '<span class="mcs-tag state">' + state + '</span><span class="mcs-tag">' + (bedrock ? '基岩版' : 'Java 版') + '</span></div>';
  const sub = String(st.subMotd || '').trim();
  const motd = '<div class="mcs-motd" data-no-i18n>' + mcstatMotd(st.motdHtml, st.motdClean) + '</div>' +
    (sub ? '<div class="mcs-sub" data-no-i18n>' + esc(sub) + '</div>' : '');

  const cells = [];
  const cell = (k, v) => cells.push('<div class="mcs-cell"><span class="hint">' + k + '</span><div data-no-i18n>' + v + '</div></div>');
  const version = String(st.version || '');
  if (version) {
    cell('版本', (MC_CODE_RE.test(version) ? mcstatCodes(version) : esc(version)) +
      (mcsNum(st.protocol) !== 0 ? ' <span class="mcs-dim">协议 ' + esc(st.protocol) + '</span>' : ''));
  }
  if (st.ip) cell('地址', esc(st.ip) + (mcsNum(st.port) !== 0 ? ':' + esc(st.port) : ''));
  if (st.online) cell('在线', '<b>' + esc(mcsNum(st.players)) + '</b> / ' + (mcsNum(st.maxPlayers) !== 0 ? esc(st.maxPlayers) : '?'));
  if (mcsNum(st.latencyMs) > 0) cell('延迟', esc(st.latencyMs) + ' ms');
  if (st.gameMode) cell('模式', esc(st.gameMode));

  const message = !st.online && st.message ? '<p class="mcs-msg">' + esc(st.message) + '</p>' : '';
  return '<div class="mcs-result">' + icon + '<div class="mcs-main">' + title + motd +
    (cells.length ? '<div class="mcs-cells">' + cells.join('') + '</div>' : '') + '</div></div>' + message;
}

function stripTags(s) {
  return String(s === undefined || s === null ? '' : s).replace(/<[^>]*>/g, '');
}

// The colour and weight declarations of a style text that are plain enough
// to pass on: a hexadecimal or named colour, a keyword or numeric weight.
function mcstatSafeStyle(style) {
  const out = [];
  const pieces = String(style || '').match(/[a-z-]*(?:color|font-weight)\s*:\s*[^;]*/gi) || [];
  for (const piece of pieces) {
    const parts = piece.split(':');
    const name = parts[0].trim().toLowerCase();
    const value = (parts[1] || '').trim().toLowerCase();
    const ok = name.endsWith('font-weight')
      ? /^(bold|bolder|normal|[1-9]00)$/.test(value)
      : /^(#[0-9a-f]{3,8}|[a-z]{3,20})$/.test(value);
    if (ok) out.push(name + ':' + value);
  }
  return out.length ? out.join(';') + ';' : '';
}

// § codes of plain text as coloured and bold spans; every other character
// is escaped.
function mcstatCodes(text) {
  const chars = Array.from(String(text === undefined || text === null ? '' : text));
  let out = '';
  let color = '';
  let bold = false;
  let open = false;
  const close = () => { if (open) { out += '</span>'; open = false; } };
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i];
    if (c !== '§' || i === chars.length - 1) { out += esc(c); continue; }
    const k = chars[++i].toLowerCase();
    if (k === 'r') {
      close();
      color = '';
      bold = false;
    } else if (k === 'l') {
      close();
      bold = true;
      out += '<span style="' + (color ? 'color:' + color + ';' : '') + 'font-weight:700;">';
      open = true;
    } else if (Object.prototype.hasOwnProperty.call(MC_COLORS, k)) {
      close();
      color = MC_COLORS[k];
      out += '<span style="color:' + color + ';' + (bold ? 'font-weight:700;' : '') + '">';
      open = true;
    }
  }
  close();
  return out;
}

// Rebuilds a server's message-of-the-day markup from its text, line breaks
// and the colour and weight of its inline elements; nothing else of the
// remote markup reaches the page. Text goes through toText.
function motdWalk(node, out, toText) {
  for (const n of node.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) {
      out.push(toText(n.nodeValue));
    } else if (n.nodeType === Node.ELEMENT_NODE) {
      const tag = n.localName;
      if (tag === 'br') {
        out.push('<br>');
      } else if (MOTD_STYLED.has(tag)) {
        let style = mcstatSafeStyle(n.getAttribute('style'));
        if ((tag === 'b' || tag === 'strong') && !/(^|;)font-weight:/.test(style)) style += 'font-weight:700;';
        if (style) out.push('<span style="' + esc(style) + '">');
        motdWalk(n, out, toText);
        if (style) out.push('</span>');
      } else {
        motdWalk(n, out, toText);
      }
    }
  }
}

function mcstatMotd(html, clean) {
  const cleanText = String(clean === undefined || clean === null ? '' : clean);
  const dim = '<span class="mcs-dim">' + (cleanText ? esc(cleanText) : '（服务器没给 MOTD）') + '</span>';
  const markup = String(html === undefined || html === null ? '' : html);
  if (!markup) return dim;
  if (MC_CODE_RE.test(markup) && !/<[a-z][\s\S]*>/i.test(markup)) return mcstatCodes(stripTags(markup)) || dim;
  let doc;
  try {
    doc = new DOMParser().parseFromString(markup, 'text/html');
  } catch {
    doc = null;
  }
  if (!doc || !doc.body) return cleanText ? esc(cleanText) : esc(stripTags(markup));
  const build = (toText) => {
    const out = [];
    motdWalk(doc.body, out, toText);
    return out.join('').replace(/&lt;br\s*\/?&gt;/gi, '<br>').trim();
  };
  let result = build(esc);
  if (!result) return dim;
  // Markup whose text still carries § codes: the codes of each text piece
  // are turned into spans inside the sanitised elements.
  if (MC_CODE_RE.test(result)) result = build(mcstatCodes) || result;
  return result;
}
