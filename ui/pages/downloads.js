'use strict';
// ---------------------------------------------------------------- downloads

const DL = { peak: 0, pageTimer: null, clearBound: false, badgeStarted: false };

const PENDING_KIND = { java: 'Java', server: '服务端', resource: '资源', instance: '游戏文件' };

function dlList(v) { return Array.isArray(v) ? v : []; }

function dlPercent(e) {
  const total = Number(e.total) || 0;
  if (total <= 0) return 0;
  return Math.min(100, Math.round(((Number(e.done) || 0) / total) * 100));
}

// The run's byte count from the launcher covers finished files; the bytes
// that already arrived for the files still coming count too.
function sessionBytes(r) {
  const arrived = dlList(r.active).reduce((n, e) => n + Math.max(0, Number(e.done) || 0), 0);
  return (Number(r.session) || 0) + arrived;
}

function pendingTime(added) {
  if (!added) return '';
  const d = new Date(added);
  if (Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
}

// The badge's mean counts entries without a total as 0 % and caps each at 100 %.
function badgeText(active, speed) {
  let sum = 0;
  for (const e of active) {
    const total = Number(e.total) || 0;
    sum += total > 0 ? Math.min(1, (Number(e.done) || 0) / total) : 0;
  }
  const pct = Math.round((sum / active.length) * 100);
  return '下载中' + active.length + ' · ' + pct + '% ' + fmtSize(speed) + '/s';
}

function startDownloadBadge() {
  if (DL.badgeStarted) return;
  DL.badgeStarted = true;
  const badge = $('#dlBadge');
  if (badge) badge.onclick = () => go('downloads');
  const tick = async () => {
    try {
      const r = await api('/downloads');
      const active = dlList(r.active);
      if (badge) {
        badge.hidden = active.length === 0;
        if (active.length) badge.textContent = badgeText(active, Number(r.speed) || 0);
      }
    } catch { /* the next tick tries again */ }
    setTimeout(tick, 1500);
  };
  setTimeout(tick, 800);
}

function showDownloadList() {
  const body = openModal('下载进度', '<div class="dlm">读取中…</div>',
    '<button class="btn ghost" data-act="page">下载管理</button><button class="btn" data-act="close">关闭</button>');
  $('#modalFoot [data-act=page]').onclick = () => { closeModal(); go('downloads'); };
  $('#modalFoot [data-act=close]').onclick = () => closeModal();
  const box = $('.dlm', body);
  const step = async () => {
    if (!modalAlive(body)) return;
    let r;
    try {
      r = await api('/downloads');
    } catch {
      if (modalAlive(body)) setTimeout(step, 2000);
      return;
    }
    if (!modalAlive(body)) return;
    const active = dlList(r.active);
    const done = dlList(r.done);
    let html = '<div class="dlm-head"><b>' + esc(fmtSize(Number(r.speed) || 0)) + '/s</b> <span class="hint">' + active.length +
      '项进行中 · 本次共' + esc(fmtSize(sessionBytes(r))) + '</span></div>';
    if (active.length) {
      html += active.slice(0, 10).map((e) => {
        const pct = dlPercent(e);
        return '<div class="dl-row"><div class="dl-line"><span class="chip">' + esc(e.note || '下载') + '</span> <span class="dl-name" title="' +
          esc(e.name) + '">' + esc(e.name) + '</span><span class="dl-num">' + pct + '% · ' + esc(fmtSize(e.done)) + '/' + esc(fmtSize(e.total)) +
          '</span></div><div class="bar"><i style="width:' + pct + '%"></i></div></div>';
      }).join('');
      if (active.length > 10) html += '<div class="hint">…还有' + (active.length - 10) + '项</div>';
    } else {
      html += '<div class="empty-tab"><div>当前没有下载任务</div><div class="hint">启动游戏、下载 Java 或安装资源时会显示在这里</div></div>';
    }
    if (done.length) html += '<div class="hint dlm-last">最近完成：' + esc(done[0].name) + '（' + esc(fmtSize(done[0].total)) + '）</div>';
    box.innerHTML = html;
    setTimeout(step, 900);
  };
  step();
}

function downloadsSkeleton(page) {
  page.innerHTML =
    '<div class="dl-head"><div><h2>下载</h2><p class="hint">游戏文件、模组与服务端的下载队列</p></div>' +
    '<span class="chip" id="dlSpeedChip">空闲</span><button class="btn small" id="dlNewInst">新建版本实例</button></div>' +
    '<div class="dl-layout"><div class="card dl-main">' +
    '<div class="dl-sec"><h3>正在下载 <span class="hint" id="dlActiveHint"></span></h3><div id="dlActive"></div></div>' +
    '<div class="dl-sec"><h3>队列 <span class="hint" id="dlQueueHint"></span></h3><div id="dlQueue"></div></div>' +
    '<div class="dl-sec"><h3>待续传 <span class="hint" id="dlPendingHint"></span></h3><div id="dlPending"></div></div>' +
    '</div><div class="dl-side"><div class="card"><h3>速度 <span class="hint">最近 60 秒</span></h3>' +
    '<canvas id="dlChart" class="dl-chart"></canvas><div class="dl-figs">' +
    '<div><span class="hint">当前</span><b id="dlNow">—</b></div><div><span class="hint">峰值</span><b id="dlPeak">—</b></div>' +
    '<div><span class="hint">本次会话</span><b id="dlSession">—</b></div></div></div>' +
    '<div class="card"><h3>已完成 <button class="btn ghost small" id="dlClear">清空</button></h3><div id="dlDone"></div></div></div></div>';
  page.dataset.ready = '1';
  $('#dlNewInst', page).onclick = () => go('versions');
  $('#dlClear', page).onclick = async () => {
    try {
      await api('/downloads/clear', { method: 'POST' });
      await refreshDownloads();
      toast('已清空已完成列表', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
}

function renderDownloads() {
  const page = $('#page-downloads');
  if (!page) return;
  if (page.dataset.ready !== '1') downloadsSkeleton(page);
  clearTimeout(DL.pageTimer);
  const tick = async () => {
    if (S.page !== 'downloads') { DL.pageTimer = null; return; }
    await refreshDownloads();
    if (S.page === 'downloads') DL.pageTimer = setTimeout(tick, 1000);
  };
  tick();
}

async function dlAction(path, id) {
  try {
    await api(path, { method: 'POST', body: { id } });
  } catch (e) {
    toast(e.message, 'err');
  }
  await refreshDownloads();
}

async function refreshDownloads() {
  let r;
  try {
    r = await api('/downloads');
  } catch {
    return;
  }
  const page = $('#page-downloads');
  if (!page || page.dataset.ready !== '1') return;
  const speed = Number(r.speed) || 0;
  DL.peak = Math.max(DL.peak, speed);
  const active = dlList(r.active);
  const done = dlList(r.done);
  const pending = dlList(r.pending);

  const chip = $('#dlSpeedChip', page);
  chip.textContent = speed > 0 ? fmtSize(speed) + '/s' : '空闲';
  chip.classList.toggle('green', speed > 0);

  $('#dlActiveHint', page).textContent = active.length + '项';
  const activeBox = $('#dlActive', page);
  if (active.length) {
    activeBox.innerHTML = active.map((e, i) => {
      const paused = e.status === 'paused';
      const pct = dlPercent(e);
      const btns = e.controllable
        ? '<button class="btn ghost small" data-act="' + (paused ? 'resume' : 'pause') + '" data-i="' + i + '">' + (paused ? '继续' : '暂停') + '</button>' +
          '<button class="btn ghost small" data-act="cancel" data-i="' + i + '">取消</button>'
        : '';
      return '<div class="dl-row" data-id="' + esc(e.id) + '"><div class="dl-line"><span class="dl-ico">' + (paused ? '⏸' : '↓') + '</span>' +
        '<span class="dl-name" title="' + esc(e.name) + '">' + esc(e.name) + '</span>' +
        '<span class="dl-state">' + (paused ? '已暂停' : pct + '% · ' + esc(fmtSize(Number(e.speed) || 0)) + '/s') + '</span>' + btns + '</div>' +
        '<div class="hint">' + esc(e.note || '') + ' ' + esc(fmtSize(e.done)) + ' / ' + esc(fmtSize(e.total)) + '</div>' +
        '<div class="bar"><i style="width:' + pct + '%"></i></div></div>';
    }).join('');
    $$('button[data-act]', activeBox).forEach((b) => {
      const e = active[Number(b.dataset.i)];
      b.onclick = async () => {
        if (b.dataset.act === 'cancel') {
          if (!(await confirmBox('取消', '取消这个下载？已下载的临时文件会被删除。'))) return;
          await dlAction('/downloads/cancel', e.id);
        } else {
          await dlAction('/downloads/' + b.dataset.act, e.id);
        }
      };
    });
  } else {
    activeBox.innerHTML = '<div class="empty-tab"><div>当前没有下载任务</div><div class="hint">启动游戏 / 安装资源时会显示在这里</div></div>';
  }

  const queued = active.filter((e) => !(Number(e.done) > 0));
  $('#dlQueueHint', page).textContent = queued.length + '项';
  $('#dlQueue', page).innerHTML = queued.length
    ? queued.map((e) => '<div class="dl-row dl-line"><span class="dl-ico">·</span><span class="dl-name">' + esc(e.name) + '</span><span class="hint">' +
      esc(e.note || '') + ' 等待中</span><span class="dl-state">等待</span></div>').join('')
    : '<div class="hint">队列为空</div>';

  $('#dlPendingHint', page).textContent = pending.length ? '共' + pending.length + '项' : '上次没下完的会自动继续';
  $('#dlPending', page).innerHTML = pending.length
    ? pending.map((p) => '<div class="dl-row dl-line"><span class="chip">' + esc(PENDING_KIND[p.kind] || '下载') + '</span><span class="dl-name" title="' +
      esc(p.dst || '') + '">' + esc(p.label || p.id) + '</span><span class="hint">' + esc(pendingTime(p.added)) + '</span></div>').join('') +
      '<p class="tip">重新启动启动器或在下次下载时会自动接着下载（已保留断点）</p>'
    : '<div class="hint">没有未完成的下载</div>';

  $('#dlDone', page).innerHTML = done.length
    ? done.map((e) => '<div class="dl-row dl-line"><span class="chip' + (e.status === 'done' ? ' green">完成' : '">失败') + '</span><span class="dl-name">' +
      esc(e.name) + '</span><span class="hint">' + esc(fmtSize(e.total)) + '</span></div>').join('')
    : '<div class="hint">暂无</div>';

  $('#dlNow', page).textContent = fmtSize(speed) + '/s';
  $('#dlPeak', page).textContent = fmtSize(DL.peak) + '/s';
  $('#dlSession', page).textContent = fmtSize(sessionBytes(r));
  drawSpeedChart($('#dlChart', page), dlList(r.history).map((v) => Number(v) || 0));
}

function drawSpeedChart(canvas, hist) {
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth || 300;
  const h = 120;
  canvas.style.height = h + 'px';
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const accent = getComputedStyle(document.body).getPropertyValue('--rose').trim() || '#f2a8ad';
  const muted = getComputedStyle(document.body).getPropertyValue('--muted').trim() || '#888';
  canvas.dataset.empty = hist.filter((v) => v > 0).length < 2 ? '1' : '0';
  if (canvas.dataset.empty === '1') {
    g.globalAlpha = 0.3;
    g.strokeStyle = muted;
    g.beginPath(); g.moveTo(0, h - 1); g.lineTo(w, h - 1); g.stroke();
    g.globalAlpha = 1;
    g.fillStyle = muted;
    g.font = '12px sans-serif';
    g.textAlign = 'center';
    g.fillText('暂无速度数据', w / 2, h / 2);
    return;
  }
  const top = Math.max(1024, ...hist) * 1.45;
  const x = (i) => (hist.length === 1 ? 0 : (i / (hist.length - 1)) * w);
  const y = (v) => h - (v / top) * h;
  g.beginPath();
  hist.forEach((v, i) => (i ? g.lineTo(x(i), y(v)) : g.moveTo(x(i), y(v))));
  g.strokeStyle = accent;
  g.lineWidth = 2;
  g.stroke();
  g.lineTo(w, h); g.lineTo(0, h); g.closePath();
  g.globalAlpha = 0.15;
  g.fillStyle = accent;
  g.fill();
  g.globalAlpha = 1;
}
