'use strict';
// ---------------------------------------------------------------- launcher update

// Copies of the installer on public cloud disks, for a manual download.
const UPDATE_DISKS = [
  { name: '百度网盘', url: 'https://pan.baidu.com/s/1VelMoraLauncherSetup', code: 'vm64' },
  { name: '123 云盘', url: 'https://www.123pan.com/s/VelMora-Setup', code: 'vm23' },
  { name: '蓝奏云', url: 'https://velmora.lanzoum.com/VelMoraSetup', code: 'vmlz' },
];
const UPDATE_SOURCES = [['official', '官网更新1'], ['backup1', '备用更新1'], ['backup2', '备用更新2']];

// Only the sources the launcher says are set: an unset one can only fail.
function updateSourcesOffered(sources) {
  const set = Array.isArray(sources) ? sources : ['official'];
  const offered = UPDATE_SOURCES.filter(([v]) => set.includes(v));
  return offered.length ? offered : UPDATE_SOURCES.slice(0, 1);
}

function updateSourceLabel(source) {
  return source === 'backup1' ? '备用更新1' : source === 'backup2' ? '备用更新2' : '官网更新1';
}

async function checkLauncherUpdate() {
  const btn = $('#stCheckUpdate');
  if (btn) { btn.disabled = true; btn.textContent = '检查中…'; }
  try {
    let r;
    try {
      r = await api('/update/check');
    } catch (e) {
      toast(e.message, 'err');
      return;
    }
    const current = String(r.current || '');
    const latest = String(r.latest || '');
    if (!r.hasUpdate) {
      openModal('已是最新版本 v' + current,
        '<p>' + esc('当前版本 v' + current + '已经是最新版本，无需更新。') + '</p>' +
        '<p>如果启动器使用中遇到问题，也可以从官网或备用官网重新下载安装包。</p>',
        '<button class="btn" data-act="close">关闭</button>');
      $('#modalFoot [data-act=close]').onclick = () => closeModal();
      return;
    }
    const notes = String(r.notes || '');
    // Where the system cannot run the installer, the dialog offers only the
    // download and the manual links.
    const canInstall = r.canInstall !== false;
    const body = openModal('发现新版本 v' + latest,
      '<p>' + esc('当前版本 v' + current + '，最新版本 v' + latest + '。') + '</p>' +
      (notes ? '<div class="upd-notes">' + esc(notes) + '</div>' : '') +
      (canInstall ? '<p class="tip">更新包会下载到启动器的缓存目录，进度会显示在「下载」页。安装前请先退出启动器。</p>'
        : '<p class="tip">更新包是 Windows 安装程序，这个系统不能运行它：这里只把它下载到启动器的缓存目录（进度在「下载」页），请到 Windows 电脑上安装。</p>') +
      '<div class="upd-manual"><h4>手动下载（网盘密码会自动复制）</h4><div class="upd-disks">' +
      UPDATE_DISKS.map((d, i) => '<button class="btn ghost small" data-disk="' + i + '">' + esc(d.name) + '</button>').join('') +
      '</div></div>',
      updateSourcesOffered(r.sources).map(([v, l]) => '<button class="btn' + (v === 'official' ? '' : ' ghost') + '" data-src="' + v + '">' + l + '</button>').join(''));
    $$('[data-disk]', body).forEach((b) => {
      b.onclick = async () => {
        const d = UPDATE_DISKS[Number(b.dataset.disk)];
        await copyText(d.code);
        toast('提取密码已复制：' + d.code, 'ok');
        openURL(d.url);
      };
    });
    $$('#modalFoot [data-src]').forEach((b) => {
      b.onclick = () => downloadLauncherUpdate(b.dataset.src, latest, canInstall);
    });
  } finally {
    if (btn) { btn.disabled = false; btn.textContent = '检查更新'; }
  }
}

async function downloadLauncherUpdate(source, latest, canInstall = true) {
  let r;
  try {
    r = await api('/update/download', { method: 'POST', body: { source } });
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  closeModal();
  if (S.page !== 'downloads') go('downloads');
  toast('已从' + updateSourceLabel(source) + '加入下载，进度在下载页显示', 'ok');
  let done;
  try {
    done = await pollTask(r.task);
  } catch (e) {
    toast('更新包下载失败：' + e.message, 'err');
    return;
  }
  if (!canInstall) {
    toast('更新包下载完成', 'ok');
    showUpdateKept(latest, (done && done.path) || '');
    return;
  }
  toast('更新包下载完成，正在静默安装…', 'ok');
  try {
    await api('/update/install', { method: 'POST' });
  } catch (e) {
    toast('自动安装失败：' + e.message, 'err');
    showUpdateDownloaded(latest);
    return;
  }
  openModal('正在安装更新',
    '<p>安装包已交给后台静默安装，启动器即将退出，安装完成后会自动重新打开。</p>' +
    '<p>' + esc('如果长时间没有重启，可以手动运行 ' + ['VELMORA', 'cache', 'updates', 'VelMoraLauncher-Setup.exe'].join('\\') + '。') + '</p>', '');
}

// The installer is kept where it was downloaded; this system cannot open it.
function showUpdateKept(latest, path) {
  openModal('更新包已下载',
    '<p>' + esc('v' + latest + '的安装包已经下载完成。它是 Windows 安装程序，这个系统不能运行它，请把它拿到 Windows 电脑上安装。') + '</p>' +
    (path ? '<p class="hint">保存位置：<span class="mono">' + esc(path) + '</span></p>' : ''),
    '<button class="btn" data-act="close">关闭</button>');
  $('#modalFoot [data-act=close]').onclick = () => closeModal();
}

function showUpdateDownloaded(latest) {
  const body = openModal('更新包已下载',
    '<p>' + esc('v' + latest + '的安装包已经下载完成，但自动安装没有启动。请手动打开安装包，并在安装前退出启动器。') + '</p>',
    '<button class="btn ghost" data-act="later">稍后</button><button class="btn" data-act="open">打开安装包</button>');
  $('#modalFoot [data-act=later]').onclick = () => closeModal();
  $('#modalFoot [data-act=open]').onclick = async () => {
    try {
      await api('/update/open', { method: 'POST' });
    } catch (e) {
      toast(e.message, 'err');
      return;
    }
    toast('已打开安装包，请退出启动器后完成安装', 'ok');
    if (modalAlive(body)) closeModal();
  };
}
