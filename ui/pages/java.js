'use strict';
// ---------------------------------------------------------------- java tab

const JAVA_SOURCES = [
  { id: 'tuna', name: '清华 Adoptium', desc: 'Eclipse Temurin 镜像，8/17/21/25 全支持', site: 'https://mirrors.tuna.tsinghua.edu.cn/Adoptium/' },
  { id: 'zulu', name: 'Azul Zulu', desc: 'cdn.azul.com 官方目录，Linux x64 tar.gz 直装', site: 'https://cdn.azul.com/zulu/bin/' },
  { id: 'ms', name: 'Microsoft OpenJDK', desc: '微软官方构建，aka.ms 直链下载', site: 'https://learn.microsoft.com/zh-cn/java/openjdk/download' },
];
const JAVA_MAJORS = [8, 17, 21, 25];
const MC_NEED = { 8: '≤1.16.5', 17: '1.17~1.20.4', 21: '1.20.5~1.21.11', 25: '26.*' };
function mcNeedHint(major) { return MC_NEED[major] || ''; }

function javaCfg() { return isPlainObject(cfgOf().java) ? cfgOf().java : {}; }

function renderJavaTab(panel) {
  const list = dlList(S.boot && S.boot.java);
  const jc = javaCfg();
  const srcId = jc.downloadSource || 'tuna';
  const curSrc = JAVA_SOURCES.find((s) => s.id === srcId) || JAVA_SOURCES[0];
  const have = new Set(list.map((r) => Number(r.major)));
  panel.innerHTML =
    '<div class="card"><div class="java-head"><span>已安装 ' + list.length + ' 个 Java 运行时</span><button class="btn ghost small" id="javaScan">重新扫描</button></div>' +
    '<div class="java-list">' + (list.length ? list.map((r) => '<div class="java-row"><b>Java ' + esc(r.major) + '</b><span class="hint">' +
      esc([r.version, r.vendor, r.arch].join(' · ')) + '</span><span class="mono java-home" title="' + esc(r.home) + '">' + esc(r.home) +
      '</span><span class="chip">' + esc(r.source || '') + '</span></div>').join('') : '<div class="hint">没有检测到 Java</div>') + '</div></div>' +
    '<div class="card"><h3>独立显卡 <span class="hint">让 Java 优先跑在独显上</span></h3>' +
    row('优先使用独立显卡', '双显卡笔记本 / 台式机', '<label class="switch" title="把上面这些 Java 登记为「高性能」显卡"><input type="checkbox" id="gpuSwitch"' +
      (jc.discreteGPU ? ' checked' : '') + '><span></span></label>') +
    '<div class="gpu-info hint" id="gpuInfo">正在读取显卡信息…</div>' +
    '<p class="tip">开启后会在启动器数据目录里把上面每个 Java 的 bin/java 登记为「高性能」，游戏随后带着 DRI_PRIME=1 启动' +
    '（加载了 NVIDIA 驱动时再加上它的 offload 变量），不需要管理员。</p></div>' +
    '<div class="card"><h3>Java 下载源 <span class="hint">点卡片切换，下载失败会自动换源</span></h3><div class="src-cards">' +
    JAVA_SOURCES.map((s) => '<button class="src-card' + (s.id === srcId ? ' on' : '') + '" data-jsrc="' + s.id + '"><b>' + esc(s.name) + '</b><span class="hint">' +
      esc(s.desc) + '</span></button>').join('') + '</div>' +
    '<div class="cur-line">当前：' + esc(curSrc.name) + ' <button class="btn ghost small" id="javaSite">打开源站 ↗</button></div></div>' +
    '<div class="card"><h3>下载 Java <span class="hint">装到 VELMORA/runtime，自动识别</span></h3><div class="btn-row">' +
    JAVA_MAJORS.map((m) => (have.has(m)
      ? '<button class="btn ghost small dim" disabled data-major="' + m + '">已有 Java ' + m + '</button>'
      : '<button class="btn small" data-major="' + m + '">下载 Java ' + m + '（' + esc(mcNeedHint(m)) + '）</button>')).join('') + '</div>' +
    '<div class="facts"><div><span>Java 8</span><b>1.16.5 及以下</b></div><div><span>Java 17</span><b>1.17 ~ 1.20.4</b></div>' +
    '<div><span>Java 21</span><b>1.20.5 ~ 1.21.11</b></div><div><span>Java 25</span><b>26.*</b></div></div>' +
    '<p class="tip">1.17 起统一用 Java 17（原来按 16 处理，部分 1.17 服会起不来）。</p></div>';

  $('#javaScan', panel).onclick = async () => {
    try {
      await api('/java/scan', { method: 'POST' });
      await refresh();
      renderSettings();
      toast('扫描完成', 'ok');
    } catch (e) {
      toast(e.message, 'err');
    }
  };
  $$('[data-jsrc]', panel).forEach((b) => {
    b.onclick = async () => {
      if (b.dataset.jsrc === srcId) return;
      await liveSave({ java: { downloadSource: b.dataset.jsrc } }, '下载源已切换');
      renderSettings();
    };
  });
  $('#javaSite', panel).onclick = () => openURL(curSrc.site);
  $$('button[data-major]:not([disabled])', panel).forEach((b) => { b.onclick = () => downloadJava(Number(b.dataset.major)); });
  setupGPU(panel);
}

