'use strict';
// The fun page's two board games against the computer: tic-tac-toe with a
// full minimax search, and gomoku on a 15 x 15 board with a one-ply pattern
// score. initFunGames binds both once; they keep their positions while the
// user visits other pages. A computer move waits 220 ms and belongs to one
// generation: a restart or a take-back raises it and the waiting move is
// dropped.

const GAME_DELAY = 220;

// ---------------------------------------------------------------- tic-tac-toe

// Rows, columns, diagonals: the order in which a win is looked for.
const TTT_LINES = [[0, 1, 2], [3, 4, 5], [6, 7, 8], [0, 3, 6], [1, 4, 7], [2, 5, 8], [0, 4, 8], [2, 4, 6]];
const TTT_SCORE_KEY = 'velmora.ttt.score';

const TTT = { board: Array(9).fill(''), over: false, lock: false, gen: 0, score: { win: 0, draw: 0, lose: 0 }, inited: false };

// The first complete line of one mark, or null.
function tttLine(b) {
  for (const l of TTT_LINES) if (b[l[0]] && b[l[0]] === b[l[1]] && b[l[1]] === b[l[2]]) return l;
  return null;
}

// "X", "O", "draw" or null.
function tttWinner(b) {
  const l = tttLine(b);
  if (l) return b[l[0]];
  return b.every((c) => c) ? 'draw' : null;
}

// Full search without pruning: "O" maximises, "X" minimises; among equal
// scores the lowest cell wins. Works on b in place and restores it.
function tttMinimax(b, player, depth) {
  const w = tttWinner(b);
  if (w === 'O') return { score: 10 - depth, index: -1 };
  if (w === 'X') return { score: depth - 10, index: -1 };
  if (w === 'draw') return { score: 0, index: -1 };
  let best = null;
  let index = -1;
  for (let i = 0; i < 9; i++) {
    if (b[i]) continue;
    b[i] = player;
    const s = tttMinimax(b, player === 'O' ? 'X' : 'O', depth + 1).score;
    b[i] = '';
    if (best === null || (player === 'O' ? s > best : s < best)) {
      best = s;
      index = i;
    }
  }
  return { score: best, index };
}

function tttReadScore() {
  const score = { win: 0, draw: 0, lose: 0 };
  let v = null;
  try { v = JSON.parse(localStorage.getItem(TTT_SCORE_KEY)); } catch { v = null; }
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    for (const k of ['win', 'draw', 'lose']) {
      const n = Number(v[k]);
      score[k] = Number.isFinite(n) ? n : 0;
    }
  }
  return score;
}

function tttSaveScore() {
  try { localStorage.setItem(TTT_SCORE_KEY, JSON.stringify(TTT.score)); } catch { /* the tally stays in the page */ }
}

function tttStatus(text) {
  const el = document.getElementById('tttStatus');
  if (el) el.textContent = text;
}

function tttShowScore() {
  const el = document.getElementById('tttScore');
  const s = TTT.score;
  if (el) el.textContent = '胜 ' + s.win + ' · 平 ' + s.draw + ' · 负 ' + s.lose;
}

function tttDraw(line) {
  const box = document.getElementById('tttBoard');
  if (!box) return;
  const cells = box.querySelectorAll('.ttt-cell');
  TTT.board.forEach((mark, i) => {
    const c = cells[i];
    if (!c) return;
    c.textContent = mark;
    c.dataset.mark = mark;
    c.disabled = !!mark || TTT.over || TTT.lock;
    c.classList.toggle('win', !!line && line.includes(i));
  });
}

function tttFinish() {
  TTT.over = true;
  TTT.lock = false;
  const w = tttWinner(TTT.board);
  if (w === 'draw') {
    TTT.score.draw++;
    tttStatus('平局');
    tttDraw(null);
  } else {
    if (w === 'X') {
      TTT.score.win++;
      tttStatus('你赢了！');
    } else {
      TTT.score.lose++;
      tttStatus('电脑赢了');
    }
    tttDraw(tttLine(TTT.board));
  }
  tttSaveScore();
  tttShowScore();
}

