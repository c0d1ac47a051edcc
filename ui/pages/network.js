'use strict';
// ---------------------------------------------------------------- network tab

const NET_SOURCES = [
  ['auto', '自动', '测速选最快，失败回退官方'],
  ['mcmirror', 'MC Mirror', 'us-west · 你指定的节点'],
  ['bmclapi', 'BMCLAPI 镜像', '国内 · 游戏文件'],
  ['official', 'Mojang 官方', '海外 · 直连'],
];
const MCIM_HOST = 'mod.mcimirror.top';

function autoMirrorName(id) {
  if (id === 'bmclapi') return 'BMCLAPI 镜像';
  if (id === 'mcmirror') return 'MC Mirror';
  return 'Mojang 官方';
}

function netCfg() { return isPlainObject(cfgOf().network) ? cfgOf().network : {}; }

function renderNetworkTab(panel) {
  const net = netCfg();
  let cur = net.source || 'auto';
  if (cur === 'mirror') cur = 'bmclapi';
  panel.innerHTML = '<div class="card"><h3>游戏文件下载源 <span class="hint">点卡片切换，自动模式会测速选最快</span></h3><div class="src-cards">' +
    NET_SOURCES.map(([v, name, desc]) => '<button class="src-card' + (v === cur ? ' on' : '') + '" data-src="' + v + '"><b>' + esc(name) +
      '</b><span class="hint">' + esc(desc) + '</span></button>').join('') + '</div>' +
    row('模组资源镜像', MCIM_HOST + '，失败回退官方', '<label class="check"><input type="checkbox" id="netMr"' + (net.modrinthMirror ? ' checked' : '') + '><span>启用</span></label>') +
    row('下载线程', '并发数', '<input class="field num" type="number" min="1" max="32" id="netThreads" value="' + esc(net.downloadThread ?? 8) + '">') +
    row('HTTP 代理', '如 http://127.0.0.1:7890', '<input class="field grow" id="netProxy" placeholder="留空=直连" value="' + esc(net.proxy || '') + '">') +
    '</div><div class="card"><h3>下载源测速 <span class="hint">每个源读 512 KB 测首字节与速度</span> <button class="btn ghost small" id="netTest">重新测速</button></h3>' +
    '<div id="netTable" class="hint">正在读取…</div></div><p class="tip">改动即时保存。</p>';
  $$('.src-card', panel).forEach((b) => {
    b.onclick = async () => {
      if (b.classList.contains('on')) return;
      await liveSave({ network: { source: b.dataset.src } }, '下载源已切换');
      renderSettings();
    };
  });
  const save = () => liveSave({
    network: {
      modrinthMirror: $('#netMr', panel).checked,
      downloadThread: parseInt($('#netThreads', panel).value, 10) || 8,
      proxy: $('#netProxy', panel).value.trim(),
    },
  }, '已保存');
  $('#netMr', panel).onchange = save;
  for (const id of ['#netThreads', '#netProxy']) {
    enterLeaves($(id, panel));
    $(id, panel).onchange = save;
  }
  const table = $('#netTable', panel);
  api('/sources').then((r) => { markMirrorNode(panel, r); table.innerHTML = speedTable(r); }, () => { table.textContent = '读取失败，可以点「重新测速」'; });
  $('#netTest', panel).onclick = async () => {
    table.textContent = '测速中（约 1–8 秒）…';
    try {
      const r = await api('/sources/test', { method: 'POST' });
      markMirrorNode(panel, r);
      table.innerHTML = speedTable(r);
    } catch (e) {
      table.innerHTML = '<span class="err-text">测速失败：' + esc(e.message) + '</span>';
    }
  };
}

// The MC Mirror has no node in this build until one is named: its card says
// so (choosing it downloads from the official servers).
function markMirrorNode(panel, r) {
  if (!r || r.mcmirrorNode !== false) return;
  const hint = $('.src-card[data-src="mcmirror"] .hint', panel);
  if (hint) hint.textContent = '未设置节点';
}

function speedTable(r) {
  const results = dlList(r && r.results);
  if (!results.length) return '首次测速还没完成，稍等几秒点「重新测速」刷新';
  const rec = (r && r.recommend) || {};
  const rows = results.map((x) => {
    const best = (x.kind === 'game' && rec.game === x.key) || (x.kind === 'mod' && rec.mod === x.key);
    return '<tr class="' + (x.ok ? '' : 'dim') + '"><td>' + esc(x.name) + (best ? ' <span class="chip green">最快</span>' : '') + '</td><td>' +
      (x.ok ? esc(x.ms) + ' ms' : '失败') + '</td><td>' + (x.ok ? esc(fmtSize(x.speed)) + '/s' : '—') + '</td><td>' + (x.kind === 'mod' ? '模组' : '游戏') + '</td></tr>' +
      (x.err ? '<tr class="dim"><td colspan="4" class="hint">' + esc(x.err) + '</td></tr>' : '');
  }).join('');
  const foot = (netCfg().source || 'auto') === 'auto'
    ? '自动模式当前选中：<b>' + esc(autoMirrorName(r.autoMirror)) + '</b>；下载失败会自动切另一个源'
    : '已手动指定下载源；镜像下载失败时仍会自动回退官方';
  return '<table class="speed-table">' + rows + '</table><p class="tip">' + foot + '</p>';
}

addTexts([
  ['us-west · 你指定的节点', 'us-west · your chosen node', 'us-west · 指定したノード'],
  ['BMCLAPI 镜像', 'BMCLAPI mirror', 'BMCLAPI ミラー'],
  ['Mojang 官方', 'Mojang (official)', 'Mojang 公式'],
  ['MCIM 镜像', 'MCIM mirror', 'MCIM ミラー'],
  ['Modrinth 官方', 'Modrinth (official)', 'Modrinth 公式'],
  ['{}，失败回退官方', '{}; falls back to the official site', '{}、失敗時は公式に戻す'],
  ['如 http://127.0.0.1:7890', 'e.g. http://127.0.0.1:7890', '例：http://127.0.0.1:7890'],
  ['{} · 游戏文件', '{} · game files', '{} · ゲームファイル'],
  ['{} · 模组资源', '{} · mod resources', '{} · MOD リソース'],
  ['自动模式当前选中：', 'Automatic mode chooses ', '自動モードの選択：'],
  ['；下载失败会自动切另一个源', '; a failed download switches to another source', '。ダウンロードに失敗すると別のソースに切り替えます'],
  ['测速失败：{}', 'Speed test failed: {}', '速度テストに失敗：{}'],
]);
