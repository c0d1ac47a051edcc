'use strict';
// ---------------------------------------------------------------- home page

const HOME = { latest: null, list: null, loading: null };

function loaderLabel(inst) {
  return inst.loader ? LOADER_NAME[inst.loader] || inst.loader : '原版';
}

// The store writes a never-played record's time as the zero time.
function playedAt(inst) {
  const t = String((inst && inst.lastPlayed) || '');
  return t.startsWith('0001-') ? '' : t;
}

function recentInstances() {
  return dlList(S.boot && S.boot.instances).slice().sort((a, b) => playedAt(b).localeCompare(playedAt(a)));
}

function homeSkeleton(page) {
  page.innerHTML =
    '<div class="card home-hero"><div><h2 id="homeHello"></h2><p class="hint" id="homeLine"></p></div><div class="btn-row">' +
    '<button class="btn" id="homePlay">快速启动</button><button class="btn ghost" id="homeNew">新建实例</button>' +
    '<button class="btn ghost" id="homeRes">找资源</button></div></div>' +
    '<div class="home-latest">' +
    ['release', 'snapshot'].map((slot) => '<div class="card latest-card" data-slot="' + slot + '"><span class="hint">' +
      (slot === 'release' ? '最新正式版' : '最新测试版') + '</span><h3 class="lv-id">—</h3><div class="hint lv-date">正在获取版本信息…</div>' +
      '<div class="lv-foot"><span class="hint">' + (slot === 'release' ? 'Mojang 官方正式版' : '快照 / 预览版，尝鲜用') +
      '</span><button class="btn small lv-btn" disabled>安装</button></div></div>').join('') + '</div>' +
    '<div class="card news-card" id="homeNews"></div>' +
    '<h3 class="home-sec">最近游玩 <span class="hint">按最近启动时间排序 · 星标只保留一个「快速启动」</span></h3><div class="home-recent" id="homeRecent"></div>';
  page.dataset.ready = '1';
  bindHomeActions();
}

function bindHomeActions() {
  const page = $('#page-home');
  if (!page || page.dataset.ready !== '1') return;
  $('#homePlay').onclick = () => quickPlay();
  $('#homeNew').onclick = () => go('versions');
  $('#homeRes').onclick = () => go('resources');
}

function renderHome() {
  const page = $('#page-home');
  if (!page || !S.boot) return;
  if (page.dataset.ready !== '1') homeSkeleton(page);
  const cfg = cfgOf();
  const acc = dlList(cfg.accounts).find((a) => a && a.id === cfg.currentAccount);
  $('#homeHello').textContent = acc ? '欢迎回来，' + acc.name : '欢迎使用柚岚启动器';
  const all = dlList(S.boot.instances);
  const pinned = all.find((i) => i.pinned);
  $('#homeLine').textContent = pinned ? '快速启动会打开「' + pinned.name + '」，星标同一时间只能给一个版本。'
    : all.length ? '还没有固定的版本，点「快速启动」会打开最近玩过的那个。' : '还没有版本实例，先新建一个就能开始玩了。';
  const box = $('#homeRecent');
  const recent = recentInstances().slice(0, 6);
  if (!recent.length) {
    box.innerHTML = '<div class="empty-tab"><div>还没有版本实例</div><div class="hint">点欢迎卡片里的「新建实例」，或直接装上面最新的正式版</div></div>';
  } else {
    box.innerHTML = recent.map((i) => {
      const run = S.running.has(i.id);
      return '<div class="card inst-card" data-id="' + esc(i.id) + '"><img class="inst-ico" src="' + esc(iconURL(i.icon)) + '" alt="">' +
        '<div class="inst-info"><div class="inst-title">' + nameHTML(i.name, 'b', 'inst-name') + (i.pinned ? '<span class="star" title="当前快速启动">★</span>' : '') + '</div>' +
        '<div class="hint">' + esc(i.gameVersion) + ' · ' + esc(loaderLabel(i)) + (i.loaderVersion ? ' ' + esc(i.loaderVersion) : '') + '</div>' +
        '<div class="hint inst-last">' + (playedAt(i) ? '上次 ' + esc(playedAt(i).slice(0, 10)) : '还没启动过') + '</div></div>' +
        '<button class="btn small" data-act="' + (run ? 'stop' : 'launch') + '">' + (run ? '结束' : '启动') + '</button></div>';
    }).join('');
    $$('.inst-card', box).forEach((card) => {
      const id = card.dataset.id;
      $('img', card).onerror = (ev) => { ev.target.onerror = null; ev.target.src = iconURL(''); };
      $('button', card).onclick = (ev) => {
        ev.stopPropagation();
        if (ev.currentTarget.dataset.act === 'stop') stopInstance(id);
        else launchInstance(id);
      };
      card.onclick = () => { S.inst = id; S.instTab = 'overview'; go('versions'); hook('renderInstList'); hook('renderInstDetail'); };
    });
  }
  renderLatestCards();
  renderNews();
}