function tttClick(i) {
  if (TTT.over || TTT.lock || TTT.board[i]) return;
  TTT.board[i] = 'X';
  if (tttWinner(TTT.board)) {
    tttFinish();
    return;
  }
  TTT.lock = true;
  tttStatus('电脑思考中…');
  tttDraw(null);
  const gen = TTT.gen;
  setTimeout(() => {
    if (gen !== TTT.gen) return;
    const move = tttMinimax(TTT.board, 'O', 0).index;
    if (move >= 0) TTT.board[move] = 'O';
    if (tttWinner(TTT.board)) {
      tttFinish();
      return;
    }
    TTT.lock = false;
    tttStatus('轮到你了（X）');
    tttDraw(null);
  }, GAME_DELAY);
}

function tttRestart() {
  TTT.gen++;
  TTT.board = Array(9).fill('');
  TTT.over = false;
  TTT.lock = false;
  tttStatus('你先手（X）');
  tttDraw(null);
}

function initTTT() {
  if (TTT.inited) return;
  const box = document.getElementById('tttBoard');
  if (!box) return;
  TTT.inited = true;
  TTT.score = tttReadScore();
  box.textContent = '';
  for (let i = 0; i < 9; i++) {
    const c = document.createElement('button');
    c.className = 'ttt-cell';
    c.type = 'button';
    c.dataset.i = String(i);
    c.onclick = () => tttClick(i);
    box.appendChild(c);
  }
  const again = document.getElementById('tttRestart');
  if (again) again.onclick = tttRestart;
  tttShowScore();
  tttStatus('你先手（X）');
  tttDraw(null);
}

// ---------------------------------------------------------------- gomoku

const G_N = 15;
const G_SIZE = 660;
const G_PAD = 30;
const G_STEP = (G_SIZE - 2 * G_PAD) / (G_N - 1);
const G_STARS = [[3, 3], [11, 3], [3, 11], [11, 11], [7, 7]];
const G_DIRS = [[1, 0], [0, 1], [1, 1], [1, -1]];
const G_FIVE = 10000000;

const GOM = { board: gEmpty(), moves: [], turn: 1, over: false, lock: false, hover: null, gen: 0, inited: false };

function gEmpty() { return Array.from({ length: G_N }, () => Array(G_N).fill(0)); }
function gIn(x, y) { return x >= 0 && x < G_N && y >= 0 && y < G_N; }

// The value of a run of n stones with `open` free ends (0, 1 or 2).
function gPattern(n, open) {
  if (n >= 5) return G_FIVE;
  const row = { 4: [0, 120000, 1000000], 3: [0, 6000, 60000], 2: [0, 150, 1200], 1: [0, 4, 30] }[n];
  return row ? row[open] : 0;
}

// The player's stones in a row from (x, y), not counting it, along (dx, dy).
function gRun(board, x, y, dx, dy, p) {
  let n = 0;
  for (let k = 1; gIn(x + dx * k, y + dy * k) && board[y + dy * k][x + dx * k] === p; k++) n++;
  return n;
}

// Whether the stone at (x, y) makes five or more in a row.
function gWin(board, x, y, p) {
  return G_DIRS.some(([dx, dy]) => 1 + gRun(board, x, y, dx, dy, p) + gRun(board, x, y, -dx, -dy, p) >= 5);
}

// The value of the empty point (x, y) for player p.
function gScore(board, x, y, p) {
  let sum = 0;
  for (const [dx, dy] of G_DIRS) {
    const a = gRun(board, x, y, dx, dy, p);
    const b = gRun(board, x, y, -dx, -dy, p);
    let open = 0;
    const ax = x + dx * (a + 1), ay = y + dy * (a + 1);
    const bx = x - dx * (b + 1), by = y - dy * (b + 1);
    if (gIn(ax, ay) && board[ay][ax] === 0) open++;
    if (gIn(bx, by) && board[by][bx] === 0) open++;
    sum += gPattern(1 + a + b, open);
  }
  return sum;
}

// Empty points within two rows and columns of a stone, in a fixed order;
// the centre alone on an empty board.
function gCandidates(board) {
  const out = [];
  const seen = new Set();
  let stones = 0;
  for (let y = 0; y < G_N; y++) {
    for (let x = 0; x < G_N; x++) {
      if (!board[y][x]) continue;
      stones++;
      for (let dy = -2; dy <= 2; dy++) {
        for (let dx = -2; dx <= 2; dx++) {
          const nx = x + dx, ny = y + dy;
          if (!gIn(nx, ny) || board[ny][nx] || seen.has(ny * G_N + nx)) continue;
          seen.add(ny * G_N + nx);
          out.push({ x: nx, y: ny });
        }
      }
    }
  }
  return stones ? out : [{ x: 7, y: 7 }];
}