async function setupGPU(panel) {
  const sw = $('#gpuSwitch', panel);
  const info = $('#gpuInfo', panel);
  let st = null;
  try {
    st = await api('/gpu');
  } catch { /* shown as not supported */ }
  if (!st || !st.supported) {
    info.innerHTML = '<span class="err-text">当前系统不支持</span>';
    sw.disabled = true;
    return;
  }
  const gpus = dlList(st.gpus).map((g) => (typeof g === 'string' ? g : (g && g.name) || ''));
  const lines = [];
  lines.push(gpus.length ? '检测到 ' + gpus.length + ' 个显卡：' + esc(gpus.join(' · ')) : '没能读到显卡列表（不影响开关生效）');
  lines.push('已登记 ' + (Number(st.registered) || 0) + '/' + (Number(st.javaTotal) || 0) + ' 个 Java' +
    (gpus.length > 1 ? '' : '（本机似乎只有一块显卡，开关影响不大）'));
  lines.push(st.elevated ? '当前以 root 身份运行' : '当前不是 root 运行（不需要管理员）');
  if (st.note) lines.push('<b class="err-text">' + esc(st.note) + '</b>');
  info.innerHTML = lines.map((l) => '<div>' + l + '</div>').join('');
  sw.onchange = async () => {
    const on = sw.checked;
    sw.disabled = true;
    try {
      const r = await api('/gpu', { method: 'POST', body: { enabled: on } });
      await refresh();
      renderSettings();
      toast(r.note || (on ? '已开启独立显卡' : '已关闭独立显卡'), 'ok');
    } catch (e) {
      sw.checked = !on;
      toast(e.message, 'err');
    } finally {
      sw.disabled = false;
    }
  };
}

async function downloadJava(major) {
  const pm = progressModal('下载 Java ' + major);
  const source = javaCfg().downloadSource || 'tuna';
  try {
    const r = await api('/java/download', { method: 'POST', body: { major, source } });
    await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    await refresh();
    if (S.page === 'settings') renderSettings();
    toast('Java ' + major + ' 安装完成', 'ok');
  } catch (e) {
    taskFailed(pm, e.message);
  }
}

addTexts([
  ['已安装 {} 个 Java 运行时', 'Java runtimes installed: {}', 'インストール済みの Java ランタイム：{} 個'],
  ['检测到 {} 个显卡：{}', 'Graphics adapters found ({}): {}', '検出したグラフィック（{} 個）：{}'],
  ['已登记 {}/{} 个 Java（本机似乎只有一块显卡，开关影响不大）', 'Registered {}/{} Java runtimes (this machine seems to have one graphics adapter, so the switch changes little)',
    '登録済みの Java：{}/{} 個（この PC のグラフィックは 1 つだけのようなので、効果は小さいです）'],
  ['已登记 {}/{} 个 Java', 'Registered {}/{} Java runtimes', '登録済みの Java：{}/{} 個'],
  ['把上面这些 Java 登记为「高性能」显卡', 'Register these Java runtimes for the high-performance graphics', 'これらの Java を高性能グラフィックに登録'],
  ['开启后会在启动器数据目录里把上面每个 Java 的 bin/java 登记为「高性能」，游戏随后带着 DRI_PRIME=1 启动（加载了 NVIDIA 驱动时再加上它的 offload 变量），不需要管理员。',
    'When on, each Java above has its bin/java registered as "high performance" in the launcher data folder, and the game starts with DRI_PRIME=1 (plus the NVIDIA offload variables when that driver is loaded); no administrator needed.',
    'オンにすると、上の各 Java の bin/java をランチャーのデータフォルダで「高性能」として登録し、ゲームを DRI_PRIME=1 付きで起動します（NVIDIA ドライバーが読み込まれていればその offload 変数も付けます）。管理者権限は不要です。'],
  ['清华 Adoptium', 'Tsinghua Adoptium', '清華大学 Adoptium'],
  ['Eclipse Temurin 镜像，8/17/21/25 全支持', 'Eclipse Temurin mirror with 8, 17, 21 and 25', 'Eclipse Temurin ミラー（8/17/21/25 すべて対応）'],
  ['cdn.azul.com 官方目录，Linux x64 tar.gz 直装', 'The official cdn.azul.com listing; Linux x64 tar.gz installed directly', 'cdn.azul.com 公式ディレクトリ。Linux x64 tar.gz を直接インストール'],
  ['微软官方构建，aka.ms 直链下载', "Microsoft's own build, downloaded straight from aka.ms", 'Microsoft 公式ビルド。aka.ms から直接ダウンロード'],
  ['当前：{}', 'In use: {}', '使用中：{}'],
  ['下载 Java {}（{}）', 'Download Java {} ({})', 'Java {} をダウンロード（{}）'],
  ['已有 Java {}', 'Java {} installed', 'Java {} インストール済み'],
  ['下载 Java {}', 'Downloading Java {}', 'Java {} をダウンロード'],
  ['Java {} 安装完成', 'Java {} installed', 'Java {} のインストールが完了しました'],
]);