const NEWS_LIST = 'https://www.minecraft.net/zh-hans/article';
// The news card, fetched once per page life.
let newsCache = null;
let newsLoading = null;

async function renderNews() {
  const box = $('#homeNews');
  if (!box) return;
  if (!newsCache) {
    if (!box.innerHTML) drawNews(box, null);
    if (!newsLoading) {
      newsLoading = api('/news').then((r) => (r && r.news) || {}).catch(() => ({ title: '暂时拿不到官网资讯', url: NEWS_LIST }));
    }
    newsCache = await newsLoading;
  }
  drawNews($('#homeNews') || box, newsCache);
}

function newsCoverURL(image) {
  return '/api/news/cover?u=' + encodeURIComponent(image);
}

// Settles once the news card's picture, when the news names one, has
// loaded, so that the first screen draws the card with it.
function homeReady() {
  return api('/news').then((r) => {
    const u = r && r.news && r.news.image;
    if (!u) return undefined;
    const img = new Image();
    return new Promise((res) => {
      img.onload = img.onerror = res;
      img.src = newsCoverURL(u);
    });
  }).catch(() => {});
}

// The picture is decoded as it is drawn: the first screen waits for it to
// load (homeReady), and decoded apart it would come a frame after its card.
function drawNews(box, n) {
  const card = n || {};
  const url = /^https?:\/\//i.test(card.url || '') ? card.url : NEWS_LIST;
  const title = n ? card.title || 'Minecraft 官方资讯' : '正在获取最新资讯…';
  const globe = '<div class="news-pic news-globe"><svg viewBox="0 0 24 24"><use href="#i-globe"/></svg></div>';
  box.innerHTML = (card.image ? '<img class="news-pic" alt="" decoding="sync" src="' + esc(newsCoverURL(card.image)) + '">' : globe) +
    '<div class="news-body"><span class="hint">官方资讯' + (card.date ? ' · <span data-no-i18n>' + esc(card.date) + '</span>' : '') + '</span>' +
    '<h3 class="news-title" data-no-i18n>' + esc(title) + '</h3><p class="hint news-sum"' + (card.summary ? ' data-no-i18n' : '') + '>' +
    esc(card.summary || '点右侧按钮到官网看完整内容。') + '</p></div>' +
    '<a class="btn ghost small" target="_blank" rel="noopener noreferrer" href="' + esc(url) + '">阅读全文</a>';
  // The embedded window opens no second window itself: the system browser does.
  $('a.btn', box).onclick = (ev) => { ev.preventDefault(); openURL(url); };
  const img = $('img.news-pic', box);
  if (img) img.onerror = () => { img.outerHTML = globe; };
}