// White's move: a win at once, else a block of black's five, else the best
// mix of attack and defence (with a little noise between equal points).
function gAI(board) {
  let win = null, block = null, best = null, bestScore = -Infinity;
  for (const c of gCandidates(board)) {
    const own = gScore(board, c.x, c.y, 2);
    const opp = gScore(board, c.x, c.y, 1);
    if (!win && own >= G_FIVE) win = c;
    if (!block && opp >= G_FIVE) block = c;
    const s = own * 1.15 + opp + Math.random() * 2;
    if (s > bestScore) {
      bestScore = s;
      best = c;
    }
  }
  return win || block || best || { x: 7, y: 7 };
}

function gStatus(text) {
  const el = document.getElementById('gomStatus');
  if (el) el.textContent = text;
}

function gInfo() {
  const el = document.getElementById('gomInfo');
  if (!el) return;
  el.textContent = GOM.over ? '人机对战 · 15×15 · 点「重新开始」再来一局' : '人机对战 · 15×15 · 第 ' + (GOM.moves.length + 1) + ' 手';
}

// Puts a stone down; true when it ends the game.
function gPlace(x, y, p) {
  GOM.board[y][x] = p;
  GOM.moves.push({ x, y, p });
  let ended = false;
  if (gWin(GOM.board, x, y, p)) {
    gStatus(p === 1 ? '你赢了！' : '电脑赢了');
    ended = true;
  } else if (GOM.moves.length >= G_N * G_N) {
    gStatus('平局');
    ended = true;
  }
  if (ended) {
    GOM.over = true;
    GOM.hover = null;
    gInfo();
    gDraw();
  }
  return ended;
}

function gComputerTurn() {
  GOM.lock = true;
  GOM.turn = 2;
  gStatus('电脑思考中…');
  const gen = GOM.gen;
  setTimeout(() => {
    if (gen !== GOM.gen) return;
    const mv = gAI(GOM.board);
    GOM.lock = false;
    if (gPlace(mv.x, mv.y, 2)) return;
    GOM.turn = 1;
    gStatus('轮到你了（黑）');
    gInfo();
    gDraw();
  }, GAME_DELAY);
}

function gPlayerMove(x, y) {
  if (GOM.over || GOM.lock || GOM.turn !== 1 || GOM.board[y][x]) return;
  GOM.hover = null;
  if (gPlace(x, y, 1)) return;
  gDraw();
  gComputerTurn();
  gInfo();
}

function gUndo() {
  if (GOM.lock || !GOM.moves.length) return;
  const last = GOM.moves.pop();
  GOM.board[last.y][last.x] = 0;
  if (last.p === 2 && GOM.moves.length) {
    const mine = GOM.moves.pop();
    GOM.board[mine.y][mine.x] = 0;
  }
  GOM.gen++;
  GOM.over = false;
  GOM.lock = false;
  GOM.turn = 1;
  gStatus('轮到你了（黑）');
  gInfo();
  gDraw();
}

function gRestart() {
  GOM.gen++;
  GOM.board = gEmpty();
  GOM.moves = [];
  GOM.turn = 1;
  GOM.over = false;
  GOM.lock = false;
  GOM.hover = null;
  gStatus('你先手（黑）');
  gInfo();
  gDraw();
}

// The board point under a pointer event, or null.
function gPointAt(canvas, ev) {
  const rect = canvas.getBoundingClientRect();
  if (!rect.width || !rect.height) return null;
  const x = (ev.clientX - rect.left) * (canvas.width / rect.width);
  const y = (ev.clientY - rect.top) * (canvas.height / rect.height);
  const col = Math.round((x - G_PAD) / G_STEP);
  const row = Math.round((y - G_PAD) / G_STEP);
  if (!gIn(col, row)) return null;
  if (Math.abs(x - (G_PAD + col * G_STEP)) > 0.52 * G_STEP || Math.abs(y - (G_PAD + row * G_STEP)) > 0.52 * G_STEP) return null;
  return { x: col, y: row };
}

