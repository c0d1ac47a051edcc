'use strict';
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
