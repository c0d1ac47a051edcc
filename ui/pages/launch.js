'use strict';
// ---------------------------------------------------------------- start, stop and the launch log

function instByID(id) {
  return dlList(S.boot && S.boot.instances).find((i) => i.id === id);
}

function firstLineCut(text, max, fallback) {
  const line = String(text || '').split('\n')[0].trim();
  return line ? line.slice(0, max) : fallback;
}

async function launchInstance(id) {
  const inst = instByID(id);
  const bedrock = !!inst && inst.edition === 'bedrock';
  const cfg = cfgOf();
  if (!bedrock && !dlList(cfg.accounts).length) {
    toast('请先到「账号」页添加一个账号', 'err');
    go('accounts');
    return;
  }
  const pm = progressModal('正在启动游戏');
  try {
    const r = await api('/instances/' + encodeURIComponent(id) + '/launch', { method: 'POST' });
    if (r && r.task) await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    if (bedrock) {
      toast('基岩版已启动，窗口可能要等几秒', 'ok');
    } else {
      S.running.add(id);
      toast('游戏已启动', 'ok');
    }
    await refresh();
  } catch (e) {
    const why = (e && e.message) || '启动失败';
    S.running.delete(id);
    // The reason stays on screen until the player closes it: in the launch
    // log's dialog for Java Edition, in the progress dialog for Bedrock.
    if (bedrock) taskFailed(pm, why);
    else openLogModal(id, why);
  }
}

async function stopInstance(id) {
  try {
    await api('/instances/' + encodeURIComponent(id) + '/stop', { method: 'POST' });
    S.running.delete(id);
    toast('已发送结束信号', 'ok');
    await refresh();
  } catch (e) {
    toast(e.message, 'err');
  }
}

const LOG_EMPTY = '（还没有日志，启动一次游戏就会生成）\n\n提示：启动失败时这里会写清楚是 Java 版本不对、缺文件，还是内存不够。';

// failure: the reason a launch just failed, shown above the log until the
// dialog closes (the log itself may not have a line yet: the game never ran).
function openLogModal(id, failure = '') {
  clearTimeout(S.logTimer);
  S.logTimer = null;
  const inst = instByID(id);
  const path = '/instances/' + encodeURIComponent(id) + '/log';
  const body = openModal((inst ? inst.name : id) + ' · 启动日志',
    (failure ? '<div class="pm-error log-failure" role="alert"><b>启动失败</b><div class="log-why"></div></div>' : '') +
    '<div class="log-status hint">读取中…</div><pre class="log-panel log-box">加载中…</pre>',
    '<button class="btn ghost" data-act="open">打开文件位置</button><button class="btn ghost" data-act="copy">复制全部</button>' +
    '<button class="btn ghost" data-act="clear">清空</button><button class="btn ghost" data-act="reload">刷新</button>' +
    '<button class="btn" data-act="close">关闭</button>', true);
  const state = { closed: false, last: null, follow: true };
  const box = $('.log-box', body);
  if (failure) $('.log-why', body).textContent = failure;
  const status = $('.log-status', body);
  box.addEventListener('scroll', () => { state.follow = box.scrollHeight - box.scrollTop - box.clientHeight <= 28; });
  const stop = () => { clearTimeout(S.logTimer); S.logTimer = null; };
  const load = async () => {
    if (state.closed || !box.isConnected || !modalAlive(body)) { stop(); return false; }
    let r;
    try {
      r = await api(path);
    } catch (e) {
      if (modalAlive(body)) status.textContent = e.message;
      stop();
      return false;
    }
    if (!modalAlive(body)) { stop(); return false; }
    const text = r.text || '';
    if (text !== state.last) {
      state.last = text;
      box.textContent = text || (failure ? '（这次启动在游戏运行前就失败了，原因见上方）' : LOG_EMPTY);
      if (r.running && state.follow) box.scrollTop = box.scrollHeight;
    }
    const parts = [];
    if (r.running) parts.push('<b class="ok-text">运行中</b>');
    else parts.push(r.exists ? '未运行' : '暂无日志');
    if (r.exists) parts.push(esc(fmtSize(r.size)));
    if (r.path) parts.push('<span class="mono" title="' + esc(r.path) + '">' + esc(r.path) + '</span>');
    status.innerHTML = parts.join(' · ');
    if (!r.running) { stop(); return false; }
    return true;
  };
  const loop = async () => {
    const again = await load();
    if (again && !state.closed) S.logTimer = setTimeout(loop, 1600);
  };
  $('#modalFoot [data-act=close]').onclick = () => { state.closed = true; stop(); closeModal(); };
  $('#modalFoot [data-act=reload]').onclick = () => load();
  $('#modalFoot [data-act=open]').onclick = async () => {
    try { await api(path, { method: 'POST', body: { action: 'open' } }); } catch (e) { toast(e.message, 'err'); }
  };
  $('#modalFoot [data-act=copy]').onclick = async () => {
    if (await copyText(box.textContent)) toast('日志已复制', 'ok');
    else toast('复制失败，可以点「复制全部」前先手动选中', 'err');
  };
  $('#modalFoot [data-act=clear]').onclick = async () => {
    if (!(await confirmBox('清空日志', '确定清空这个实例的启动日志？'))) { openLogModal(id, failure); return; }
    try {
      await api(path, { method: 'POST', body: { action: 'clear' } });
      openLogModal(id);
      toast('已清空日志', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  loop();
}
