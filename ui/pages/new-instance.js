'use strict';
// ---------------------------------------------------------------- new-instance dialog

const INST_ICONS = ['草方块', '钻石块', '黄金块', '铁块', '红石块', '绿宝石块', '青金石块', '下合金块', '石英块', '基岩', '黑曜石', '南瓜', '南瓜灯',
  '蜂蜜块', '海绵', '萤火石', '书架', '命令方块', '标靶', '樱花木', '橡木原木'];

function newInstanceDialog() { return newInstanceJava(); }

async function newInstanceJava() {
  if (!S.versions.length) {
    const body = openModal('新建版本实例', '<p class="ni-wait">正在获取游戏版本列表…</p>',
      '<button class="btn ghost" data-act="src">下载源设置</button><button class="btn ghost" data-act="no">取消</button>');
    const foot = () => {
      $('#modalFoot [data-act=src]').onclick = () => { closeModal(); S.setTab = 'network'; go('settings'); };
      $('#modalFoot [data-act=no]').onclick = () => closeModal();
    };
    foot();
    try {
      await loadVersions();
    } catch (e) {
      if (!modalAlive(body)) return;
      body.innerHTML = '<p class="err-text">获取版本列表失败：' + esc(e.message) + '</p><p class="hint">可以重试一次；若一直失败，去「下载源设置」把源换成另一个（镜像 / 官方）再回来。</p>';
      $('#modalFoot').insertAdjacentHTML('beforeend', '<button class="btn" data-act="retry">重试</button>');
      $('#modalFoot [data-act=retry]').onclick = () => newInstanceJava();
      return;
    }
    if (!modalAlive(body)) return;
  }
  const releases = S.versions.filter((v) => v.type === 'release');
  const snaps = S.versions.filter((v) => v.type === 'snapshot').slice(0, 40);
  const mem = Number(cfgOf().game && cfgOf().game.memoryMB) || 4096;
  const body = openModal('新建版本实例',
    '<div class="ni-form">' +
    '<label>实例名称<input class="field grow" id="niName" placeholder="不填则用游戏版本号"></label>' +
    '<label>游戏版本<select class="field" id="niGame"><optgroup label="正式版">' +
    releases.map((v) => '<option value="' + esc(v.id) + '">' + esc(v.id) + '（Java ' + esc(v.java) + '）</option>').join('') + '</optgroup><optgroup label="快照">' +
    snaps.map((v) => '<option value="' + esc(v.id) + '">' + esc(v.id) + '</option>').join('') + '</optgroup></select></label>' +
    '<label>加载器<select class="field" id="niLoader"><option value="vanilla">原版（不装模组）</option><option value="fabric" selected>Fabric</option>' +
    '<option value="forge">Forge（需要 Java，安装较慢）</option><option value="neoforge">NeoForge（需要 Java）</option><option value="quilt">Quilt</option></select></label>' +
    '<label>加载器版本<select class="field" id="niLdVer"><option value="">最新（推荐）</option></select><span class="hint" id="niLdHint"></span></label>' +
    '<label>图标<button class="btn ghost small" id="niIcon"><img class="inst-ico small" alt=""><span></span></button></label>' +
    '<label>内存<input class="field num" type="number" min="0" step="512" id="niMem" value="0"><span class="hint">MB（0 = 全局 ' + mem + '）</span></label>' +
    '<label class="check"><input type="checkbox" id="niPin" checked><span>创建后固定到首页</span></label></div>',
    '<button class="btn ghost" data-act="no">取消</button><button class="btn" data-act="ok">创建</button>');
  const st = { icon: '草方块', newest: '', seq: 0 };
  const showIcon = () => { $('#niIcon img', body).src = iconURL(st.icon); $('#niIcon span', body).textContent = st.icon; };
  showIcon();
  const nameHint = () => {
    $('#niName', body).placeholder = '留空自动命名：' + defaultInstName($('#niGame', body).value, $('#niLoader', body).value, $('#niLdVer', body).value, st.newest);
  };
  const loadLoaders = async () => {
    const seq = ++st.seq;
    const sel = $('#niLdVer', body);
    const hint = $('#niLdHint', body);
    sel.innerHTML = '<option value="">最新（推荐）</option>';
    st.newest = '';
    const game = $('#niGame', body).value;
    const loader = $('#niLoader', body).value;
    if (loader === 'vanilla' || !game) {
      sel.disabled = true;
      hint.textContent = '原版无需选择';
      nameHint();
      return;
    }
    sel.disabled = true;
    hint.textContent = '读取中…';
    nameHint();
    try {
      const r = await api('/loaders?game=' + encodeURIComponent(game) + '&loader=' + encodeURIComponent(loader));
      if (seq !== st.seq || !modalAlive(body)) return;
      const list = dlList(r.versions).map(String);
      st.newest = list[0] || '';
      sel.insertAdjacentHTML('beforeend', list.map((v) => '<option value="' + esc(v) + '">' + esc(v) + '</option>').join(''));
      sel.disabled = !list.length;
      hint.textContent = list.length ? list.length + ' 个可选' : '该版本没有可用加载器版本';
    } catch (e) {
      if (seq !== st.seq || !modalAlive(body)) return;
      hint.textContent = '读取失败：' + e.message;
    }
    nameHint();
  };
  $('#niGame', body).onchange = loadLoaders;
  $('#niLoader', body).onchange = loadLoaders;
  $('#niLdVer', body).onchange = nameHint;
  $('#niIcon', body).onclick = () => pickIconDialog(st.icon, (name) => { st.icon = name; showIcon(); });
  $('#modalFoot [data-act=no]').onclick = () => closeModal();
  $('#modalFoot [data-act=ok]').onclick = async () => {
    const game = $('#niGame', body).value;
    const loader = $('#niLoader', body).value;
    const ldVer = $('#niLdVer', body).value.trim();
    if (!game) { toast('请选择游戏版本', 'err'); return; }
    const name = $('#niName', body).value.trim() || defaultInstName(game, loader, ldVer, st.newest);
    const memoryMB = Number($('#niMem', body).value) || 0;
    const pinned = $('#niPin', body).checked;
    closeModal();
    const pm = progressModal('正在创建实例');
    try {
      const r = await api('/instances', { method: 'POST', body: { name, gameVersion: game, loader, loaderVersion: ldVer, icon: st.icon, memoryMB, pinned } });
      const res = await pollTask(r.task, (t) => pm.update(t));
      pm.close();
      await refresh();
      if (res && res.id) S.inst = res.id;
      S.instTab = 'overview';
      go('versions');
      renderInstList();
      renderInstDetail();
      toast('实例已创建', 'ok');
    } catch (e) {
      taskFailed(pm, e.message);
    }
  };
  loadLoaders();
}

function pickIconDialog(current, callback) {
  const body = openSubModal('选择实例图标', '<div class="icon-grid">' + INST_ICONS.map((n) => '<button class="icon-pick' + (n === current ? ' on' : '') +
    '" data-icon="' + esc(n) + '" title="' + esc(n) + '"><img src="' + esc(iconURL(n)) + '" alt=""><span>' + esc(n) + '</span></button>').join('') + '</div>',
  '<button class="btn ghost" data-act="no">取消</button>');
  $('#subFoot [data-act=no]').onclick = () => closeSubModal(false);
  $$('.icon-pick', body).forEach((b) => { b.onclick = () => { closeSubModal(true); callback(b.dataset.icon); }; });
}