addTexts([
  ['官方资讯', 'Official news', '公式ニュース'],
  ['阅读全文', 'Read more', '全文を読む'],
  ['正在获取最新资讯…', 'Fetching the latest news…', '最新ニュースを取得中…'],
  ['点右侧按钮到官网看完整内容。', 'Use the button on the right to read it on the official site.', '右のボタンから公式サイトで全文を読めます。'],
  ['暂时拿不到官网资讯', 'The official news is unavailable right now', '公式ニュースを取得できません'],
  ['Minecraft 官方资讯', 'Minecraft news', 'Minecraft ニュース'],
  ['启动游戏', 'Play', 'ゲームを起動'],
  ['查看目录', 'Show folder', 'フォルダを表示'],
  ['同步版本号', 'Sync version', 'バージョンを同期'],
  ['安装包', 'Package', 'パッケージ'],
  ['管理方式', 'Managed by', '管理方法'],
  ['系统 Appx（启动器只负责启动）', 'System Appx (the launcher only starts it)', 'システムの Appx（ランチャーは起動のみ）'],
  ['com.mojang（系统 Packages 内）', 'com.mojang (in the system Packages)', 'com.mojang（システムの Packages 内）'],
]);

async function renderLatestCards() {
  if (!HOME.latest) {
    try {
      const r = await api('/versions?type=all');
      HOME.latest = r.latest || {};
      HOME.list = dlList(r.versions);
      if (!S.versions.length) S.versions = HOME.list;
    } catch (e) {
      $$('#page-home .lv-date').forEach((el) => { el.textContent = '获取版本信息失败：' + e.message; });
      return;
    }
  }
  const all = dlList(S.boot && S.boot.instances);
  for (const card of $$('#page-home .latest-card')) {
    const id = HOME.latest[card.dataset.slot] || '';
    const btn = $('.lv-btn', card);
    if (!id) {
      $('.lv-id', card).textContent = '—';
      $('.lv-date', card).textContent = '没拿到版本信息';
      btn.disabled = true;
      continue;
    }
    const v = HOME.list.find((x) => x.id === id) || {};
    const bits = [];
    if (v.time) bits.push(String(v.time).slice(0, 10) + ' 发布');
    if (v.java && v.java !== '0') bits.push('Java ' + v.java);
    $('.lv-id', card).textContent = id;
    $('.lv-date', card).textContent = bits.length ? bits.join(' · ') : '—';
    const have = all.some((i) => i.gameVersion === id);
    btn.disabled = false;
    btn.textContent = have ? '启动' : '安装';
    btn.classList.toggle('ghost', have);
    btn.onclick = () => (have ? quickPlayVersion(id) : installVersion(id));
  }
}

function quickPlayVersion(version) {
  const inst = dlList(S.boot && S.boot.instances).find((i) => i.gameVersion === version);
  if (!inst) return installVersion(version);
  S.inst = inst.id;
  return launchInstance(inst.id);
}

async function installVersion(version) {
  const pm = progressModal('正在安装 Minecraft ' + version);
  try {
    const r = await api('/instances', { method: 'POST', body: { name: version, gameVersion: version, loader: 'vanilla' } });
    await pollTask(r.task, (t) => pm.update(t));
    pm.close();
    await refresh();
    renderHome();
    toast('Minecraft ' + version + ' 已装好，可以直接启动', 'ok');
  } catch (e) {
    taskFailed(pm, (e && e.message) || '安装失败');
  }
}

function quickPlay() {
  const all = dlList(S.boot && S.boot.instances);
  let target = all.find((i) => i.pinned);
  if (!target) {
    target = recentInstances()[0];
    if (target) S.inst = target.id;
  }
  if (!target) {
    toast('还没有版本实例，先新建一个', 'err');
    go('versions');
    return undefined;
  }
  return launchInstance(target.id);
}

let versionsLoading = null;
function loadVersions() {
  if (versionsLoading) return versionsLoading;
  versionsLoading = api('/versions?type=all').then((r) => {
    const list = dlList(r && r.versions);
    if (!list.length) throw new Error('服务器返回了空列表');
    S.versions = list;
    hook('fillResGameVers');
    return list;
  }).finally(() => { versionsLoading = null; });
  return versionsLoading;
}