function gStone(ctx, x, y, p, alpha) {
  const cx = G_PAD + x * G_STEP, cy = G_PAD + y * G_STEP, r = G_STEP * 0.43;
  const grad = ctx.createRadialGradient(cx - r * 0.35, cy - r * 0.35, r * 0.1, cx, cy, r);
  if (p === 1) {
    grad.addColorStop(0, '#666');
    grad.addColorStop(1, '#111');
  } else {
    grad.addColorStop(0, '#fff');
    grad.addColorStop(1, '#cfcfcf');
  }
  ctx.globalAlpha = alpha;
  ctx.beginPath();
  ctx.arc(cx, cy, r, 0, Math.PI * 2);
  ctx.fillStyle = grad;
  ctx.shadowColor = 'rgba(0,0,0,0.35)';
  ctx.shadowBlur = alpha < 1 ? 0 : 4;
  ctx.shadowOffsetY = alpha < 1 ? 0 : 1.5;
  ctx.fill();
  ctx.shadowColor = 'transparent';
  ctx.globalAlpha = 1;
}

function gDraw() {
  const canvas = document.getElementById('gomBoard');
  if (!canvas || !canvas.getContext) return;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const wood = ctx.createLinearGradient(0, 0, G_SIZE, G_SIZE);
  wood.addColorStop(0, '#e8c48a');
  wood.addColorStop(0.5, '#d9ae6c');
  wood.addColorStop(1, '#c99a57');
  ctx.fillStyle = wood;
  ctx.fillRect(0, 0, G_SIZE, G_SIZE);
  ctx.strokeStyle = 'rgba(60, 35, 10, 0.75)';
  ctx.lineWidth = 1;
  for (let i = 0; i < G_N; i++) {
    const at = G_PAD + i * G_STEP;
    ctx.beginPath();
    ctx.moveTo(G_PAD, at);
    ctx.lineTo(G_SIZE - G_PAD, at);
    ctx.moveTo(at, G_PAD);
    ctx.lineTo(at, G_SIZE - G_PAD);
    ctx.stroke();
  }
  ctx.fillStyle = 'rgba(60, 35, 10, 0.9)';
  for (const [x, y] of G_STARS) {
    ctx.beginPath();
    ctx.arc(G_PAD + x * G_STEP, G_PAD + y * G_STEP, 4, 0, Math.PI * 2);
    ctx.fill();
  }
  for (const m of GOM.moves) gStone(ctx, m.x, m.y, m.p, 1);
  if (GOM.hover && !GOM.board[GOM.hover.y][GOM.hover.x]) gStone(ctx, GOM.hover.x, GOM.hover.y, 1, 0.35);
  const last = GOM.moves[GOM.moves.length - 1];
  if (last) {
    ctx.beginPath();
    ctx.arc(G_PAD + last.x * G_STEP, G_PAD + last.y * G_STEP, 4, 0, Math.PI * 2);
    ctx.fillStyle = '#e0353f';
    ctx.fill();
  }
}

function initGomoku() {
  if (GOM.inited) return;
  const canvas = document.getElementById('gomBoard');
  if (!canvas) return;
  GOM.inited = true;
  canvas.width = G_SIZE;
  canvas.height = G_SIZE;
  canvas.addEventListener('click', (ev) => {
    const pt = gPointAt(canvas, ev);
    if (pt) gPlayerMove(pt.x, pt.y);
  });
  canvas.addEventListener('mousemove', (ev) => {
    let pt = gPointAt(canvas, ev);
    if (pt && (GOM.over || GOM.lock || GOM.turn !== 1 || GOM.board[pt.y][pt.x])) pt = null;
    const same = pt && GOM.hover ? pt.x === GOM.hover.x && pt.y === GOM.hover.y : pt === GOM.hover;
    if (same) return;
    GOM.hover = pt;
    gDraw();
  });
  canvas.addEventListener('mouseleave', () => {
    if (!GOM.hover) return;
    GOM.hover = null;
    gDraw();
  });
  const undo = document.getElementById('gomUndo');
  if (undo) undo.onclick = gUndo;
  const again = document.getElementById('gomRestart');
  if (again) again.onclick = gRestart;
  gStatus('你先手（黑）');
  gInfo();
  gDraw();
}

// ---------------------------------------------------------------- entry

function initFunGames() {
  initTTT();
  initGomoku();
}
